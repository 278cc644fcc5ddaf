#pragma once

#include "Models/LocalSTTEngine.h"
#include "Models/ModelDownloadState.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/Palette.h"
#include "UI/Models/ModelDownloadSheetViewModel.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// What the model download sheet says. Pure; any thread.
namespace ModelDownloadSheetTexts {

// Where the engine's model comes from: "<hub host>/<account>/<repository>"
// of the catalogue's primary source.
QString sourceHint(LocalSTTEngine engine);
// The line at the foot of the sheet.
QString transparencyText(LocalSTTEngine engine);

// The failure card of one download error.
struct ErrorCopy {
    QString icon;
    PaletteColor color;
    QString title;
    QString message;
    std::optional<QString> detail;

    bool operator==(const ErrorCopy&) const = default;
};
// Sizes in the detail follow `locale`.
ErrorCopy errorCopy(const ModelDownloadError& error, const QLocale& locale = GermanFormat::locale());
// Every failure but a cancellation offers another attempt.
bool isRetryable(const ModelDownloadError& error);

// A digest cut to its first 12 characters and "…"; a shorter text as it is.
QString shortHash(const QString& hash);
// "<downloaded> / <total>" in model sizes.
QString bytesPair(const ModelDownloadProgress& progress, const QLocale& locale = GermanFormat::locale());
// The rate in kilobytes or megabytes per second ("850 KB/s", "12,4 MB/s");
// "—" while no rate above 0 is known (a rate that is no finite number too).
QString speedString(const ModelDownloadProgress& progress, const QLocale& locale = GermanFormat::locale());
// Minutes and seconds, "02:05", the minutes not limited to 59; the seconds
// are rounded half away from zero, below 0 they count as 0, and an estimate
// that is no finite number shows as "--:--".
QString formatETA(double seconds);
// "<label> · <size> geladen" of the paused card.
QString pausedLine(const QString& fileLabel, std::int64_t bytes,
                   const QLocale& locale = GermanFormat::locale());

// The footer's buttons, left to right.
struct FooterButton {
    enum class Action { pause, resume, pickOtherEngine, retry, cancel, close };
    enum class Key { none, returnKey, escape };

    Action action;
    QString title;
    Key key = Key::none;

    bool operator==(const FooterButton&) const = default;
};
QList<FooterButton> footerButtons(const DownloadSheetPresentation& presentation, bool supportsPause);

} // namespace ModelDownloadSheetTexts
} // namespace wf
