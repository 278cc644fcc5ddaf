/*
 * Works out what model rows show, without touching a widget: badge labels with their colours, the
 * texts of a running download and the look of a backend choice. Each function depends only on its
 * arguments and keeps no state, so the same input gives the same result.
 */
#include "UI/Components/ModelRows.h"

#include "UI/Components/SharedControls.h"

#include <cmath>

namespace wf {

QList<BadgeSpec> badgeSpecs(const QList<BackendStatusBadge>& badges) {
    QList<BadgeSpec> specs;
    for (const BackendStatusBadge& badge : badges) {
        // Stands for the secondary case as well, which therefore only breaks.
        PaletteColor color = ControlColors::secondary;
        switch (badge.color) {
        case BackendStatusBadge::Color::green:
            color = Palette::green;
            break;
        case BackendStatusBadge::Color::blue:
            color = Palette::blue;
            break;
        case BackendStatusBadge::Color::red:
            color = Palette::red;
            break;
        case BackendStatusBadge::Color::secondary:
            break;
        }
        specs.append({badge.label, color});
    }
    return specs;
}

namespace ModelKennzahlen {

// The two facts are independent and the active badge comes first: an active model that is missing
// gets "aktiv" and "fehlt". A status other than installed or missing adds no badge.
QList<BadgeSpec> badges(bool isActive, InstalledStatus status) {
    QList<BadgeSpec> list;
    if (isActive) {
        list.append({QStringLiteral("aktiv"), Palette::green});
    }
    if (status == InstalledStatus::installed) {
        list.append({QStringLiteral("geladen"), Palette::blue});
    } else if (status == InstalledStatus::missing) {
        list.append({QStringLiteral("fehlt"), Palette::red});
    }
    return list;
}

} // namespace ModelKennzahlen

DownloadProgressTexts DownloadProgressTexts::make(double fraction, std::int64_t bytesDone,
                                                  std::int64_t bytesTotal, double bytesPerSecond,
                                                  const QLocale& locale) {
    DownloadProgressTexts texts;
    // Cuts off instead of rounding, so 0.999 shows as 99 % and 100 % does not appear early.
    const double percent = std::trunc(fraction * 100);
    // No clamping: above 100 shows as it is; only what is no number stays empty.
    if (std::isfinite(percent) && std::abs(percent) < 1e15) {
        texts.percent = QString::number(static_cast<long long>(percent)) + QStringLiteral(" %");
    }
    // Without a total of at least one byte the text stays empty, rather than showing a size
    // against nothing.
    if (bytesTotal >= 1) {
        texts.bytes = ByteSizeFormat::modelSize(bytesDone, locale) + QStringLiteral(" / ") +
                      ByteSizeFormat::modelSize(bytesTotal, locale);
    }
    // The upper bound lies just below the largest 64-bit integer, so the cast cannot overflow;
    // zero, negative and non-finite rates leave the text empty.
    if (std::isfinite(bytesPerSecond) && bytesPerSecond > 0 && bytesPerSecond < 9.2e18) {
        texts.rate = ByteSizeFormat::modelSize(static_cast<std::int64_t>(bytesPerSecond), locale) +
                     QStringLiteral("/s");
    }
    return texts;
}

BackendChoiceLook BackendChoiceLook::of(bool isSelected, bool isModelMissing, bool isLoadedInactiveCandidate,
                                        bool enabled) {
    BackendChoiceLook look;
    look.opacity = enabled ? 1.0 : 0.55;
    const PaletteColor quietOutline = ControlColors::secondary.withOpacity(0.25);
    // Selection outranks the rest: a missing model only turns the tint from accent to red, and a
    // disabled row differs by its opacity alone.
    if (isSelected) {
        const PaletteColor tint = isModelMissing ? Palette::red : ControlColors::accent;
        look.radioSymbol = QStringLiteral("largecircle.fill.circle");
        look.radioColor = tint;
        look.titleColor = ControlColors::primary;
        look.background = tint.withOpacity(0.08);
        look.outline = tint.withOpacity(isModelMissing ? 0.45 : 0.50);
        return look;
    }
    look.radioSymbol = QStringLiteral("circle");
    look.radioColor = ControlColors::secondary;
    // The condition covers both flags: only an enabled row with a missing model gets the secondary
    // title; a disabled one keeps the primary colour and fades through the opacity.
    look.titleColor = enabled && isModelMissing ? ControlColors::secondary : ControlColors::primary;
    look.outline = quietOutline;
    // The fill marks a loaded candidate that could be chosen now; if it is disabled or its model
    // is missing, the background stays clear.
    look.background = enabled && !isModelMissing && isLoadedInactiveCandidate
                          ? ControlColors::secondary.withOpacity(0.14)
                          : ControlColors::clear;
    return look;
}

} // namespace wf
