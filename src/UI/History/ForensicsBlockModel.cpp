/*
 * Supplies the decisions behind the prompt forensics view: a card's tint, the form in which a
 * prompt is displayed, and how long a copy stays confirmed. ForensicsPromptDisplay::of sorts a
 * stored prompt into one of four kinds that a view can switch on. ForensicsCopyFlag is a timed
 * on/off state whose changed signal drives a button's look, and it must be destroyed before its
 * pending timers can be forgotten.
 */
#include "UI/History/ForensicsBlockModel.h"

#include "UI/Components/SharedControls.h"

#include <algorithm>

namespace wf {

namespace PromptOriginTint {

namespace {

// Desktop hues the shared palette does not name.
constexpr PaletteColor indigo = PaletteColor::rgb(0.35, 0.34, 0.84);
constexpr PaletteColor purple = PaletteColor::rgb(0.69, 0.32, 0.87);
constexpr PaletteColor pink = PaletteColor::rgb(1.00, 0.18, 0.33);
constexpr PaletteColor gray = PaletteColor::rgb(0.56, 0.56, 0.58);
constexpr PaletteColor blue = PaletteColor::rgb(0.00, 0.48, 1.00);
constexpr PaletteColor teal = PaletteColor::rgb(0.19, 0.69, 0.78);
constexpr PaletteColor green = PaletteColor::systemColor(PaletteColor::System::green);

} // namespace

// Basis and output share the neutral tint. Lexicon and protected terms share green and are told
// apart by opacity alone, 0.10 against 0.16, so changing one affects how distinct the pair looks.
PaletteColor color(PromptOrigin origin) {
    switch (origin) {
    case PromptOrigin::basis:
    case PromptOrigin::output:
        return ControlColors::secondary.withOpacity(0.10);
    case PromptOrigin::preservePunctuation:
        return indigo.withOpacity(0.10);
    case PromptOrigin::passthrough:
        return ControlColors::orange.withOpacity(0.10);
    case PromptOrigin::tone:
        return purple.withOpacity(0.10);
    case PromptOrigin::emoji:
        return pink.withOpacity(0.10);
    case PromptOrigin::quotes:
        return gray.withOpacity(0.12);
    case PromptOrigin::glossary:
        return blue.withOpacity(0.10);
    case PromptOrigin::lexicon:
        return green.withOpacity(0.10);
    case PromptOrigin::protectedTerms:
        return green.withOpacity(0.16);
    case PromptOrigin::pronunciation:
        return teal.withOpacity(0.12);
    case PromptOrigin::safety:
        return Palette::yellow.withOpacity(0.10);
    }
    return ControlColors::secondary.withOpacity(0.10);
}

} // namespace PromptOriginTint

ForensicsPromptDisplay ForensicsPromptDisplay::of(const std::optional<QString>& prompt, bool expectedFlat) {
    ForensicsPromptDisplay display;
    if (!prompt || prompt->isEmpty()) {
        return display;
    }
    // Kept whole even when the prompt splits into sections, so a copy yields the original text and
    // not rejoined parts.
    display.text = *prompt;
    if (auto sections = PromptDecomposer::decompose(*prompt)) {
        display.kind = Kind::sections;
        display.sections = std::move(*sections);
    } else {
        // expectedFlat matters only once the split has failed; a prompt that can be split is shown
        // in sections whatever its source.
        display.kind = expectedFlat ? Kind::flat : Kind::flatWithDriftHint;
    }
    return display;
}

QString ForensicsPromptDisplay::driftHint() {
    return QStringLiteral(
        "Sektionierte Anzeige nicht möglich — dieser Prompt stammt aus einer früheren Version "
        "oder einem Backend mit eigenem Format. Der Volltext folgt unten.");
}

ForensicsCopyFlag::ForensicsCopyFlag(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , scheduler_(std::move(scheduler)) {}

ForensicsCopyFlag::~ForensicsCopyFlag() {
    // The scheduled callbacks hold a raw this, so the ones still waiting must be cancelled before
    // the object goes.
    for (const Scheduler::TimerId token : resets_) {
        scheduler_->cancel(token);
    }
}

void ForensicsCopyFlag::confirm() {
    set(true);
    // The callback needs its own timer id, which is known only after schedule returns; the shared
    // pointer lets it be filled in afterwards.
    auto token = std::make_shared<Scheduler::TimerId>();
    *token = scheduler_->schedule(confirmation, [this, token] {
        // A fired id leaves the list first, so the destructor cancels just the timers still
        // waiting. With copies at 0 s and 0.5 s the flag goes off at 1.2 s, and the timer at 1.7 s
        // changes nothing.
        std::erase(resets_, *token);
        set(false);
    });
    resets_.push_back(*token);
}

void ForensicsCopyFlag::set(bool on) {
    if (on_ == on) {
        return;
    }
    // Updated before the signal, so a slot that asks isOn() gets the new value. Setting the same
    // value again emits nothing.
    on_ = on;
    Q_EMIT changed(on);
}

} // namespace wf
