/*
 * Checks the plain values behind the model rows, such as texts, badge lists and colours, without
 * building a widget. The functions under test take their whole input as arguments, so the cases
 * stand in tables or single comparisons and share no state. Two texts depend on a locale, which is
 * passed in explicitly.
 */
#include "UI/Components/ModelRows.h"
#include "UI/Components/SharedControls.h"

#include <gtest/gtest.h>
#include <limits>

namespace wf {
namespace {

// A fixed locale keeps the decimal comma and the unit texts the same whatever locale the process
// runs under.
const QLocale kGerman(QLocale::German, QLocale::Germany);

TEST(DownloadProgressTexts, ColumnsForEveryEdge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The percentage is cut off, not rounded: 0.999 gives "99 %", so "100 %" does not appear
    // before the end. Sizes use decimal units, so 999,000,000 bytes are "999 MB". A negative byte
    // count shows as 0 MB, and a total of 0 empties the whole bytes column. A rate that is zero,
    // negative, infinite or not a number gives an empty text, as does a fraction that is not
    // finite.
    const struct {
        double fraction;
        std::int64_t done, total;
        double rate;
        DownloadProgressTexts texts;
    } rows[] = {
        {0.999, 999'000'000, 1'000'000'000, 2'500'000, {"99 %", "999 MB / 1 GB", "2,5 MB/s"}},
        {1.0, 1'500'000'000, 1'500'000'000, 0, {"100 %", "1,5 GB / 1,5 GB", ""}},
        {1.2, 0, 0, -3, {"120 %", "", ""}}, // no clamping; unknown total and rate stay empty
        {0.5, -5, 1'000'000, inf, {"50 %", "0 MB / 1 MB", ""}},
        {nan, 1, 2, nan, {"", "0 MB / 0 MB", ""}},
        {-inf, 0, 0, 0, {"", "", ""}},
    };
    for (const auto& row : rows) {
        // The inputs are added to the message because the rows have no names.
        EXPECT_EQ(DownloadProgressTexts::make(row.fraction, row.done, row.total, row.rate, kGerman),
                  row.texts)
            << row.fraction << " " << row.total << " " << row.rate;
    }
}

TEST(ModelKennzahlen, BadgesByActivityAndInstallation) {
    using S = ModelKennzahlen::InstalledStatus;
    // The order matters, as lists are compared: the activity badge stands before the installation
    // badge.
    EXPECT_EQ(ModelKennzahlen::badges(true, S::installed),
              (QList<BadgeSpec>{{"aktiv", Palette::green}, {"geladen", Palette::blue}}));
    EXPECT_EQ(ModelKennzahlen::badges(false, S::missing), (QList<BadgeSpec>{{"fehlt", Palette::red}}));
    // A model built into the system gets no installation badge of its own, so an inactive one ends
    // up with an empty list.
    EXPECT_EQ(ModelKennzahlen::badges(true, S::systemBuiltIn), (QList<BadgeSpec>{{"aktiv", Palette::green}}));
    EXPECT_TRUE(ModelKennzahlen::badges(false, S::systemBuiltIn).isEmpty());
}

TEST(BackendStatusBadgeSpecs, LoadedLoadingErrorMissingInTheRowColours) {
    // "geladen" is green here but blue in `ModelKennzahlen::badges`, so the two must not be merged
    // into one badge. The size is a second badge: 1,500,000,000 bytes give "1,5 GB".
    EXPECT_EQ(badgeSpecs(BackendStatusBadges::loaded(1'500'000'000, kGerman)),
              (QList<BadgeSpec>{{"geladen", Palette::green}, {"1,5 GB", Palette::blue}}));
    EXPECT_EQ(badgeSpecs(BackendStatusBadges::loading()), (QList<BadgeSpec>{{"lädt …", Palette::blue}}));
    EXPECT_EQ(badgeSpecs(BackendStatusBadges::error()), (QList<BadgeSpec>{{"Fehler", Palette::red}}));
    // The same missing model turns red once its row is the selected one.
    EXPECT_EQ(badgeSpecs(BackendStatusBadges::missing("nicht geladen", false)),
              (QList<BadgeSpec>{{"nicht geladen", ControlColors::secondary}}));
    EXPECT_EQ(badgeSpecs(BackendStatusBadges::missing("nicht geladen", true)),
              (QList<BadgeSpec>{{"nicht geladen", Palette::red}}));
}

TEST(BackendChoiceLook, ColoursForTheFiveStatesAndTheDisabledFade) {
    // The outline expected for the unselected rows, whatever their other flags are.
    const PaletteColor grey25 = ControlColors::secondary.withOpacity(0.25);
    // Several rows set more than one flag to fix which one wins. "selected" is also a candidate,
    // yet gets the accent tint and not the candidate's grey. "unselected, missing" is a candidate
    // too, yet its background stays clear. With selected and missing together, red replaces the
    // accent colour while the title stays primary.
    const struct {
        const char* name;
        bool selected, missing, candidate, enabled;
        const char* radio;
        PaletteColor radioColor, title, background, outline;
    } rows[] = {
        {"selected, missing", true, true, false, true, "largecircle.fill.circle", Palette::red,
         ControlColors::primary, Palette::red.withOpacity(0.08), Palette::red.withOpacity(0.45)},
        {"selected", true, false, true, true, "largecircle.fill.circle", ControlColors::accent,
         ControlColors::primary, ControlColors::accent.withOpacity(0.08),
         ControlColors::accent.withOpacity(0.50)},
        {"unselected, missing", false, true, true, true, "circle", ControlColors::secondary,
         ControlColors::secondary, ControlColors::clear, grey25},
        {"loaded candidate", false, false, true, true, "circle", ControlColors::secondary,
         ControlColors::primary, ControlColors::secondary.withOpacity(0.14), grey25},
        {"plain", false, false, false, true, "circle", ControlColors::secondary, ControlColors::primary,
         ControlColors::clear, grey25},
        // Disabled: a candidate is not tinted, a missing title stays primary,
        // a selected row keeps its colours.
        {"disabled candidate", false, false, true, false, "circle", ControlColors::secondary,
         ControlColors::primary, ControlColors::clear, grey25},
        {"disabled missing", false, true, false, false, "circle", ControlColors::secondary,
         ControlColors::primary, ControlColors::clear, grey25},
        {"disabled selected", true, true, false, false, "largecircle.fill.circle", Palette::red,
         ControlColors::primary, Palette::red.withOpacity(0.08), Palette::red.withOpacity(0.45)},
    };
    for (const auto& row : rows) {
        const auto look = BackendChoiceLook::of(row.selected, row.missing, row.candidate, row.enabled);
        // The row's name is streamed into each check, since the line number is the same for all
        // rows.
        EXPECT_EQ(look.radioSymbol, QString::fromLatin1(row.radio)) << row.name;
        EXPECT_EQ(look.radioColor, row.radioColor) << row.name;
        EXPECT_EQ(look.titleColor, row.title) << row.name;
        EXPECT_EQ(look.background, row.background) << row.name;
        EXPECT_EQ(look.outline, row.outline) << row.name;
        // The fade is a separate value and is not mixed into the colours, which is why "disabled
        // selected" expects the same colours as its enabled counterpart.
        EXPECT_EQ(look.opacity, row.enabled ? 1.0 : 0.55) << row.name;
    }
}

} // namespace
} // namespace wf
