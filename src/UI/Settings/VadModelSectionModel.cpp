/*
 * Derives what the section shows from three sources: the setting, the model inventory and the
 * download controller. A change in one of them ends in `refresh`, which compares the status with
 * the last one announced and then emits one or both signals. The actions only pass a request on
 * and emit nothing themselves, so the display follows the sources.
 */
#include "UI/Settings/VadModelSectionModel.h"

#include <QDir>

namespace wf {

// The initialisers depend on the member order: `modelFolder_` and `controller_` read from `in_`,
// which must be declared before them. The factory is moved out, so `in_.coordinatorFactory` must
// not be used afterwards.
VadModelSectionModel::VadModelSectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , modelFolder_(modelFolder(in_.modelsDir))
    , controller_(std::move(in_.coordinatorFactory)) {
    observers_.emplace_back(in_.enabled, [this](bool) { refresh(); });
    in_.inventory.changed(this, [this] { refresh(); });
    connect(&controller_, &VadModelDownloadController::stateChanged, this, &VadModelSectionModel::refresh);
    // Records the starting status as already shown, so that the first `refresh` doesn't announce
    // it as new.
    shownState_ = controller_.state();
    shownVerified_ = isVerified();
}

VadModelSectionModel::~VadModelSectionModel() = default;

// Flipping the switch alone emits just `changed`, which spares the view a rebuild of its status
// row. A new download state or verification result emits `statusChanged` first and `changed` after
// it.
void VadModelSectionModel::refresh() {
    if (controller_.state() != shownState_ || isVerified() != shownVerified_) {
        // Stored before the signal, so a slot that leads back into `refresh` doesn't announce the
        // same status twice.
        shownState_ = controller_.state();
        shownVerified_ = isVerified();
        Q_EMIT statusChanged();
    }
    Q_EMIT changed();
}

// An equal value isn't written. After a real write, the observer set up in the constructor calls
// `refresh`.
void VadModelSectionModel::setVadEnabled(bool on) {
    if (in_.enabled.get() != on) {
        in_.enabled.set(on);
    }
}

bool VadModelSectionModel::isVerified() const {
    return in_.inventory.inventory().vad.verified;
}

bool VadModelSectionModel::showsNotice() const {
    return showsNotice(vadEnabled(), isVerified(), controller_.isActive());
}

VadModelSectionModel::StatusForm VadModelSectionModel::statusForm() const {
    return statusForm(controller_.state().kind, isVerified());
}

void VadModelSectionModel::startDownload() {
    controller_.startDownload();
}

void VadModelSectionModel::cancelDownload() {
    controller_.cancel();
}

void VadModelSectionModel::retryDownload() {
    controller_.retry();
}

// The files go first, then the inventory entry; the row changes once the inventory reports it.
void VadModelSectionModel::removeModel() {
    QDir(modelFolder_).removeRecursively();
    in_.forgetModel();
}

QString VadModelSectionModel::toggleTitle() {
    return QStringLiteral("Silero-VAD aktivieren (Beta)");
}

QString VadModelSectionModel::explanation() {
    return QStringLiteral("Zweite Stufe des Silence-Gates nach dem RMS-Vorfilter: fängt Energie ohne Sprache "
                          "(Lüfter, Tastatur, Atem), die das RMS-Gate passiert. Optional, standardmäßig aus. "
                          "Braucht das VAD-Modell (~1 MB).");
}

QString VadModelSectionModel::missingModelNotice() {
    return QStringLiteral("VAD ist aktiviert, aber das Modell fehlt — bis zum Download greift weiterhin nur "
                          "das RMS-Gate.");
}

QString VadModelSectionModel::downloadingTitle() {
    return QStringLiteral("VAD-Modell wird geladen …");
}

QString VadModelSectionModel::verifyingText() {
    return QStringLiteral("Integrität wird geprüft …");
}

QString VadModelSectionModel::installedText() {
    return QStringLiteral("VAD-Modell geladen");
}

QString VadModelSectionModel::notInstalledText() {
    return QStringLiteral("VAD-Modell nicht geladen (~1 MB)");
}

// With the check on and no verified model, a running download still suppresses the notice, since
// the status row already shows it.
bool VadModelSectionModel::showsNotice(bool vadEnabled, bool isVerified, bool isActive) {
    return vadEnabled && !isVerified && !isActive;
}

VadModelSectionModel::StatusForm
VadModelSectionModel::statusForm(VadModelDownloadController::State::Kind state, bool isVerified) {
    using Kind = VadModelDownloadController::State::Kind;
    switch (state) {
    case Kind::downloading:
        return StatusForm::downloading;
    case Kind::verifying:
        return StatusForm::verifying;
    case Kind::failed:
        return StatusForm::failed;
    // A completed download doesn't count as installed by itself: `completed` with `isVerified`
    // false still gives `notInstalled`.
    case Kind::idle:
    case Kind::completed:
        break;
    }
    return isVerified ? StatusForm::installed : StatusForm::notInstalled;
}

// Only joins the path, so "/data/models" gives "/data/models/silero-vad". `removeModel` deletes
// this folder with everything in it, so it must hold nothing but this model.
QString VadModelSectionModel::modelFolder(const QString& modelsDir) {
    return QDir(modelsDir).filePath(QStringLiteral("silero-vad"));
}

QString VadModelSectionModel::cancelName() {
    return QStringLiteral("Abbrechen");
}

QString VadModelSectionModel::retryName() {
    return QStringLiteral("Erneut");
}

QString VadModelSectionModel::removeName() {
    return QStringLiteral("Entfernen");
}

QString VadModelSectionModel::loadName() {
    return QStringLiteral("Laden");
}

} // namespace wf
