#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"

namespace wf {

QString rawValue(SmoothingBackendChoice choice) {
    switch (choice) {
    case SmoothingBackendChoice::automatic:
        return QStringLiteral("auto");
    case SmoothingBackendChoice::llamaCppDefault:
        return QStringLiteral("llamaCppDefault");
    case SmoothingBackendChoice::appleFM:
        return QStringLiteral("appleFM");
    case SmoothingBackendChoice::llamaCppHighQuality:
        return QStringLiteral("llamaCppHighQuality");
    case SmoothingBackendChoice::remote:
        return QStringLiteral("remote");
    case SmoothingBackendChoice::off:
        return QStringLiteral("off");
    }
    return {};
}

std::optional<SmoothingBackendChoice> smoothingBackendChoiceFromRaw(const QString& raw) {
    for (SmoothingBackendChoice choice : allSmoothingBackendChoices) {
        if (rawValue(choice) == raw) {
            return choice;
        }
    }
    return std::nullopt;
}

QString displayName(SmoothingBackendChoice choice) {
    switch (choice) {
    case SmoothingBackendChoice::automatic:
    case SmoothingBackendChoice::appleFM:
        // What "Auto" resolves to here: the on-device system model it prefers
        // does not exist on this platform, so it is always Qwen. A stored
        // choice of that system model runs the same way and reads the same.
        return QStringLiteral("Auto (Qwen3-4B)");
    case SmoothingBackendChoice::llamaCppDefault:
        return QStringLiteral("Qwen3-4B");
    case SmoothingBackendChoice::llamaCppHighQuality:
        return QStringLiteral("Gemma 4 26B-A4B");
    case SmoothingBackendChoice::remote:
        return QStringLiteral("Externe API");
    case SmoothingBackendChoice::off:
        return QStringLiteral("Aus");
    }
    return {};
}

bool selectsSettingsRow(SmoothingBackendChoice stored, SmoothingBackendChoice row) {
    return stored == row ||
           (row == SmoothingBackendChoice::automatic && stored == SmoothingBackendChoice::appleFM);
}

} // namespace wf
