/*
 * Turns one banner into the values its card draws and runs what the card's buttons do. The kind
 * picks the icon and colour, a missing or empty detail counts as none, and both buttons end in
 * close, which calls the dismiss callback. The banner is set at construction and has no setter.
 */
#include "UI/Components/FallbackToastModel.h"

namespace wf {

FallbackToastModel::FallbackToastModel(EngineBanner banner, std::function<void()> onDismiss)
    : banner_(std::move(banner))
    , onDismiss_(std::move(onDismiss)) {}

QString FallbackToastModel::iconName() const {
    switch (banner_.kind) {
    case EngineBanner::Kind::fallback:
        return QStringLiteral("view-refresh");
    case EngineBanner::Kind::info:
        return QStringLiteral("dialog-information");
    case EngineBanner::Kind::error:
        return QStringLiteral("dialog-warning");
    }
    // With no default case above, a compiler can warn when a new kind is left out; a value outside
    // the three gives an empty name.
    return {};
}

PaletteColor FallbackToastModel::iconColor() const {
    switch (banner_.kind) {
    case EngineBanner::Kind::fallback:
        return PaletteColor::systemColor(PaletteColor::System::orange);
    case EngineBanner::Kind::info:
        return PaletteColor::systemColor(PaletteColor::System::secondaryLabel);
    case EngineBanner::Kind::error:
        return PaletteColor::systemColor(PaletteColor::System::red);
    }
    return {};
}

bool FallbackToastModel::showsDetail() const {
    return banner_.detail && !banner_.detail->isEmpty();
}

QString FallbackToastModel::accessibleDescription() const {
    return showsDetail() ? banner_.message + QLatin1Char('\n') + *banner_.detail : banner_.message;
}

QString FallbackToastModel::waitingText(int count) {
    if (count <= 0) {
        return {};
    }
    return count == 1 ? QStringLiteral("1 weitere Meldung folgt nach dieser.")
                      : QStringLiteral("%1 weitere Meldungen folgen nach dieser.").arg(count);
}

void FallbackToastModel::triggerAction() const {
    // An action without a callback still dismisses the banner, through close below.
    if (banner_.action && banner_.action->perform) {
        banner_.action->perform();
    }
    close();
}

void FallbackToastModel::close() const {
    // Calling an empty std::function throws, so a model made without a callback closes to no
    // effect.
    if (onDismiss_) {
        onDismiss_();
    }
}

} // namespace wf
