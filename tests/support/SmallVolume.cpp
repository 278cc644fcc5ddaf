/*
 * Fills the volume named by an environment variable with one filler file and frees it by removing
 * that file; without the variable, fill() returns false and nothing is written.
 */
#include "support/SmallVolume.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace wf::test {

SmallVolume::SmallVolume()
    : path_(QString::fromLocal8Bit(qgetenv("WF_TEST_SMALL_VOLUME")))
    , filler_(path_.isEmpty() ? QString() : path_ + QStringLiteral("/.filler")) {}

SmallVolume::~SmallVolume() {
    makeRoom();
}

bool SmallVolume::fill() {
    if (filler_.isEmpty()) {
        return false;
    }
    const int fd = ::open(QFile::encodeName(filler_).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) {
        return false;
    }
    // Large blocks first, then ever smaller ones down to one byte.
    std::vector<char> block(1 << 20, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) > 0) {
        }
    }
    // errno still holds the reason the last one-byte write failed. It is read before close(),
    // which may change it; a failure other than a full volume gives false.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void SmallVolume::makeRoom() {
    if (!filler_.isEmpty()) {
        QFile::remove(filler_);
    }
}

} // namespace wf::test
