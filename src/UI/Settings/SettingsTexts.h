#pragma once

#include "EgressAPI/EgressAPIServerState.h"
#include "EgressAPI/EgressExposureState.h"
#include "EgressAPI/EgressHealthProbe.h"
#include "Hotkey/HotkeyConfig.h"
#include "Settings/Domains/EgressAccessMode.h"
#include "Settings/Domains/EgressAuthenticationMode.h"
#include "Transcription/STTBackendConfig.h"
#include "UI/Components/Palette.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace wf {

// The configured speech engine in one line, as the app section shows it.
namespace STTEngineSummary {
QString description(const STTBackendConfig& config);
} // namespace STTEngineSummary

// The texts of the page's own sections. Pure; any thread.
namespace SettingsTexts {

// The hint under "Push-to-Talk": what to do while a chord is recorded, else
// how the mode behaves.
QString hotkeyModeHint(bool recording, HotkeyMode mode);

// "Zuletzt geprüft: <date, time>" in the user's locale, or "Noch nicht geprüft".
QString lastUpdateCheck(const std::optional<QDateTime>& when);
// Instead of the last check when no update source is set up.
QString noUpdateSource();
// "Version <displayVersion> ist bereit."
QString updateReady(const QString& displayVersion);

// The file-log note naming the real log folder; `logFolder` is shown with
// the home folder as "~".
QString logFileNote(const QString& logFolder, const QString& homeFolder);

// "Export fehlgeschlagen: <description>".
QString exportFailed(const QString& description);
// "Autostart konnte nicht gesetzt werden: <description>".
QString autostartFailed(const QString& description);

} // namespace SettingsTexts

// The transcript API section's texts and the status card's mapping from the
// server's state. Pure; any thread.
namespace EgressSectionTexts {

struct OptionRowText {
    QString title;
    QString badge; // empty: none
    PaletteColor badgeColor;
    QString subtitle;
};

OptionRowText accessRow(EgressAccessMode mode);
// "Ohne Token" has its badge only in the LAN mode and a subtitle by access mode.
OptionRowText authRow(EgressAuthenticationMode mode, EgressAccessMode accessMode);

// The running server's exposure; `lanAddresses` are this machine's IPv4
// addresses for the LAN mode.
EgressExposureState exposure(const EgressAPIServerState& state, const QStringList& lanAddresses);

struct StatusCard {
    QString headline;
    QString symbol;
    PaletteColor color;
    QStringList detailLines;
};
// The card for an exposure; the self-test decides the colour of the safe
// cases, the client count goes into the client line.
StatusCard statusCard(const EgressExposureState& exposure, EgressHealthProbe::Reachability reachability,
                      int activeClients);

QString clientLine(EgressHealthProbe::Reachability reachability, int activeClients);
// "Self-Test läuft …" before the first answer, else the time and the outcome.
QString selfTestDescription(const std::optional<QDateTime>& lastCheckAt,
                            const std::optional<int>& lastHTTPStatus);

// The example command (with "$TOKEN" while a token is required).
QString curlExample(std::uint16_t port, EgressAuthenticationMode authMode);
QString exampleNote(EgressAuthenticationMode authMode);
// The command with "$TOKEN" replaced by `token`.
QString exampleWithToken(std::uint16_t port, EgressAuthenticationMode authMode, const QString& token);

// "Token konnte nicht erzeugt werden: <description>".
QString tokenFailed(const QString& description);

} // namespace EgressSectionTexts

// The port-conflict sheet's texts. Pure.
namespace PortConflictTexts {
inline constexpr int searchWindow = 16;
QString question(std::uint16_t port);
QString commandLine(std::uint16_t port);
QString noListener(std::uint16_t port);
QString noFreePort(std::uint16_t port);
} // namespace PortConflictTexts

} // namespace wf
