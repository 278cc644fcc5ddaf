#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace wf {

// ggml's CPU kernels run a graph on OpenMP (libgomp): after every operation
// the threads meet at a barrier, where one that arrives early spins for
// GOMP_SPINCOUNT rounds before it sleeps; libgomp's default is 300,000, some
// milliseconds. When another program takes a CPU in the middle of a request,
// the threads spin through every barrier the thread that lost its CPU holds
// them at, instead of leaving their CPUs to it, and the request takes many
// times as long. A short spin keeps the speed on free CPUs
// (src/WortfunkLlama/README.md has the figures).
//
// libgomp reads the variable once, in its constructor, which runs as
// libggml-base is loaded with the program: before main() and before the
// program's own constructors; and the C library sets the environment back
// to the one the program was started with before that constructor runs (a
// variable set earlier is lost). So a program that runs ggml starts itself
// once more, with the variable set, from its pre-initialiser: before any
// library's constructor. The second start is the first one again: the same
// file (by the name it was started under, so the process keeps its name in
// ps, pgrep and /proc/<pid>/comm), the same command line (the dynamic
// loader's and its options too when it was started through the loader), the
// same environment plus the variable, and the same process id.
//
// Which programs do so is chosen where they are linked: the application
// (src/Bootstrap/main.cpp, which skips it for a start that only hands off to
// a running copy) and the engine tests and benchmarks that run ggml
// (`wf_openmp_spin_restart_at_start`, OpenMpSpinRestartAtStart.cpp).
// Everything here runs before the C library is set up: system calls and
// fixed buffers only, no allocation, no locale, no getenv.
namespace OpenMpSpinRestart {

// The setting the second start gets.
inline constexpr std::string_view setting = "GOMP_SPINCOUNT=3000";

// Whether `environment` (a null-terminated array of "NAME=value") already
// says how libgomp waits: GOMP_SPINCOUNT or OMP_WAIT_POLICY set, by whoever
// started the program or by the first start of this one. Then nothing is
// started once more.
bool waitingChosen(char* const* environment);

// Reads the file at `path` into `buffer`, as much as fits; how many bytes
// (as many as fit: maybe more there), 0 when it cannot be read.
std::size_t readFile(const char* path, std::span<char> buffer);

// The value of `name` in `environment`; empty when it is not there.
std::string_view variable(char* const* environment, std::string_view name);

// Splits a command line as /proc/<pid>/cmdline holds it (arguments ended by
// a NUL each) into `arguments` (null-terminated); how many there are, or 0
// when the text is empty or they do not fit (the last slot is the null).
std::size_t splitCommandLine(std::span<char> text, std::span<char*> arguments);

// Starts this program once more as it was started, with `setting` added to
// `environment`. Returns only when that could not be done (too long a
// command line or environment, the program's file gone); the program then
// goes on with libgomp's own waiting.
void restart(char* const* environment);

} // namespace OpenMpSpinRestart

} // namespace wf
