#pragma once

#include "UI/Components/GermanFormat.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

// The panel's short status texts. Pure; any thread.
namespace TrayStatusLines {
// "Externe API: Port 8787 · 2 Clients"; none while the API is off.
std::optional<QString> egress(bool enabled, std::uint16_t port, int clients);
// "Live-Partials · /api/v1/stream" or "… · wartet auf Engine"; none unless
// both the API and live partials are on.
std::optional<QString> liveStream(bool apiEnabled, bool streamEnabled, bool engineReady);
// "Heute: 3 Diktate · 41 Wörter" over the entries from the start of today
// (in `zone`) on; "Noch kein Diktat heute" when there are none.
QString today(const std::vector<std::pair<QDateTime, QString>>& entries, const QDateTime& now,
              const QTimeZone& zone = QTimeZone::systemTimeZone());
// Runs of characters that are not white space.
int wordCount(const QString& text);
} // namespace TrayStatusLines

// The application's own memory footprint (resident set, from /proc).
namespace ProcessMemoryProbe {
std::optional<std::uint64_t> currentPhysFootprintBytes();
std::optional<QString> currentPhysFootprintString(const QLocale& locale = GermanFormat::locale());
// Binary units, megabytes (one fraction digit) or gigabytes (two), trailing
// zeros of the fraction dropped: "512,5 MB", "1,25 GB", "2 GB".
QString format(std::uint64_t bytes, const QLocale& locale = GermanFormat::locale());
} // namespace ProcessMemoryProbe

// Calls `read` at once and then every `interval` while active. GUI thread.
class TrayRAMTicker {
public:
    TrayRAMTicker(std::chrono::milliseconds interval, std::function<void()> read);
    void setActive(bool active);
    bool isRunning() const { return timer_ != nullptr; }

private:
    std::chrono::milliseconds interval_;
    std::function<void()> read_;
    std::unique_ptr<QTimer> timer_;
};

} // namespace wf
