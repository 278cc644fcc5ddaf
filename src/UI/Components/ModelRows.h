#pragma once

#include "Settings/RemoteAPIBackendController.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/Palette.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <cstdint>

namespace wf {

// A badge as the rows draw it: a text and its colour.
struct BadgeSpec {
    QString label;
    PaletteColor color;

    bool operator==(const BadgeSpec&) const = default;
};

// The shared wording of the local-model status badges in the rows' colours.
QList<BadgeSpec> badgeSpecs(const QList<BackendStatusBadge>& badges);

// One line of a model list: name with "aktiv" and installed badges.
namespace ModelKennzahlen {
enum class InstalledStatus { installed, missing, systemBuiltIn };
QList<BadgeSpec> badges(bool isActive, InstalledStatus status);
} // namespace ModelKennzahlen

// The three columns under a running download, fixed widths so the numbers do
// not jump. Pure.
struct DownloadProgressTexts {
    static constexpr int percentWidth = 52;
    static constexpr int bytesWidth = 150;
    static constexpr int rateWidth = 90;

    QString percent; // whole percent cut toward zero, " %"; empty for a fraction that is no number
    QString bytes;   // "done / total"; empty while the total is unknown (below 1)
    QString rate;    // "size/s"; empty while no finite rate above 0 is known

    static DownloadProgressTexts make(double fraction, std::int64_t bytesDone, std::int64_t bytesTotal,
                                      double bytesPerSecond, const QLocale& locale = GermanFormat::locale());
    bool operator==(const DownloadProgressTexts&) const = default;
};

// How a backend choice row looks in its state.
struct BackendChoiceLook {
    QString radioSymbol;
    PaletteColor radioColor;
    PaletteColor titleColor;
    PaletteColor background;
    PaletteColor outline;
    double opacity = 1;

    static BackendChoiceLook of(bool isSelected, bool isModelMissing, bool isLoadedInactiveCandidate,
                                bool enabled);
    bool operator==(const BackendChoiceLook&) const = default;
};

} // namespace wf
