/*
 * Produces the short German status texts, reads the process's memory use and runs a repeating
 * timer for such readings. The text functions depend only on their arguments and return nullopt
 * where a line should not appear. The memory functions pass a failed reading on as nullopt too, so
 * callers must handle a missing value. The ticker keeps its whole running state in the timer
 * pointer.
 */
#include "UI/Menu/TrayStatusLines.h"

#include "Diagnostics/SystemInfo.h"

#include <unistd.h>

namespace wf {

namespace TrayStatusLines {

namespace {
const QString kSeparator = QString::fromUtf8(" · ");
}

std::optional<QString> egress(bool enabled, std::uint16_t port, int clients) {
    if (!enabled) {
        return std::nullopt;
    }
    const QString clientText =
        GermanFormat::counted(clients, QStringLiteral("Client"), QStringLiteral("Clients"));
    // QString::number() ignores the locale, so port 8787 gets no thousands separator.
    return QStringLiteral("Externe API: Port ") + QString::number(port) + kSeparator + clientText;
}

std::optional<QString> liveStream(bool apiEnabled, bool streamEnabled, bool engineReady) {
    if (!apiEnabled || !streamEnabled) {
        return std::nullopt;
    }
    return QStringLiteral("Live-Partials") + kSeparator +
           (engineReady ? QStringLiteral("/api/v1/stream") : QStringLiteral("wartet auf Engine"));
}

// Counts the steps from white space into text, so repeated, leading and trailing spaces add
// nothing: " Hallo  Welt " gives 2. A dash standing alone counts as a word.
int wordCount(const QString& text) {
    int words = 0;
    bool inWord = false;
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

QString today(const std::vector<std::pair<QDateTime, QString>>& entries, const QDateTime& now,
              const QTimeZone& zone) {
    // The day is decided in the given zone, not in that of `now`. At 22:30 UTC in a zone two hours
    // ahead it is already 00:30, so the day began at 22:00 UTC and an entry from 21:50 UTC is left
    // out.
    const QDateTime localNow = now.toTimeZone(zone);
    const QDateTime start(localNow.date(), QTime(0, 0), zone);
    int count = 0;
    int words = 0;
    for (const auto& [timestamp, text] : entries) {
        if (timestamp < start) {
            continue;
        }
        ++count;
        words += wordCount(text);
    }
    if (count == 0) {
        return QStringLiteral("Noch kein Diktat heute");
    }
    return QStringLiteral("Heute: ") +
           GermanFormat::counted(count, QStringLiteral("Diktat"), QStringLiteral("Diktate")) + kSeparator +
           GermanFormat::counted(words, QStringLiteral("Wort"), QStringLiteral("Wörter"));
}

} // namespace TrayStatusLines

namespace ProcessMemoryProbe {

std::optional<std::uint64_t> currentPhysFootprintBytes() {
    const std::optional<std::int64_t> bytes = SystemInfo::helperPhysFootprint(getpid());
    // A negative reading must be dropped before the cast, which would turn it into a huge unsigned
    // number.
    if (!bytes || *bytes < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*bytes);
}

std::optional<QString> currentPhysFootprintString(const QLocale& locale) {
    const std::optional<std::uint64_t> bytes = currentPhysFootprintBytes();
    if (!bytes) {
        return std::nullopt;
    }
    return format(*bytes, locale);
}

QString format(std::uint64_t bytes, const QLocale& locale) {
    return SystemInfo::formatMemory(static_cast<std::int64_t>(bytes), locale);
}

} // namespace ProcessMemoryProbe

TrayRAMTicker::TrayRAMTicker(std::chrono::milliseconds interval, std::function<void()> read)
    : interval_(interval)
    , read_(std::move(read)) {}

// Repeating the current state does nothing: no extra read and no restarted interval. The first
// read happens before the timer exists, so isRunning() is still false during it.
void TrayRAMTicker::setActive(bool active) {
    if (active && !timer_) {
        if (read_) {
            read_();
        }
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(interval_);
        // Capturing `this` relies on the timer being owned here: it goes away with the ticker, and
        // the connection with it.
        QObject::connect(timer_.get(), &QTimer::timeout, [this]() {
            if (read_) {
                read_();
            }
        });
        timer_->start();
    } else if (!active && timer_) {
        timer_.reset();
    }
}

} // namespace wf
