/*
 * Maps a smoothing choice to a backend kind by asking the probes, the settings and the crash-loop
 * tracker, then hands out a shared backend of that kind from one of two slots. resolve works on
 * the cached slot through cachedOrBuild; resolveAnchor prefers a cached backend of its kind and
 * otherwise fills the anchor slot, which cachedOrBuild may later take over. mutex_ guards both
 * slots, and a backend leaving one is torn down after the lock is released. The prompt builders
 * hold the providers rather than their values, so each prompt reflects the settings at the time of
 * the call.
 */
#include "Supervision/BackendSelector.h"

#include "Layer3/FoundationModelBackend.h"
#include "Layer3/Layer3Log.h"
#include "Layer3/LlamaCppBackend.h"
#include "Layer3/LlamaMemoryPriority.h"
#include "Layer3/LlamaServerBackend.h"
#include "Layer3/LlamaServerProcess.h"
#include "Layer3/SmoothingPrompts.h"
#include "PostProcessing/Smoothing/RemoteSmoothingBackend.h"

#include <cmath>

namespace wf {

namespace {

using Banner = BackendResolution::Banner;

// The public API that takes no request without a key.
constexpr auto kKeyedAPIHost = "api.openai.com";
constexpr auto kKeyedAPIDomain = "openai.com";

// Stands in for a missing endpoint on a direct build: the reserved ".invalid"
// domain never resolves, so every request fails.
const QUrl& placeholderEndpoint() {
    static const QUrl url(QStringLiteral("https://unconfigured.invalid/v1"));
    return url;
}

// Passes over both an empty optional and a null pointer, so callers need not check whether the
// slot held anything.
void tearDown(std::optional<std::shared_ptr<SmoothingBackend>> backend) {
    if (backend && *backend)
        (*backend)->teardown();
}

} // namespace

BackendSelector::BackendSelector(Config config)
    : config_(std::move(config)) {
    // The four defaults filled here let later code dereference these members unchecked. fmProbe
    // and the key, helper, lexicon and activation providers may stay unset and are tested where
    // they are used; settings has no default and must be given.
    if (!config_.qwenProbe)
        config_.qwenProbe = std::make_shared<DiskQwenInstallationProbe>(config_.modelsDir);
    if (!config_.ramProbe)
        config_.ramProbe = std::make_shared<SystemRAMProbe>();
    if (!config_.gemmaCrashLoop)
        config_.gemmaCrashLoop = std::make_shared<LlamaServerCrashLoopTracker>();
    if (!config_.qwenLoadStatus)
        config_.qwenLoadStatus = std::make_shared<LlamaLoadStatus>();
}

BackendSelector::~BackendSelector() = default;

bool BackendSelector::endpointRequiresAPIKey(const QUrl& endpoint) {
    // The dot put before the domain keeps out hosts that merely end in the same letters, while a
    // sub-domain at any depth matches.
    const QString host = endpoint.host().toLower();
    return host == QLatin1String(kKeyedAPIHost) ||
           host.endsWith(QLatin1Char('.') + QLatin1String(kKeyedAPIDomain));
}

BackendResolution BackendSelector::resolve(SmoothingBackendChoice choice) {
    switch (choice) {
    case SmoothingBackendChoice::off:
        // Off also gives up the anchor; a choice that fails below empties only the cached slot.
        dropCached();
        dropAnchor();
        return BackendResolution::none();
    case SmoothingBackendChoice::llamaCppDefault:
        return cachedOrBuild(SmoothingBackendKind::llamaCppQwen34B(), std::nullopt);
    case SmoothingBackendChoice::automatic:
    case SmoothingBackendChoice::appleFM: {
        // Also guards the pointer: with no fmProbe this is false and isReady() is never reached.
        const bool fmExists = foundationModelExists();
        if (fmExists && config_.fmProbe->isReady())
            return cachedOrBuild(SmoothingBackendKind::appleFM(), std::nullopt);
        // Without a foundation model on this system Qwen is what "auto" means:
        // it serves as chosen, not as a stand-in.
        if (config_.qwenProbe->isInstalled())
            return cachedOrBuild(SmoothingBackendKind::llamaCppQwen34B(),
                                 fmExists ? std::optional(Banner::appleFMUnavailable()) : std::nullopt);
        return fail(Banner::fmUnavailableAndQwenMissing());
    }
    case SmoothingBackendChoice::llamaCppHighQuality: {
        // A negative reading is raised to 0 before the unsigned cast below; cast directly, -1
        // would turn into an enormous amount of memory.
        const std::int64_t memory = config_.ramProbe->physicalMemoryBytes();
        if (!Layer3Requirements::supportsHighQuality(
                static_cast<std::uint64_t>(std::max<std::int64_t>(memory, 0)))) {
            if (config_.qwenProbe->isInstalled())
                return cachedOrBuild(SmoothingBackendKind::llamaCppQwen34B(), Banner::highQualityRamTooLow());
            return fail(Banner::highQualityFallbackMissing());
        }
        const std::optional<double> delay = config_.gemmaCrashLoop->retryDelay();
        if (!delay)
            return cachedOrBuild(SmoothingBackendKind::llamaCppGemma4_26B_A4B(), std::nullopt);
        // Rounded up, so a remaining 0.2 seconds is announced as 1 and not as 0. While the
        // cooldown lasts Gemma is not built, and Qwen serves under this banner if it is installed.
        const auto cooling = Banner::highQualityCoolingDown(static_cast<int>(std::ceil(*delay)));
        if (config_.qwenProbe->isInstalled())
            return cachedOrBuild(SmoothingBackendKind::llamaCppQwen34B(), cooling);
        return fail(cooling);
    }
    case SmoothingBackendChoice::remote: {
        const SmoothingRemoteConfig remote = config_.settings().smoothingRemote;
        if (!remote.endpoint)
            return fail(Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingEndpoint));
        const QString model = SmoothingBackendKind::trimHorizontalWhitespace(remote.model);
        if (model.isEmpty())
            return fail(Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingModel));
        if (endpointRequiresAPIKey(*remote.endpoint)) {
            const std::optional<QString> key = config_.remoteAPIKey ? config_.remoteAPIKey() : std::nullopt;
            if (!key || key->isEmpty())
                return fail(Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingAPIKey));
        }
        // The kind is made from the model alone, so a cached remote backend keeps the endpoint it
        // was built with until its slot is emptied, for instance by invalidate().
        return cachedOrBuild(SmoothingBackendKind::remote(model), std::nullopt);
    }
    }
    // Reached only by a choice that no case above takes; unlike off, it leaves both slots as they
    // are.
    return BackendResolution::none();
}

