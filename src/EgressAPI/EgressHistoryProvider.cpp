/*
 * Gives the history format and privacy choices the fixed lower-case words by which they are
 * written as text.
 */
#include "EgressAPI/EgressHistoryProvider.h"

namespace wf {

QString rawValue(EgressHistoryFormat format) {
    switch (format) {
    case EgressHistoryFormat::json:
        return QStringLiteral("json");
    case EgressHistoryFormat::csv:
        return QStringLiteral("csv");
    case EgressHistoryFormat::markdown:
        return QStringLiteral("markdown");
    case EgressHistoryFormat::txt:
        return QStringLiteral("txt");
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

QString rawValue(EgressHistoryPrivacy privacy) {
    return privacy == EgressHistoryPrivacy::full ? QStringLiteral("full") : QStringLiteral("redacted");
}

} // namespace wf
