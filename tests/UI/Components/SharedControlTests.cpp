/*
 * Checks the rating logic behind the thumbs without a widget: what a click turns a value into,
 * which text describes it and which thumb is filled. The value is optional, and only 1 and -1
 * count as ratings.
 */
#include "UI/Components/SharedControls.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

// A click on the value already set clears it; in the other rows the clicked value wins, so 2
// clicked with 1 gives 1.
TEST(RatingThumbs, ToggleClearsTheActiveThumbAndSwitchesOrReplacesOtherwise) {
    struct Row {
        std::optional<int> before;
        int clicked;
        std::optional<int> after;
    };
    const Row rows[] = {
        {std::nullopt, 1, 1},
        {std::nullopt, -1, -1}, // unrated → rated
        {1, 1, std::nullopt},
        {-1, -1, std::nullopt}, // the active thumb clears
        {1, -1, -1},
        {-1, 1, 1}, // one click switches sides
        {2, 1, 1},
        {2, -1, -1}, // an odd stored number is replaced
    };
    for (const Row& row : rows) {
        // The message prints a missing rating as 0; no row uses 0 itself, so the two can't be
        // confused.
        EXPECT_EQ(RatingThumbs::toggle(row.before, row.clicked), row.after)
            << row.before.value_or(0) << " clicked " << row.clicked;
    }
}

TEST(RatingThumbs, AccessibilityTextAndActiveThumbs) {
    EXPECT_EQ(RatingThumbs::accessibilityText(1), QStringLiteral("Positiv bewertet"));
    EXPECT_EQ(RatingThumbs::accessibilityText(-1), QStringLiteral("Negativ bewertet"));
    // No value, 0 and 2 have to look alike: the neutral text and neither thumb active.
    for (const std::optional<int> other :
         {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{2}}) {
        EXPECT_EQ(RatingThumbs::accessibilityText(other), QStringLiteral("Keine Bewertung"));
        EXPECT_FALSE(RatingThumbs::isActive(other, 1));
        EXPECT_FALSE(RatingThumbs::isActive(other, -1));
    }
    EXPECT_TRUE(RatingThumbs::isActive(1, 1));
    EXPECT_FALSE(RatingThumbs::isActive(1, -1));
}

} // namespace
} // namespace wf