bool BackendSelector::foundationModelExists() const {
    return config_.fmProbe && config_.fmProbe->existsOnThisSystem();
}

// A choice that cannot be served must not leave the former choice's backend loaded, so the cached
// slot is emptied before the banner goes out.
BackendResolution BackendSelector::fail(Banner banner) {
    dropCached();
    return BackendResolution::none(banner);
}

// Needs at most one build but perhaps several passes. With Gemma cached and Qwen wanted, the first
// pass empties the slot and tears Gemma down, and the second finds the slot free and builds Qwen.
// If another thread has cached a third kind in between, that one is evicted the same way. The old
// backend is thus gone before its successor is made.
BackendResolution BackendSelector::cachedOrBuild(const SmoothingBackendKind& kind,
                                                 std::optional<Banner> banner) {
    for (;;) {
        std::optional<std::shared_ptr<SmoothingBackend>> leaving;
        {
            std::lock_guard lock(mutex_);
            if (cached_ && cached_->kind == kind)
                return BackendResolution::serving(cached_->backend, kind, banner);
            if (!cached_) {
                // An anchor of the wanted kind is promoted, which avoids building a second backend
                // of the same kind.
                if (anchor_ && anchor_->kind == kind) {
                    cached_ = std::move(anchor_);
                    // Moving from an optional leaves it engaged, so without this reset the slot
                    // would still count as filled, with a backend that has been moved away.
                    anchor_.reset();
                } else {
                    // Built while the lock is held, so two callers asking for the same kind share
                    // one backend.
                    cached_ = Slot{kind, build(kind)};
                }
                return BackendResolution::serving(cached_->backend, kind, banner);
            }
            // Another kind is cached: it goes first, outside the lock, and the
            // slot is looked at again (someone may have filled it meanwhile).
            leaving = std::move(cached_->backend);
            cached_.reset();
        }
        tearDown(std::move(leaving));
    }
}

void BackendSelector::dropCached() {
    drop(cached_);
}

void BackendSelector::dropAnchor() {
    drop(anchor_);
}

void BackendSelector::drop(std::optional<Slot>& slot) {
    // Declared outside the locked block so that the backend outlives it and its teardown runs
    // without the lock.
    std::optional<std::shared_ptr<SmoothingBackend>> leaving;
    {
        std::lock_guard lock(mutex_);
        if (slot)
            leaving = std::move(slot->backend);
        slot.reset();
    }
    tearDown(std::move(leaving));
}

