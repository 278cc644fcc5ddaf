#!/usr/bin/env bash
# Each wrapper that gives its command a throw-away HOME removes that folder
# when the command ends, whether the command succeeded or failed, and passes
# the command's exit status on.
set -uo pipefail
scripts=$1
failed=0
for wrapper in with-desktop with-keyring; do
    for status in 0 3; do
        out=$("$scripts/$wrapper" sh -c 'echo "$HOME"; exit '"$status" 2>/dev/null)
        got=$?
        home=$(printf '%s\n' "$out" | tail -n 1)
        if [ "$got" != "$status" ]; then
            echo "$wrapper: exit status $got, the command's was $status" >&2
            failed=1
        fi
        if [ -z "$home" ] || [ "$home" = "${HOME:-}" ]; then
            echo "$wrapper: the command got no HOME of its own ($home)" >&2
            failed=1
        elif [ -e "$(dirname "$home")" ]; then
            echo "$wrapper: left $(dirname "$home") behind" >&2
            rm -rf "$(dirname "$home")"
            failed=1
        fi
    done
done
exit "$failed"
