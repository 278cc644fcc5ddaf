#include "PostProcessing/Smoothing/SmoothingError.h"

#include <fmt/format.h>

namespace wf {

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

} // namespace wf
