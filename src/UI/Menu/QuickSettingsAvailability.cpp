/*
 * Works out which engines and backends are usable by asking the inventory, the probes and the
 * stored endpoints afresh on each call. Inventory and endpoint changes all end in
 * `notifySourcesChanged`, whose signal tells listeners to ask again. The probes are plain closures
 * without a subscription here, so a change behind them reaches listeners only when that slot is
 * called.
 */
#include "UI/Menu/QuickSettingsAvailability.h"

#include "PostProcessing/Smoothing/SmoothingBackendKind.h"

namespace wf {

// The observers are built from the member `endpoints_`, so it must stay declared before them in
// the class.
QuickSettingsAvailability::QuickSettingsAvailability(ModelInventoryReads inventory, Probes probes,
                                                     RemoteEndpoints endpoints,
                                                     std::uint64_t physicalMemoryBytes, QObject* parent)
    : QObject(parent)
    , inventory_(std::move(inventory))
    , probes_(std::move(probes))
    , endpoints_(endpoints)
    , speechObserver_(endpoints_.speech, [this](const STTBackendConfig&) { notifySourcesChanged(); })
    , smoothingObserver_(endpoints_.smoothing,
                         [this](const SmoothingRemoteConfig&) { notifySourcesChanged(); })
    , physicalMemoryBytes_(physicalMemoryBytes) {
    inventory_.changed(this, [this] { notifySourcesChanged(); });
}

// Emits nothing itself; a new probe result has to be announced through `notifySourcesChanged`.
void QuickSettingsAvailability::refresh() {
    if (probes_.appleSpeechRefresh) {
        probes_.appleSpeechRefresh();
    }
}

bool QuickSettingsAvailability::parakeetReady() const {
    return inventory_.inventory().entry(LocalSTTEngine::parakeetTdtV3).verified;
}

bool QuickSettingsAvailability::whisperReady() const {
    return inventory_.inventory().entry(LocalSTTEngine::whisperLargeV3).verified;
}

// An unset probe counts as yes here, unlike the readiness probes, where unset means not ready.
bool QuickSettingsAvailability::appleSpeechExists() const {
    return !probes_.appleSpeechExists || probes_.appleSpeechExists();
}

bool QuickSettingsAvailability::appleSpeechReady() const {
    // A probe that has no answer yet (`std::nullopt`) counts as not ready.
    return probes_.appleSpeechProbedReady && probes_.appleSpeechProbedReady().value_or(false);
}

namespace {
// Checks only that both values are present and does not contact the endpoint. A model name of
// nothing but spaces counts as missing.
bool configured(const std::optional<QUrl>& endpoint, const QString& model) {
    return endpoint.has_value() && !SmoothingBackendKind::trimHorizontalWhitespace(model).isEmpty();
}
} // namespace

bool QuickSettingsAvailability::sttRemoteConfigured() const {
    const STTBackendConfig backend = endpoints_.speech.get();
    return configured(backend.endpoint, backend.model);
}

bool QuickSettingsAvailability::qwenReady() const {
    return probes_.qwenInstalled && probes_.qwenInstalled();
}

bool QuickSettingsAvailability::gemma4Ready() const {
    return supportsHighQuality(physicalMemoryBytes_) && probes_.gemma4Installed && probes_.gemma4Installed();
}

bool QuickSettingsAvailability::llmRemoteConfigured() const {
    const SmoothingRemoteConfig remote = endpoints_.smoothing.get();
    return configured(remote.endpoint, remote.model);
}

bool QuickSettingsAvailability::supportsHighQuality(std::uint64_t physicalMemoryBytes) {
    // The bound is inclusive: 17,179,869,184 bytes pass, one byte less does not. The ULL suffix
    // keeps the product from overflowing a 32-bit int.
    return physicalMemoryBytes >= 16ULL * 1024 * 1024 * 1024;
}

} // namespace wf
