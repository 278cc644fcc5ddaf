#include "UI/Menu/QuickSettingsAvailability.h"

#include "Models/ModelInventoryStore.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "Settings/AppSettings.h"

namespace wf {

QuickSettingsAvailability::QuickSettingsAvailability(ModelInventoryStore& modelInventoryStore, Probes probes,
                                                     AppSettings& appSettings,
                                                     std::uint64_t physicalMemoryBytes, QObject* parent)
    : QObject(parent)
    , modelInventoryStore_(modelInventoryStore)
    , probes_(std::move(probes))
    , appSettings_(appSettings)
    , physicalMemoryBytes_(physicalMemoryBytes) {
    connect(&modelInventoryStore_, &ModelInventoryStore::inventoryChanged, this,
            &QuickSettingsAvailability::notifySourcesChanged);
    connect(&appSettings_, &AppSettings::sttChanged, this, &QuickSettingsAvailability::notifySourcesChanged);
    connect(&appSettings_, &AppSettings::layer3Changed, this,
            &QuickSettingsAvailability::notifySourcesChanged);
}

void QuickSettingsAvailability::refresh() {
    if (probes_.appleSpeechRefresh) {
        probes_.appleSpeechRefresh();
    }
}

bool QuickSettingsAvailability::parakeetReady() const {
    return modelInventoryStore_.inventory().entry(LocalSTTEngine::parakeetTdtV3).verified;
}

bool QuickSettingsAvailability::whisperReady() const {
    return modelInventoryStore_.inventory().entry(LocalSTTEngine::whisperLargeV3).verified;
}

bool QuickSettingsAvailability::appleSpeechExists() const {
    return !probes_.appleSpeechExists || probes_.appleSpeechExists();
}

bool QuickSettingsAvailability::appleSpeechReady() const {
    return probes_.appleSpeechProbedReady && probes_.appleSpeechProbedReady().value_or(false);
}

namespace {
bool configured(const std::optional<QUrl>& endpoint, const QString& model) {
    return endpoint.has_value() && !SmoothingBackendKind::trimHorizontalWhitespace(model).isEmpty();
}
} // namespace

bool QuickSettingsAvailability::sttRemoteConfigured() const {
    const auto& backend = appSettings_.stt().backend;
    return configured(backend.endpoint, backend.model);
}

bool QuickSettingsAvailability::qwenReady() const {
    return probes_.qwenInstalled && probes_.qwenInstalled();
}

bool QuickSettingsAvailability::gemma4Ready() const {
    return supportsHighQuality(physicalMemoryBytes_) && probes_.gemma4Installed && probes_.gemma4Installed();
}

bool QuickSettingsAvailability::llmRemoteConfigured() const {
    const auto& remote = appSettings_.layer3().smoothingRemote;
    return configured(remote.endpoint, remote.model);
}

bool QuickSettingsAvailability::supportsHighQuality(std::uint64_t physicalMemoryBytes) {
    return physicalMemoryBytes >= 16ULL * 1024 * 1024 * 1024;
}

} // namespace wf
