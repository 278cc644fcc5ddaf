/*
 * Formats independently of the locale: 3.14159 with 2 decimals gives "3.14".
 */
#include "Foundation/NumberText.h"

#include <fmt/format.h>

namespace wf {

QString fixedDecimals(double value, int decimals) {
    return QString::fromStdString(fmt::format("{:.{}f}", value, decimals));
}

} // namespace wf
