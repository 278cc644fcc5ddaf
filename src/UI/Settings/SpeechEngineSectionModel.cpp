/*
 * Gathers the backend setting, the model inventory, the controller and the speech-analyser asset
 * into the rows, banners and texts the section shows. Rows and banners are computed afresh on each
 * call; the signals merely say that something has changed and carry no data. User actions are
 * passed on to the controller, the setting, the downloads or the asset, and their effects return
 * as signals from there. The static functions turn values into German texts and convert between
 * endpoint text and URL.
 */
#include "UI/Settings/SpeechEngineSectionModel.h"

#include "Models/STTModelDownloadController.h"
#include "Storage/StoredURL.h"
#include "Supervision/STTHealthMonitor.h"
#include "Text/TextTrim.h"
#include "Transcription/AppleSpeechAnalyzerEngine.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"

#include <algorithm>

namespace wf {

// `in_` has to be the first member: the others are initialised from it after `inputs` has been
// moved away.
SpeechEngineSectionModel::SpeechEngineSectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(std::move(inputs))
    , downloads_(in_.downloads)
    , health_(in_.health)
    , appleAsset_(new SpeechEngineSectionAppleAsset(in_.appleEngine, in_.appleAssetInstalled, this))
    , lastEndpoint_(in_.backend.get().endpoint) {
    // Any change of the configuration emits `changed`, but `endpointChanged` needs a different
    // endpoint. A new model name alone therefore leaves the endpoint field untouched. The last
    // value is stored before the signal, so a listener that writes the setting again is compared
    // with the current endpoint.
    observers_.emplace_back(in_.backend, [this](const STTBackendConfig& config) {
        Q_EMIT changed();
        if (config.endpoint != lastEndpoint_) {
            lastEndpoint_ = config.endpoint;
            Q_EMIT endpointChanged();
        }
    });
    in_.inventory.changed(this, [this] { Q_EMIT changed(); });
    connect(appleAsset_, &SpeechEngineSectionAppleAsset::changed, this, &SpeechEngineSectionModel::changed);
    connect(in_.controller.get(), &STTBackendController::pendingSTTDeleteChanged, this,
            &SpeechEngineSectionModel::pendingDeleteChanged);
    if (in_.downloads != nullptr) {
        connect(in_.downloads, &STTModelDownloadController::changed, this,
                &SpeechEngineSectionModel::bannersChanged);
        // Health is connected only along with the downloads, because banners() is empty without
        // them.
        if (in_.health != nullptr) {
            connect(in_.health, &STTHealthMonitor::healthChanged, this,
                    &SpeechEngineSectionModel::bannersChanged);
        }
    }
}

SpeechEngineSectionModel::~SpeechEngineSectionModel() = default;

// The order is Parakeet, Whisper, the speech analyser if it exists, then the remote API. Choice
// and inventory are read once at the start, so all rows describe the same moment.
std::vector<SpeechEngineSectionModel::Row> SpeechEngineSectionModel::rows() const {
    const Choice chosen = this->chosen();
    const ModelInventory inventory = in_.inventory.inventory();
    std::vector<Row> rows;
    // The returned reference points into the vector and is valid until the next add(), which may
    // move the rows. Fill in the remaining fields before adding another.
    auto add = [&](Choice choice, const QString& title, const QList<BadgeSpec>& badges, const QString& detail,
                   bool missing) -> Row& {
        Row& row = rows.emplace_back();
        row.choice = choice;
        row.title = title;
        row.badges = badges;
        row.detail = detail;
        row.selected = chosen == choice;
        row.modelMissing = missing;
        return row;
    };
    for (const auto& [choice, engine] : {std::pair{Choice::parakeet, LocalSTTEngine::parakeetTdtV3},
                                         std::pair{Choice::whisper, LocalSTTEngine::whisperLargeV3}}) {
        QList<BadgeSpec> badges = baseBadges(engine);
        // The controller's status badges follow the fixed ones, so Parakeet shows "lokal",
        // "Empfohlen" and then its status.
        badges << badgeSpecs(in_.controller->badges(engine, chosen == choice));
        Row& row =
            add(choice, rowTitle(engine), badges, rowDetail(engine), !inventory.entry(engine).verified);
        row.engine = engine;
        // Picks the action icons and comes from the controller, while `modelMissing` above is read
        // from the inventory.
        row.modelVerified = in_.controller->installedModelInfo(engine).isVerified;
    }
    // A speech analyser this system does not have is no choice: it could
    // never be installed, and its health would refuse every recording.
    if (appleAsset_->exists()) {
        // Three states: an empty optional means no probe has answered yet. Comparing it with false
        // gives false, so an unknown asset is neither marked as missing nor offered for
        // installation.
        const std::optional<bool>& available = appleAsset_->available();
        Row& row = add(Choice::apple, appleTitle(), appleBadges(available, chosen == Choice::apple),
                       appleDetail(), available == false);
        row.offersAppleInstall = available == false;
        row.appleInstalling = appleAsset_->installing();
        row.appleInstallError = appleAsset_->installError();
    }
    add(Choice::remote, remoteTitle(), remoteBadges(), remoteDetail(), false);
    return rows;
}

void SpeechEngineSectionModel::choose(Choice choice) {
    in_.controller->setEffectiveSTTChoice(choice);
}

void SpeechEngineSectionModel::revealModel(LocalSTTEngine engine) {
    in_.controller->revealSTTModelInFileManager(engine);
}

// Only records the question; the files are left alone until confirmDelete().
void SpeechEngineSectionModel::askToDelete(LocalSTTEngine engine) {
    in_.controller->setPendingSTTDelete(engine);
}

void SpeechEngineSectionModel::download(LocalSTTEngine engine) {
    in_.controller->requestDownload(engine);
}

void SpeechEngineSectionModel::installApple() {
    appleAsset_->install();
}

// The pointer also becomes null when the download controller is destroyed, and the list is then
// empty. A missing health monitor counts as switched off, so download banners still work without
// it.
std::vector<SpeechEngineBannersModel::Banner> SpeechEngineSectionModel::banners() const {
    if (!downloads_) {
        return {};
    }
    return SpeechEngineBannersModel::banners(*downloads_, health_ ? health_->health() : STTHealth::off());
}

void SpeechEngineSectionModel::cancelDownload(LocalSTTEngine engine) {
    if (downloads_) {
        downloads_->cancelDownload(engine);
    }
}

// A retry is a new start and goes straight to the downloads, whereas the download icon in a row
// asks the controller.
void SpeechEngineSectionModel::retryDownload(LocalSTTEngine engine) {
    if (downloads_) {
        downloads_->startDownload(engine);
    }
}

QString SpeechEngineSectionModel::endpoint() const {
    return endpointText(in_.backend.get().endpoint);
}

QString SpeechEngineSectionModel::modelName() const {
    return in_.backend.get().model;
}

// Text that is no usable address clears the stored endpoint rather than keeping the old one. The
// setting is read, altered and written as a whole, which preserves its other fields. An equal
// endpoint is not written, so leaving the field unchanged notifies nobody.
void SpeechEngineSectionModel::commitEndpoint(const QString& text) {
    STTBackendConfig config = in_.backend.get();
    const std::optional<QUrl> endpoint = endpointFromText(text);
    if (config.endpoint != endpoint) {
        config.endpoint = endpoint;
        in_.backend.set(config);
    }
}

// The name is stored exactly as typed, spaces included, and may be empty.
void SpeechEngineSectionModel::setModelName(const QString& text) {
    STTBackendConfig config = in_.backend.get();
    if (config.model != text) {
        config.model = text;
        in_.backend.set(config);
    }
}

QString SpeechEngineSectionModel::footer() const {
    return diskFooter(in_.controller->totalDiskBytes());
}

void SpeechEngineSectionModel::confirmDelete(LocalSTTEngine engine) {
    in_.controller->deleteSTTModel(engine);
}

// The dialog also ends here when it was closed because the pending deletion had already gone. The
// check keeps that case from setting the value again.
void SpeechEngineSectionModel::cancelDelete() {
    if (in_.controller->pendingSTTDelete()) {
        in_.controller->setPendingSTTDelete(std::nullopt);
    }
}

// Does not wait for the probe, whose answer arrives later through `changed`.
void SpeechEngineSectionModel::shown() {
    in_.controller->refreshStoredAPIKeyState();
    appleAsset_->probe();
}

QString SpeechEngineSectionModel::rowTitle(LocalSTTEngine engine) {
    return displayName(engine);
}

// Every engine other than Parakeet gets Whisper's text, so a further local engine needs a case of
// its own here.
QString SpeechEngineSectionModel::rowDetail(LocalSTTEngine engine) {
    return engine == LocalSTTEngine::parakeetTdtV3 ? QStringLiteral("Schnell & sparsam · ~66 MB RAM")
                                                   : QStringLiteral("Beste Qualität · ~3 GB RAM");
}

QList<BadgeSpec> SpeechEngineSectionModel::baseBadges(LocalSTTEngine engine) {
    QList<BadgeSpec> badges{{QStringLiteral("lokal"), Palette::green}};
    if (engine == LocalSTTEngine::parakeetTdtV3) {
        badges << BadgeSpec{QStringLiteral("Empfohlen"), ControlColors::accent};
    }
    return badges;
}

QString SpeechEngineSectionModel::appleTitle() {
    return QStringLiteral("System-Spracherkennung");
}

QString SpeechEngineSectionModel::appleDetail() {
    return QStringLiteral("Auf dem Gerät · Deutsch · vom System bereitgestellt. Final-Qualität unter "
                          "Parakeet — als Alternative wählbar.");
}

// `!available` asks whether there is an answer at all, not whether the answer is no. Unknown gives
// "prüft …", true gives "bereit", and false gives "nicht installiert".
QList<BadgeSpec> SpeechEngineSectionModel::appleBadges(const std::optional<bool>& available,
                                                       bool appleChosen) {
    QList<BadgeSpec> badges{{QStringLiteral("System"), ControlColors::accent}};
    if (!available) {
        badges << BadgeSpec{QString::fromUtf8("prüft …"), ControlColors::secondary};
    } else if (*available) {
        badges << BadgeSpec{QStringLiteral("bereit"), Palette::green};
    } else {
        badges << BadgeSpec{QStringLiteral("nicht installiert"),
                            appleChosen ? Palette::red : ControlColors::secondary};
    }
    return badges;
}

QString SpeechEngineSectionModel::appleInstallButton() {
    return QStringLiteral("Sprachmodell laden");
}

QString SpeechEngineSectionModel::remoteTitle() {
    return QStringLiteral("Externe API");
}

QString SpeechEngineSectionModel::remoteDetail() {
    return QStringLiteral("OpenAI-kompatibler Endpoint, Endpoint + Modell unten konfigurieren");
}

QList<BadgeSpec> SpeechEngineSectionModel::remoteBadges() {
    return {{QStringLiteral("extern"), ControlColors::orange}};
}

// Contains markup, so the label showing it must use rich text, and a literal "<" or "&" added here
// would need escaping.
QString SpeechEngineSectionModel::remoteServersNote() {
    return QStringLiteral(
        "Kompatible Remote-STT-Server: whisper.cpp-Server (<code>whisper-server --inference-path "
        "/v1/audio/transcriptions</code>), speaches (faster-whisper), LocalAI oder OpenAI.");
}

QString SpeechEngineSectionModel::remoteFallbackNote() {
    return QStringLiteral(
        "Bei Netzwerkfehler, Timeout oder HTTP-Fehler wird automatisch die lokale Engine benutzt.");
}

QString SpeechEngineSectionModel::revealTooltip() {
    return QStringLiteral("Im Dateimanager anzeigen");
}

QString SpeechEngineSectionModel::deleteTooltip() {
    return QStringLiteral("Modell löschen");
}

// Takes its size from the same source as deleteMessage(), so the icon and the dialog quote the
// same figure.
QString SpeechEngineSectionModel::downloadTooltip(LocalSTTEngine engine) {
    return QStringLiteral("Modell laden (~%1)").arg(GermanFormat::megabytes(approxDiskMB(engine)));
}

QString SpeechEngineSectionModel::deleteTitle(LocalSTTEngine engine) {
    return displayName(engine) + QStringLiteral(" entfernen?");
}

QString SpeechEngineSectionModel::deleteMessage(LocalSTTEngine engine) {
    return QStringLiteral(
               "Die Modell-Dateien für %1 werden vom Laufwerk gelöscht. Beim nächsten Einsatz muss das "
               "Modell neu geladen werden (~%2).")
        .arg(displayName(engine))
        .arg(GermanFormat::megabytes(approxDiskMB(engine)));
}

QString SpeechEngineSectionModel::deleteButton() {
    return QStringLiteral("Entfernen");
}

QString SpeechEngineSectionModel::cancelButton() {
    return QStringLiteral("Abbrechen");
}

QString SpeechEngineSectionModel::diskFooter(std::int64_t totalBytes) {
    // The type is spelled out because std::max cannot deduce one from an int64_t and a plain 0.
    return QStringLiteral("Modelle belegen insgesamt ") +
           ByteSizeFormat::modelSize(std::max<std::int64_t>(totalBytes, 0), GermanFormat::locale());
}

std::optional<QUrl> SpeechEngineSectionModel::endpointFromText(const QString& text) {
    std::optional<QUrl> url = StoredURL::parse(trimSpacesAndTabs(text));
    if (!url || url->isRelative() || url->host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// No endpoint gives an empty string, which empties the field.
QString SpeechEngineSectionModel::endpointText(const std::optional<QUrl>& endpoint) {
    return endpoint ? StoredURL::text(*endpoint) : QString();
}

std::optional<QString> SpeechEngineSectionModel::endpointTextToShow(const QString& shown,
                                                                    const std::optional<QUrl>& stored) {
    if (endpointFromText(shown) == stored) {
        return std::nullopt;
    }
    return endpointText(stored);
}

} // namespace wf