// Follows the same preference as the automatic choice but never evicts the cached backend: with a
// remote backend cached and the foundation model ready, the remote one stays and the foundation
// model goes into the anchor slot. The probes are asked before the lock is taken, so a slow one
// holds up nobody else.
BackendResolution BackendSelector::resolveAnchor() {
    SmoothingBackendKind kind = SmoothingBackendKind::appleFM();
    std::optional<Banner> banner;
    const bool fmExists = foundationModelExists();
    if (fmExists && config_.fmProbe->isReady()) {
        // the foundation model, no banner
    } else if (config_.qwenProbe->isInstalled()) {
        kind = SmoothingBackendKind::llamaCppQwen34B();
        if (fmExists)
            banner = Banner::appleFMUnavailable();
    } else {
        return BackendResolution::none(Banner::fmUnavailableAndQwenMissing());
    }

    std::optional<std::shared_ptr<SmoothingBackend>> replaced;
    std::shared_ptr<SmoothingBackend> backend;
    {
        std::lock_guard lock(mutex_);
        if (cached_ && cached_->kind == kind)
            return BackendResolution::serving(cached_->backend, kind, banner);
        if (anchor_ && anchor_->kind == kind)
            return BackendResolution::serving(anchor_->backend, kind, banner);
        // An anchor of another kind is left over from an earlier probe result, for example the
        // foundation model when only Qwen is usable now. Its teardown waits until the lock is
        // released, after the new backend has been made.
        if (anchor_)
            replaced = std::move(anchor_->backend);
        backend = build(kind);
        // The slot gets a copy of the pointer; the return below uses the local one, because
        // another thread may empty anchor_ once the lock is gone.
        anchor_ = Slot{kind, backend};
    }
    tearDown(std::move(replaced));
    return BackendResolution::serving(std::move(backend), kind, banner);
}

void BackendSelector::releaseAnchor(const SmoothingBackendKind& kind) {
    {
        // Success of the anchor itself does not release it: with a remote backend cached and Qwen
        // as anchor, only a success of the remote kind does. The block ends before dropAnchor(),
        // which locks the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (!cached_ || cached_->kind != kind || !anchor_)
            return;
    }
    dropAnchor();
}

std::uint64_t BackendSelector::beginGeneration() {
    // The counter starts at 0, so the first generation handed out is 1.
    return ++generation_;
}

bool BackendSelector::isOutdated(std::optional<std::uint64_t> generation) const {
    // Work without a generation is never outdated.
    return generation && *generation != generation_.load();
}

void BackendSelector::prewarm(SmoothingBackendChoice choice, std::optional<std::uint64_t> generation) {
    if (isOutdated(generation))
        return;
    const BackendResolution resolution = resolve(choice);
    if (!resolution.backend)
        return;
    try {
        (void)resolution.backend->prepare({});
    } catch (...) {
        // A failed preparation is met again, and reported, by the next dictation.
    }
    if (!isOutdated(generation))
        return;
    // The settings changed while this ran: whatever it prepared is not wanted.
    bool wasCached = false;
    {
        std::lock_guard lock(mutex_);
        // Compares the pointer and not the kind: another caller may have replaced this backend
        // with a new one of the same kind, which must stay. In that case whoever emptied the slot
        // has taken charge of the teardown.
        if (cached_ && cached_->backend == resolution.backend) {
            cached_.reset();
            wasCached = true;
        }
    }
    if (wasCached)
        resolution.backend->teardown();
}

void BackendSelector::invalidate() {
    // The tracker is shared with the Gemma backends and outlives them, so dropping the slots alone
    // would leave the cooldown running.
    config_.gemmaCrashLoop->reset();
    dropCached();
    dropAnchor();
}

// Both callers hold mutex_, so neither the factory nor the providers that make() reads may call
// back into an operation that locks it; that would deadlock.
std::shared_ptr<SmoothingBackend> BackendSelector::build(const SmoothingBackendKind& kind) {
    if (config_.backendFactory)
        return config_.backendFactory(kind);
    return make(kind);
}

