#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <sys/types.h>

namespace wf {

// The process (of this user, not this one) that holds the read end of the
// pipe whose write end is `writeFd`, found through /proc: the pipe's inode
// named by one of the process's descriptors opened for reading. The
// processes in `tryFirst` are looked at first, then the others of this user
// until the first match. None when no such process is found, /proc cannot be
// read, or the search took longer than `limit` (a machine with very many
// processes or descriptors gets no answer rather than a late one). Linux only.
std::optional<pid_t> pipeReaderProcess(int writeFd, std::span<const pid_t> tryFirst = {},
                                       std::chrono::milliseconds limit = std::chrono::milliseconds{50});

// The process that started `pid` (its parent as /proc says now); none when
// `pid` is gone or has none (the first process).
std::optional<pid_t> parentProcess(pid_t pid);

} // namespace wf
