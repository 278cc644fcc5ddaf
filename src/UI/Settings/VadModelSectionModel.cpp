#include "UI/Settings/VadModelSectionModel.h"

#include "Models/ModelInventoryStore.h"

#include <QDir>

namespace wf::VadModelSectionModel {

QString toggleTitle() {
    return QStringLiteral("Silero-VAD aktivieren (Beta)");
}

QString explanation() {
    return QStringLiteral("Zweite Stufe des Silence-Gates nach dem RMS-Vorfilter: fängt Energie ohne Sprache "
                          "(Lüfter, Tastatur, Atem), die das RMS-Gate passiert. Optional, standardmäßig aus. "
                          "Braucht das VAD-Modell (~1 MB).");
}

QString missingModelNotice() {
    return QStringLiteral("VAD ist aktiviert, aber das Modell fehlt — bis zum Download greift weiterhin nur "
                          "das RMS-Gate.");
}

QString downloadingTitle() {
    return QStringLiteral("VAD-Modell wird geladen …");
}

QString verifyingText() {
    return QStringLiteral("Integrität wird geprüft …");
}

QString installedText() {
    return QStringLiteral("VAD-Modell geladen");
}

QString notInstalledText() {
    return QStringLiteral("VAD-Modell nicht geladen (~1 MB)");
}

bool showsNotice(bool vadEnabled, bool isVerified, bool isActive) {
    return vadEnabled && !isVerified && !isActive;
}

StatusForm statusForm(VadModelDownloadController::State::Kind state, bool isVerified) {
    using Kind = VadModelDownloadController::State::Kind;
    switch (state) {
    case Kind::downloading:
        return StatusForm::downloading;
    case Kind::verifying:
        return StatusForm::verifying;
    case Kind::failed:
        return StatusForm::failed;
    case Kind::idle:
    case Kind::completed:
        break;
    }
    return isVerified ? StatusForm::installed : StatusForm::notInstalled;
}

QString modelFolder(const QString& modelsDir) {
    return QDir(modelsDir).filePath(QStringLiteral("silero-vad"));
}

void removeModel(const QString& modelFolder, ModelInventoryStore& inventory) {
    QDir(modelFolder).removeRecursively();
    inventory.updateVadEntry([](ModelInventoryEntry& entry) { entry = ModelInventoryEntry::empty(); });
}

} // namespace wf::VadModelSectionModel
