#pragma once

#include "Layer2/PostProcessStep.h"

#include <map>
#include <string>
#include <string_view>

namespace wf {

// "Layer drei" → "Layer-3", also when the recogniser heard "Layer" as "lea",
// "lear", "leya", "leier", "leer" or "rela"; numbers one to twelve as words
// or one or two digits. Stateless; any thread.
class LayerNumberJoiner final : public StageStep<LayerNumberJoiner> {
public:
    static constexpr std::u16string_view stageID = u"layer-number-join";
    static constexpr std::u16string_view label = u"Layer-Nummer-Zusammenführung";

    // "eins" 1 … "zwölf" 12.
    static const std::map<std::u16string, int>& layerNumberWords();

    std::u16string apply(std::u16string_view text) const override;
};

} // namespace wf
