#include "Diagnostics/SystemInfo.h"

#include <QFile>
#include <unistd.h>

namespace wf {

std::optional<std::int64_t> SystemInfo::residentBytesFromStatus(const QByteArray& statusText) {
    for (const QByteArray& line : statusText.split('\n')) {
        if (!line.startsWith("VmRSS:")) {
            continue;
        }
        const QList<QByteArray> fields = line.mid(6).simplified().split(' ');
        if (fields.isEmpty()) {
            return std::nullopt;
        }
        bool ok = false;
        const qlonglong value = fields.first().toLongLong(&ok);
        if (!ok || value < 0) {
            return std::nullopt;
        }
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
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return residentBytesFromStatus(status.readAll());
}

std::int64_t SystemInfo::processMemoryBytes() {
    return helperPhysFootprint(getpid()).value_or(0);
}

std::int64_t SystemInfo::physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
}

QString SystemInfo::formatMemory(std::int64_t bytes, const QLocale& locale) {
    constexpr double mib = 1024.0 * 1024.0;
    constexpr double gib = mib * 1024.0;
    const double value = static_cast<double>(bytes);
    const bool giga = value >= gib;
    QString number = locale.toString(giga ? value / gib : value / mib, 'f', giga ? 2 : 1);
    // Like the desktop's own byte counts: no trailing zeros ("512 MB", "1,5 GB").
    const QString decimal = locale.decimalPoint();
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
