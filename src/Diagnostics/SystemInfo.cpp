/*
 * Reads memory figures for the machine, for this process's control group and for single processes
 * from the text files of procfs and cgroupfs. memory() takes the machine's totals from meminfo,
 * lets ownCgroup() find the group and its file names, then climbs towards the cgroup root to find
 * the tightest limit; usableBytes() combines both results. The parsers return an absent value for
 * text they cannot read, and the functions with a plain integer result turn that into 0.
 */
#include "Diagnostics/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <unistd.h>

namespace wf {

namespace {

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // An unreadable file and an empty one both give empty bytes, which the parsers below treat as
    // having no value.
    return file.read(qint64{64} * 1024);
}

// One "Key:   123 kB" line of a meminfo text, in bytes.
std::optional<std::int64_t> meminfoField(const QByteArray& text, const QByteArray& key) {
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key + ':')) {
            continue;
        }
        // For "MemTotal:  16384 kB" this leaves "16384" and "kB", and the result is 16777216
        // bytes.
        const QList<QByteArray> fields = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const qlonglong value = fields.first().toLongLong(&ok);
        // The upper bound is the largest value that can be multiplied by 1024 without overflowing
        // 64 bits. It is applied whatever the unit.
        if (!ok || value < 0 || value > (std::numeric_limits<std::int64_t>::max() >> 10)) {
            return std::nullopt;
        }
        const bool kilo = fields.size() > 1 && fields.at(1).toLower() == "kb";
        return kilo ? static_cast<std::int64_t>(value) * 1024 : static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// A control file holding one byte count; "max" and the v1 "no limit" value
// (a page-rounded 2^63) read as absent.
std::optional<std::int64_t> byteCount(const QString& path) {
    const QByteArray text = readSmallFile(path).trimmed();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // 2^60 lies far above real memory sizes and below the v1 value, so the test works without
    // knowing the page size. The word "max" already fails the conversion.
    constexpr qlonglong unlimited = qlonglong{1} << 60;
    if (!ok || value < 0 || value >= unlimited) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

struct CgroupFiles {
    QString directory;
    QString limit;
    QString usage;
    // The memory.stat field of file pages the kernel reclaims first.
    QByteArray inactiveFile;
};

// What a group uses that it cannot simply give back: its usage less the
// inactive file cache (as container tools count the working set).
std::int64_t workingSet(const QString& dir, const CgroupFiles& group) {
    // An unreadable usage file counts as 0 used, which leaves the whole limit as room.
    const std::int64_t usage = byteCount(dir + QLatin1Char('/') + group.usage).value_or(0);
    const QByteArray stat = readSmallFile(dir + QStringLiteral("/memory.stat"));
    for (const QByteArray& line : stat.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields[0] == group.inactiveFile) {
            bool ok = false;
            const qlonglong inactive = fields[1].trimmed().toLongLong(&ok);
            if (ok && inactive > 0) {
                // Usage 900 MB with 300 MB of inactive cache gives 600 MB. The two files are read
                // at different moments, so the cache may exceed the usage; the result then stays
                // at 0.
                return std::max<std::int64_t>(usage - inactive, 0);
            }
        }
    }
    return usage;
}

// The folder of this process's memory control group, from /proc/self/cgroup:
// the v2 line "0::/path", or else the v1 line naming the memory controller.
std::optional<CgroupFiles> ownCgroup(const MemorySources& sources) {
    const QByteArray text = readSmallFile(sources.procRoot + QStringLiteral("/self/cgroup"));
    std::optional<CgroupFiles> v1;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3) {
            continue;
        }
        // The path is cut from the line by offset, not taken from fields[2], because it may
        // contain colons itself. In "0::/a" the two fields and two colons take 3 characters,
        // leaving "/a".
        const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
        // Appended to cgroupRoot, such a path could lead out of that tree.
        if (path.contains(QStringLiteral(".."))) {
            continue;
        }
        if (fields[0] == "0" && fields[1].isEmpty()) {
            const QString dir = sources.cgroupRoot + path;
            // On mixed systems the v2 line exists while v1 manages memory. Only a v2 group that
            // has memory files is taken; otherwise the search goes on for a v1 line.
            if (QFile::exists(dir + QStringLiteral("/memory.max")) ||
                QFile::exists(dir + QStringLiteral("/memory.current"))) {
                return CgroupFiles{dir, QStringLiteral("memory.max"), QStringLiteral("memory.current"),
                                   "inactive_file"};
            }
            continue;
        }
        // A v1 line may name several controllers, as in "4:cpu,memory:/a". The match is stored,
        // not returned, because a usable v2 line further down takes precedence.
        if (fields[1].split(',').contains("memory")) {
            v1 = CgroupFiles{sources.cgroupRoot + QStringLiteral("/memory") + path,
                             QStringLiteral("memory.limit_in_bytes"), QStringLiteral("memory.usage_in_bytes"),
                             "total_inactive_file"};
        }
    }
    return v1;
}

} // namespace

