/*
 * Derives the next rating, a thumb's highlight and the German status text from an optional number,
 * without keeping state.
 */
#include "UI/Components/SharedControls.h"

namespace wf::RatingThumbs {

std::optional<int> toggle(const std::optional<int>& value, int thumb) {
    if (value == thumb) {
        return std::nullopt;
    }
    return thumb;
}

bool isActive(const std::optional<int>& value, int thumb) {
    return value == thumb;
}

QString accessibilityText(const std::optional<int>& value) {
    if (value == 1) {
        return QStringLiteral("Positiv bewertet");
    }
    if (value == -1) {
        return QStringLiteral("Negativ bewertet");
    }
    // Reached for no value and for numbers other than 1 and -1.
    return QStringLiteral("Keine Bewertung");
}

} // namespace wf::RatingThumbs
