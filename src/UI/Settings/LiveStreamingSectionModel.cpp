/*
 * Combines two stored flags with the state of the engine's asset into the values a view shows.
 * Changes of either flag or of the asset all end in the one signal changed(), after which a
 * listener reads the getters again. The static functions decide texts and enabling purely from
 * their arguments, and the member functions feed them the asset's current state.
 */
#include "UI/Settings/LiveStreamingSectionModel.h"

#include "Transcription/AppleSpeechAnalyzerEngine.h"
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"

namespace wf {

// The asset is built from in_ and not from inputs, which has been moved from by then. This relies
// on in_ being declared before asset_ in the class, because members are initialised in declaration
// order.
LiveStreamingSectionModel::LiveStreamingSectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , asset_(new SpeechEngineSectionAppleAsset(in_.engine, in_.assetInstalled, this)) {
    // The observers capture this and live in observers_. As the last declared member it is
    // destroyed first, before in_.
    observers_.emplace_back(in_.pill, [this](bool) { Q_EMIT changed(); });
    observers_.emplace_back(in_.egress, [this](bool) { Q_EMIT changed(); });
    connect(asset_, &SpeechEngineSectionAppleAsset::changed, this, &LiveStreamingSectionModel::changed);
}

LiveStreamingSectionModel::~LiveStreamingSectionModel() = default;

// A missing engine masks the stored flag for display without altering it.
bool LiveStreamingSectionModel::pillShown() const {
    return asset_->exists() && in_.pill.get();
}

bool LiveStreamingSectionModel::egressShown() const {
    return asset_->exists() && in_.egress.get();
}

bool LiveStreamingSectionModel::switchesEditable() const {
    return asset_->exists() && switchesEnabled(asset_->available());
}

// Emits nothing itself; the observer on the setting reports the change.
void LiveStreamingSectionModel::setPill(bool on) {
    in_.pill.set(on);
}

void LiveStreamingSectionModel::setEgress(bool on) {
    in_.egress.set(on);
}

LiveStreamingSectionModel::Capability LiveStreamingSectionModel::capability() const {
    return capability(asset_->available(), asset_->exists());
}

bool LiveStreamingSectionModel::installing() const {
    return asset_->installing();
}

bool LiveStreamingSectionModel::engineReady() const {
    // An empty optional compares unequal to true, so an unanswered probe counts as not ready.
    return asset_->available() == true;
}

QString LiveStreamingSectionModel::installError() const {
    return asset_->installError().value_or(QString());
}

bool LiveStreamingSectionModel::installErrorShown() const {
    // A failure is shown only next to an offer to install. If the asset becomes available later,
    // offersInstall turns false and the message disappears even if the asset still holds the
    // error.
    return asset_->installError().has_value() && capability().offersInstall;
}

void LiveStreamingSectionModel::probe() {
    asset_->probe();
}

void LiveStreamingSectionModel::install() {
    asset_->install();
}

QString LiveStreamingSectionModel::installTitle() {
    return QStringLiteral("Sprachmodell laden");
}

QString LiveStreamingSectionModel::intro() {
    return QStringLiteral(
        "Zeigt die laufende Transkription in Echtzeit — modellabhängig über eine Streaming-Engine. "
        "Der final eingefügte und gespeicherte Text bleibt die hochwertige "
        "Standard-Transkription; das Live-Bild ist nur eine Vorschau (Doppel-Verarbeitung).");
}

QString LiveStreamingSectionModel::pillTitle() {
    return QStringLiteral("Live-Vorschau in der Aufnahme-Pille");
}

QString LiveStreamingSectionModel::pillSubtitle() {
    return QStringLiteral(
        "Blendet die laufenden Wörter direkt in der Aufnahme-Pille ein, während du sprichst.");
}

QString LiveStreamingSectionModel::egressTitle() {
    return QStringLiteral("Live-Partials über die externe API streamen");
}

QString LiveStreamingSectionModel::egressSubtitle() {
    return QStringLiteral(
        "Sendet partielle Transkripte live über GET /api/v1/stream. Setzt die aktivierte externe "
        "API voraus.");
}

LiveStreamingSectionModel::Capability
LiveStreamingSectionModel::capability(const std::optional<bool>& engineAvailable, bool engineExists) {
    // Existence is tested first: without an engine the probe's answer may be empty, and the next
    // test would then report a check in progress.
    if (!engineExists) {
        return {
            QStringLiteral("exclamationmark.triangle"),
            QStringLiteral("Live-Text braucht eine Streaming-Engine, die dieser Linux-Build nicht bietet."),
            false};
    }
    // Tests whether there is an answer, not what it says: an answer of false passes on to the last
    // case, the one that offers the installation.
    if (!engineAvailable) {
        return {QStringLiteral("hourglass"), QString::fromUtf8("Verfügbarkeit wird geprüft …"), false};
    }
    if (*engineAvailable) {
        return {QStringLiteral("checkmark.circle"),
                QStringLiteral("Die Streaming-Engine ist bereit (Deutsch, auf dem Gerät)."), false};
    }
    return {
        QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("Modellabhängig — benötigt die Streaming-Engine. Das deutsche Sprachmodell ist noch "
                       "nicht installiert."),
        true};
}

bool LiveStreamingSectionModel::switchesEnabled(const std::optional<bool>& engineAvailable) {
    return engineAvailable == true;
}

} // namespace wf
