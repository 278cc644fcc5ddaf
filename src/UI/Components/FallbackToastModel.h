#pragma once

#include "Dictation/EngineFeedbackPresenting.h"
#include "UI/Components/Palette.h"

#include <functional>

namespace wf {

// What the toast of one banner shows and does; the widget only draws it.
class FallbackToastModel {
public:
    static constexpr int maxWidth = 520;

    FallbackToastModel(EngineBanner banner, std::function<void()> onDismiss);

    const EngineBanner& banner() const { return banner_; }

    // Freedesktop icon name standing for the kind's symbol.
    QString iconName() const;
    PaletteColor iconColor() const;
    // The border: the kind's colour at 40 % opacity.
    PaletteColor borderColor() const { return iconColor().withOpacity(0.4); }

    bool showsDetail() const;
    bool hasAction() const { return banner_.action.has_value(); }
    QString actionLabel() const { return hasAction() ? banner_.action->label : QString(); }
    static QString closeAccessibleName() { return QStringLiteral("Meldung schließen"); }

    // The detail as the card shows it: all of it (it says what a failure
    // means for the user), wrapped over as many lines as it needs.
    QString detailText() const { return showsDetail() ? *banner_.detail : QString(); }
    // What the screen reader hears of the card: the message, then the detail.
    QString accessibleDescription() const;
    // The line that says how many banners wait behind this one; empty for none.
    static QString waitingText(int count);

    // The action button: runs the action, then dismisses.
    void triggerAction() const;
    // The close button.
    void close() const;

private:
    EngineBanner banner_;
    std::function<void()> onDismiss_;
};

} // namespace wf
