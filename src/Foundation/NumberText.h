#pragma once

#include <QString>

namespace wf {

// `value` with exactly `decimals` digits after a point, whatever the process
// locale ("-50.0" under de_DE as well). For log texts and stored reasons.
QString fixedDecimals(double value, int decimals);

} // namespace wf
