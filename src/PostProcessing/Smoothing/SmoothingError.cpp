/*
 * Turns an error value into two texts: errorDescription gives a German sentence with the payload
 * put in as it is, textForm the case name with its labelled payload. The reason goes through
 * `quoted` only in textForm, so that a quote or line break inside it cannot end or split the
 * literal. Both switches list every case without a default; the empty string after them is left
 * for a value outside the enum.
 */
#include "PostProcessing/Smoothing/SmoothingError.h"

#include <fmt/format.h>

namespace wf {

namespace {

// `text` as a double-quoted literal.
QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case 0:
            out += QStringLiteral("\\0");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                out += QString::fromStdString(fmt::format("\\u{{{:X}}}", static_cast<unsigned>(c.unicode())));
            } else {
                // Surrogate halves lie above 0x7f, so a character made of two UTF-16 units passes
                // through intact.
                out += c;
            }
        }
    }
    return out + QLatin1Char('"');
}

} // namespace

QString SmoothingError::errorDescription() const {
    switch (case_) {
    case Case::timeout:
        return QStringLiteral("Zeitüberschreitung nach ") +
               QString::fromStdString(fmt::format("{}", afterMs_)) + QStringLiteral(" ms.");
    case Case::backendUnavailable:
        return QStringLiteral("Backend nicht verfügbar (") + reason_ + QStringLiteral(").");
    case Case::safetyBlocked:
        return QStringLiteral(
            "Apple Intelligence hat den Text durch den eigenen Sicherheitsfilter blockiert. Erneut "
            "versuchen (Sampling kann beim zweiten Lauf durchgehen) oder mit Qwen3/Gemma "
            "vergleichen.");
    case Case::contextOverflow:
        return QStringLiteral("Text ist zu lang für das Modell-Kontextfenster.");
    case Case::modelNotReady:
        return QStringLiteral("Modell ist nicht bereit.");
    case Case::helperBooting:
        return QStringLiteral("Helper startet noch.");
    }
    return {};
}

QString SmoothingError::textForm() const {
    switch (case_) {
    case Case::timeout:
        return QString::fromStdString(fmt::format("timeout(afterMs: {})", afterMs_));
    case Case::backendUnavailable:
        // A reason of a"b comes out as backendUnavailable(reason: "a\"b").
        return QStringLiteral("backendUnavailable(reason: ") + quoted(reason_) + QLatin1Char(')');
    case Case::safetyBlocked:
        return QStringLiteral("safetyBlocked");
    case Case::contextOverflow:
        return QStringLiteral("contextOverflow");
    case Case::modelNotReady:
        return QStringLiteral("modelNotReady");
    case Case::helperBooting:
        return QStringLiteral("helperBooting");
    }
    return {};
}

} // namespace wf
