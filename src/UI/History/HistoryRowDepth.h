#pragma once

#include "UI/History/HistoryRowDepthModel.h"

namespace wf {

class HistoryRow;

// Gives a history row its compare and expand buttons and, while it is open,
// the layer stack under the text; opens one sheet at a time: the correction
// sheet when the row asks for it (not by itself for a rating while the
// session suppresses that), the prompt forensics sheet from the footer and a
// variant's comparison forensics sheet from its block. The row takes `model`
// (the body of its record, made by the row's assembly) as a child. GUI thread.
void installHistoryRowDepth(HistoryRow& row, HistoryRowDepthModel* model);

} // namespace wf