std::shared_ptr<SmoothingBackend> BackendSelector::make(const SmoothingBackendKind& kind) {
    // What is taken from this snapshot, such as the memory priority and the endpoint, stays fixed
    // for the backend's life; only the prompts follow later changes.
    const Layer3Settings settings = config_.settings();
    switch (kind.kindCase()) {
    case SmoothingBackendKind::Case::appleFM:
        return std::make_shared<FoundationModelBackend>();
    case SmoothingBackendKind::Case::llamaCppQwen34B: {
        const QString model = LlamaCppBackend::modelPath(config_.modelsDir);
        return std::make_shared<LlamaCppBackend>(LlamaCppBackend::Config{
            .modelPath = model,
            .prompts = makePromptBuilders(kind),
            .sampling = LlamaContext::Sampling::qwen3Smoothing(config_.ramProbe->physicalMemoryBytes()),
            .prioritizeMemoryResidency =
                LlamaMemoryPriority::shouldEnable(settings.prioritizeSmoothingMemory, model),
            .promptStateDir = config_.promptStateDir,
            .memory = config_.memory,
            .loadStatus = config_.qwenLoadStatus,
        });
    }
    case SmoothingBackendKind::Case::llamaCppGemma4_26B_A4B: {
        const std::optional<QString> helper =
            config_.helperExecutable ? config_.helperExecutable() : std::nullopt;
        if (!helper) {
            Layer3Log::postLine(AppLog::Category::postprocess, AppLog::Level::error,
                                "llama-server helper not found — Slot 3 unavailable");
            return std::make_shared<MissingHelperBackend>();
        }
        const QString model = LlamaServerBackend::modelPath(config_.modelsDir);
        // The crash-loop tracker is shared, so crashes still count after a rebuild, while each
        // backend gets a helper process object of its own.
        return std::make_shared<LlamaServerBackend>(LlamaServerBackend::Config{
            .process = LlamaServerProcess::Config::slot3Default(
                *helper, model, LlamaMemoryPriority::shouldEnable(settings.prioritizeSmoothingMemory, model),
                90),
            .prompts = makePromptBuilders(kind),
            .requestTimeout = 20,
            .crashLoop = config_.gemmaCrashLoop,
            .helper = std::make_shared<LlamaServerProcess>(config_.helperMemoryProbe),
        });
    }
    case SmoothingBackendKind::Case::remote: {
        // Copied so that the lambda does not capture the selector and can outlive it.
        auto keyProvider = config_.remoteAPIKey;
        // resolve() checked the endpoint on an earlier snapshot; if it has been removed since, or
        // make() was called directly, the placeholder steps in.
        return std::make_shared<RemoteSmoothingBackend>(RemoteSmoothingBackend::Config{
            .endpoint = settings.smoothingRemote.endpoint.value_or(placeholderEndpoint()),
            .model = kind.model(),
            .prompts = makePromptBuilders(kind),
            .apiKeyProvider = [keyProvider]() -> std::optional<QString> {
                return keyProvider ? keyProvider() : std::nullopt;
            },
            .timeoutSeconds = 8,
        });
    }
    }
    return std::make_shared<MissingHelperBackend>();
}

SystemPromptBuilders BackendSelector::makePromptBuilders(const SmoothingBackendKind& kind) {
    // The lexicon is capped by the kind the builder serves, not by the choice:
    // Qwen as the stand-in of `auto` or as the anchor gets no more terms than
    // its context takes.
    const std::optional<int> cap = kind.smoothingCapabilityLimits().maxLexiconTerms;
    // Captures copies of the providers and not the selector, so a builder does not depend on the
    // selector's lifetime.
    auto request = [kind, cap, settings = config_.settings, lexicon = config_.activeLexicon,
                    activations = config_.activationState] {
        const Layer3Settings s = settings();
        SmoothingPrompts::Request r{.style = s.effectivePromptStyle(kind),
                                    .tone = s.toneStyle,
                                    .domain = s.domainPreset,
                                    .emoji = s.emojiStrategy};
        std::vector<LexiconTerm> terms = lexicon ? lexicon() : std::vector<LexiconTerm>{};
        // Keeps the front of the list: with a cap of 50 and 80 terms, the first 50 stay, so the
        // lexicon's order decides. A negative cap counts as 0, and no cap keeps everything. The
        // size check matters because resize would pad a shorter list with empty terms.
        if (cap && terms.size() > static_cast<std::size_t>(std::max(*cap, 0)))
            terms.resize(static_cast<std::size_t>(std::max(*cap, 0)));
        // Pronunciations and protected terms are drawn from the shortened list, so neither can
        // name a term the lexicon part lacks.
        for (const LexiconTerm& t : terms) {
            r.lexicon.push_back(t.term);
            if (!t.ipa.isEmpty())
                r.pronunciations.push_back({.term = t.term, .ipa = t.ipa});
            if (t.isProtected)
                r.protectedTerms.push_back(t.term);
        }
        r.activationState = activations ? activations() : std::nullopt;
        return r;
    };
    return SystemPromptBuilders{
        .base = [request] { return SmoothingPrompts::build(request()); },
        .adaptive =
            [request](const Layer2Signals& signals) {
                return SmoothingPrompts::buildAdaptive(request(), signals, signals.rawText);
            },
    };
}

} // namespace wf
