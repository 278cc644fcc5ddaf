#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

namespace wf {

// On-disk sizes of a SQLite store and its write-ahead-log companions.
// Stateless; any thread; missing files count as 0 bytes.
struct SQLiteInfo {
    struct Snapshot {
        std::int64_t mainBytes = 0;
        std::int64_t walBytes = 0;
        std::int64_t shmBytes = 0;

        std::int64_t totalBytes() const { return mainBytes + walBytes + shmBytes; }
        bool walActive() const { return walBytes > 0; }
    };

    // Sizes of `storePath`, `storePath`-wal and `storePath`-shm.
    static Snapshot snapshot(const QString& storePath);

    // A file size in decimal units (Byte, KB, MB, GB, TB), chosen automatically.
    static QString formatBytes(std::int64_t bytes, const QLocale& locale = QLocale::system());
};

} // namespace wf
