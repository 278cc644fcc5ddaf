/*
 * Gathers what identifies this build and this machine, and turns anything blank or unreadable into
 * an absent value rather than an empty string. capture() does the reading: build strings pass
 * through stampedValue(), the system name comes from os-release and uname(), the machine model
 * from sysfs. current() keeps the result of a single capture(), so its callers share one session
 * id, while a direct call to capture() yields a new id.
 */
#include "Diagnostics/BuildRepro.h"

#include "Diagnostics/BuildConstants.h"

#include <QFile>
#include <sys/utsname.h>

namespace wf {
namespace {

QString trimmedOf(const QString& text, QStringView characters) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made only of trimmed characters ends with begin == end, so mid() gets length 0 and
    // returns an empty string.
    while (begin < end && characters.contains(text.at(begin))) {
        ++begin;
    }
    while (end > begin && characters.contains(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

std::optional<QString> osVersionString() {
    QString pretty;
    QFile release(QStringLiteral("/etc/os-release"));
    if (release.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : release.readAll().split('\n')) {
            if (line.startsWith("PRETTY_NAME=")) {
                // "PRETTY_NAME=" is 12 characters long. The scan runs on after a match, so the
                // last such line wins.
                pretty = QString::fromUtf8(line.mid(12)).trimmed();
                // The size test keeps a lone quote from counting as both the opening and the
                // closing one.
                if (pretty.size() >= 2 && pretty.startsWith(QLatin1Char('"')) &&
                    pretty.endsWith(QLatin1Char('"'))) {
                    pretty = pretty.mid(1, pretty.size() - 2);
                }
            }
        }
    }
    struct utsname names {};
    QString kernel;
    if (uname(&names) == 0) {
        kernel = QString::fromUtf8(names.sysname) + QLatin1Char(' ') + QString::fromUtf8(names.release);
    }
    if (pretty.isEmpty() && kernel.isEmpty()) {
        return std::nullopt;
    }
    if (pretty.isEmpty()) {
        return kernel;
    }
    if (kernel.isEmpty()) {
        return pretty;
    }
    return pretty + QStringLiteral("; ") + kernel;
}

const char* builtArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return nullptr;
#endif
}

} // namespace

std::optional<QString> BuildRepro::stampedValue(const std::optional<QString>& raw) {
    if (!raw) {
        return std::nullopt;
    }
    QString value = trimmedOf(*raw, u" \t");
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> BuildRepro::kernelTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(4096);
    // Cut before decoding: trimming would stop at a NUL, so "X1\n\0" would keep its line break
    // instead of becoming "X1".
    if (const auto nul = bytes.indexOf('\0'); nul >= 0) {
        bytes.truncate(nul);
    }
    QString value = trimmedOf(QString::fromUtf8(bytes), u" \t\n\r");
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

BuildRepro BuildRepro::capture() {
    BuildRepro facts;
    facts.buildNumber = stampedValue(QString::fromUtf8(BuildConstants::buildNumber()));
    facts.gitCommitSha = stampedValue(QString::fromUtf8(BuildConstants::gitCommitSha()));
    facts.osVersion = osVersionString();
    facts.deviceModelIdentifier = kernelTextFile(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (const char* arch = builtArchitecture()) {
        facts.cpuArchitecture = QString::fromLatin1(arch);
    }
    facts.sessionId = QUuid::createUuid();
    return facts;
}

const BuildRepro& BuildRepro::current() {
    // The language runs this initialiser once, even when several threads arrive together.
    static const BuildRepro facts = capture();
    return facts;
}

} // namespace wf
