#pragma once

#include "Layer2/PostProcessStep.h"

#include <string>
#include <string_view>

namespace wf {

// Paragraph commands: "neuer Absatz", "neue Zeile" and a free-standing
// "Absatz" become line breaks; "Absatz" as a noun ("im dritten Absatz")
// stays. Passes its input through when voice commands are off. Any thread.
class ParagraphCommands final : public StageStep<ParagraphCommands> {
public:
    static constexpr std::u16string_view stageID = u"paragraph";
    static constexpr std::u16string_view label = u"Absatz-Befehle";

    explicit ParagraphCommands(bool enabled)
        : enabled_(enabled) {}
    std::u16string apply(std::u16string_view text) const override;
    bool enabled() const { return enabled_; }

private:
    bool enabled_;
};

} // namespace wf