// The smaller of what the machine has available and what the group may still take: 8 GB available
// with a 4 GB limit and 1 GB used gives 3 GB. A group above its limit has 0 left, not a negative
// amount. If only one of the figures is known it decides alone; with neither the result is absent.
std::optional<std::int64_t> MemoryFigures::usableBytes() const {
    std::optional<std::int64_t> usable = availableBytes;
    if (cgroupLimitBytes) {
        const std::int64_t room = std::max<std::int64_t>(*cgroupLimitBytes - cgroupUsedBytes.value_or(0), 0);
        usable = usable ? std::min(*usable, room) : room;
    }
    return usable;
}

MemoryFigures SystemInfo::memory(const MemorySources& sources) {
    MemoryFigures figures;
    const QByteArray meminfo = readSmallFile(sources.procRoot + QStringLiteral("/meminfo"));
    figures.physicalBytes = meminfoField(meminfo, "MemTotal").value_or(0);
    figures.availableBytes = meminfoField(meminfo, "MemAvailable");
    const std::optional<CgroupFiles> group = ownCgroup(sources);
    if (!group) {
        return figures;
    }
    // A limit may sit on any ancestor (a scope inside a limited slice): the
    // group with the least room left decides.
    const QString root = QDir::cleanPath(sources.cgroupRoot);
    // Both paths are cleaned so that the comparison with root is exact: a group path of "/" would
    // otherwise leave a trailing slash.
    for (QString dir = QDir::cleanPath(group->directory); dir.startsWith(root); dir = QFileInfo(dir).path()) {
        const auto limit = byteCount(dir + QLatin1Char('/') + group->limit);
        if (limit) {
            const std::int64_t used = workingSet(dir, *group);
            // Room is compared, not the limits: 4 GB with 3 GB used beats 2 GB with 0.5 GB used.
            // On a tie the group nearer to the process stays. Limit and usage are set together, so
            // the usage can be dereferenced once a limit is present.
            if (!figures.cgroupLimitBytes ||
                *limit - used < *figures.cgroupLimitBytes - *figures.cgroupUsedBytes) {
                figures.cgroupLimitBytes = limit;
                figures.cgroupUsedBytes = used;
            }
        }
        // Needed when root is "/", which is its own parent: the loop condition would hold forever.
        if (dir == root) {
            break;
        }
    }
    return figures;
}

std::optional<std::int64_t> SystemInfo::residentBytesFromStatus(const QByteArray& statusText) {
    for (const QByteArray& line : statusText.split('\n')) {
        if (!line.startsWith("VmRSS:")) {
            continue;
        }
        // "VmRSS:" is 6 characters long. The first such line decides; a missing or malformed
        // number makes the result absent instead of continuing the search.
        const QList<QByteArray> fields = line.mid(6).simplified().split(' ');
        if (fields.isEmpty()) {
            return std::nullopt;
        }
        bool ok = false;
        const qlonglong value = fields.first().toLongLong(&ok);
        if (!ok || value < 0) {
            return std::nullopt;
        }
        // A missing unit is read as kB, whereas meminfoField() takes a bare number as bytes. An
        // unknown unit gives no result.
        const QByteArray unit = fields.size() > 1 ? fields.at(1).toLower() : QByteArray("kb");
        if (unit == "kb") {
            return static_cast<std::int64_t>(value) * 1024;
        }
        if (unit == "mb") {
            return static_cast<std::int64_t>(value) * 1024 * 1024;
        }
        if (unit == "b") {
            return static_cast<std::int64_t>(value);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> SystemInfo::helperPhysFootprint(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    // The file is gone once the process has ended, and a zombie's status has no VmRSS line; both
    // give an absent value.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return residentBytesFromStatus(status.readAll());
}

std::int64_t SystemInfo::processMemoryBytes() {
    // 0 means the figure could not be read.
    return helperPhysFootprint(getpid()).value_or(0);
}

std::int64_t SystemInfo::physicalMemoryBytes() {
    // Reads the files anew on each call. The result is the machine's MemTotal, which a control
    // group limit does not reduce, or 0 if it is unknown.
    return memory().physicalBytes;
}

QString SystemInfo::formatMemory(std::int64_t bytes, const QLocale& locale) {
    constexpr double mib = 1024.0 * 1024.0;
    constexpr double gib = mib * 1024.0;
    const double value = static_cast<double>(bytes);
    // Units step at 1024, although they are labelled MB and GB. Values below 1 GB, even a few
    // bytes, are given in MB.
    const bool giga = value >= gib;
    QString number = locale.toString(giga ? value / gib : value / mib, 'f', giga ? 2 : 1);
    // Like the desktop's own byte counts: no trailing zeros ("512 MB", "1,5 GB").
    const QString decimal = locale.decimalPoint();
    // Zeros are dropped only behind a decimal separator, which also ends the loop: "10.00" becomes
    // "10." and then "10", not "1".
    if (number.contains(decimal)) {
        while (number.endsWith(QLatin1Char('0'))) {
            number.chop(1);
        }
        if (number.endsWith(decimal)) {
            number.chop(decimal.size());
        }
    }
    return number + (giga ? QStringLiteral(" GB") : QStringLiteral(" MB"));
}

} // namespace wf
