#!/usr/bin/env python3
"""Finds a name defined differently by two sources of one test program.

The tests of a folder are linked into one program: two of its sources that
each define, outside an anonymous namespace, a class or inline function of the
same name break the one-definition rule, and the linker silently keeps one of
them. With the line tables of the build, `nm -l` tells where each definition
comes from; a name defined in two different files of the source tree is such a
clash (an inlined library function may point at either of two of its headers).

    check_test_programs.py <list> <build folder>

<list> holds one line per test: program, test and its object files, separated
by tabs (the object files by ';'), as wf_add_test writes it. Relative source
paths (the compiler cache makes them so) are taken from the build folder.
"""
import collections
import concurrent.futures
import os
import re
import subprocess
import sys

SOURCE_ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..")) + os.sep
# Members of library classes that the compiler writes where a source first
# needs them (std::bad_variant_access's destructor): one definition all the same.
LIBRARY_NAME = re.compile(r"(std|__gnu_cxx|__cxxabiv1|testing|Q[A-Z]\w*)::")


def definitions(obj, build):
    """(name, file) of the global symbols `obj` defines that have a location."""
    out = subprocess.run(["nm", "--defined-only", "-C", "-l", obj], check=True, capture_output=True,
                         text=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3 or not parts[1].isupper() and parts[1] != "u":
            continue
        name, _, where = parts[2].partition("\t")
        if where:
            file = os.path.realpath(os.path.join(build, where.rsplit(":", 1)[0]))
            # Library headers (Qt, the standard library) are one definition
            # whatever line an inlined copy points at.
            if file.startswith(SOURCE_ROOT) and not LIBRARY_NAME.match(name):
                found.add((name, file))
    return found


def main():
    programs = collections.defaultdict(list)
    with open(sys.argv[1], encoding="utf-8") as listing:
        for line in listing:
            program, test, objects = line.rstrip("\n").split("\t")
            programs[program] += [(test, obj) for obj in objects.split(";")
                                  if obj and not obj.endswith("Member.cpp.o")]
    jobs = [obj for members in programs.values() for _, obj in members]
    missing = [obj for obj in jobs if not os.path.exists(obj)]
    if missing:
        print("Not built yet (build the tests first):", *missing, sep="\n  ")
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        found = dict(zip(jobs, pool.map(lambda obj: definitions(obj, sys.argv[2]), jobs)))
    clashes = 0
    for program, members in sorted(programs.items()):
        where = collections.defaultdict(set)
        for test, obj in members:
            for name, file in found[obj]:
                where[name].add((file, test))
        for name, places in sorted(where.items()):
            if len({file for file, _ in places}) > 1:
                clashes += 1
                listed = ", ".join(f"{file} ({test})" for file, test in sorted(places))
                print(f"{program}: {name} is defined in {listed}")
    if clashes:
        print(f"{clashes} name(s) defined twice: move them into an anonymous namespace or rename them")
        return 1
    print(f"{len(programs)} test programs, {len(jobs)} objects: no name defined twice")
    return 0


if __name__ == "__main__":
    sys.exit(main())
