#include "Settings/AppSettings.h"

#include "Foundation/Paths.h"
#include "Logging/AppLog.h"
#include "Net/RemoteEndpointPolicy.h"
#include "Storage/RawValueEnum.h"

#include <algorithm>
#include <array>

namespace wf {
namespace {

// User-defaults keys of the settings groups.
namespace Key {
const QString hideDockIcon = QStringLiteral("hideDockIcon");
const QString waveformPosition = QStringLiteral("waveformPosition");
const QString waveformStyle = QStringLiteral("waveformStyle");
const QString hotkeyMode = QStringLiteral("hotkeyMode");
const QString silenceRmsThreshold = QStringLiteral("silenceRmsThreshold");
const QString vadEnabled = QStringLiteral("vadEnabled");
const QString strictInjectionMode = QStringLiteral("strictInjectionMode");
const QString inputDeviceUID = QStringLiteral("inputDeviceUID");
const QString fileLoggingEnabled = QStringLiteral("fileLoggingEnabled");
const QString fileLogRetentionDays = QStringLiteral("fileLogRetentionDays");
const QString smoothingBackendChoice = QStringLiteral("smoothingBackendChoice");
const QString toneStyle = QStringLiteral("toneStyle");
const QString domainPreset = QStringLiteral("domainPreset");
const QString emojiStrategy = QStringLiteral("emojiStrategy");
const QString lastEnabledToneStyle = QStringLiteral("lastEnabledToneStyle");
const QString lastEnabledDomainPreset = QStringLiteral("lastEnabledDomainPreset");
const QString lastEnabledEmojiStrategy = QStringLiteral("lastEnabledEmojiStrategy");
const QString prioritizeSmoothingMemory = QStringLiteral("prioritizeSmoothingMemory");
const QString hasCompletedLayer3Onboarding = QStringLiteral("hasCompletedLayer3Onboarding");
const QString expertPromptStyleEnabled = QStringLiteral("expertPromptStyleEnabled");
const QString qwen3PromptStyleOverride = QStringLiteral("qwen3PromptStyleOverride");
const QString gemma4PromptStyleOverride = QStringLiteral("gemma4PromptStyleOverride");
const QString remotePromptStyleOverride = QStringLiteral("remotePromptStyleOverride");
const QString layer3MinTokens = QStringLiteral("layer3MinTokens");
const QString layer3ShadowEnabled = QStringLiteral("layer3ShadowEnabled");
const QString layer3ShadowAutoDisabledByRemote = QStringLiteral("layer3ShadowAutoDisabledByRemote");
const QString layer3AdaptiveEnabled = QStringLiteral("layer3AdaptiveEnabled");
const QString referenceDataEnabled = QStringLiteral("referenceDataEnabled");
const QString voiceCommandsEnabled = QStringLiteral("voiceCommandsEnabled.v1");
const QString egressEnabled = QStringLiteral("egressApi.enabled");
const QString egressPort = QStringLiteral("egressApi.port");
const QString egressAccessMode = QStringLiteral("egressApi.accessMode");
const QString egressAuthMode = QStringLiteral("egressApi.authMode");
const QString egressBindScope = QStringLiteral("egressApi.bindScope");
const QString egressTLSEnabled = QStringLiteral("egressApi.tlsEnabled");
const QString egressTLSRemovalInfoPending = QStringLiteral("egressApi.tlsRemovalInfoPending");
const QString livePillEnabled = QStringLiteral("liveStreaming.pillEnabled");
const QString liveEgressEnabled = QStringLiteral("liveStreaming.egressEnabled");
} // namespace Key

// ---- loading -------------------------------------------------------------

template <typename E, std::size_t N>
E enumValue(const UserDefaults& defaults, const QString& key, const std::array<E, N>& allCases, E fallback) {
    if (const auto text = defaults.stringValue(key)) {
        if (const auto value = enumFromRaw(allCases, *text)) {
            return *value;
        }
    }
    return fallback;
}

bool boolValue(const UserDefaults& defaults, const QString& key, bool fallback) {
    return defaults.boolValue(key).value_or(fallback);
}

// 3, 7, 14 or 30: the nearest, the smaller on a tie; nothing sensible (0 or
// less) gives 7.
int clampedRetentionDays(std::int64_t days) {
    if (days <= 0) {
        return 7;
    }
    constexpr std::array<std::int64_t, 4> allowed{3, 7, 14, 30};
    std::int64_t best = allowed.front();
    for (std::int64_t candidate : allowed) {
        const auto distance = [days](std::int64_t value) {
            return value > days ? value - days : days - value;
        };
        if (distance(candidate) < distance(best)) {
            best = candidate;
        }
    }
    return static_cast<int>(best);
}

Layer3Settings loadLayer3(UserDefaults& defaults, const SmoothingRemoteConfig& smoothingRemote) {
    Layer3Settings layer3;
    layer3.smoothingBackendChoice = enumValue(defaults, Key::smoothingBackendChoice,
                                              allSmoothingBackendChoices, SmoothingBackendChoice::automatic);
    layer3.smoothingRemote = smoothingRemote;
    layer3.toneStyle = enumValue(defaults, Key::toneStyle, kAllToneStyles, ToneStyle::original);
    layer3.domainPreset = enumValue(defaults, Key::domainPreset, kAllDomainPresets, DomainPreset::it);
    layer3.emojiStrategy =
        enumValue(defaults, Key::emojiStrategy, kAllEmojiStrategies, EmojiStrategy::unicode);
    layer3.layer3MinTokens = static_cast<int>(
        std::clamp<std::int64_t>(defaults.integerValue(Key::layer3MinTokens).value_or(5), 0, 100));

    // The cost guard applied to what was stored: a remote choice never runs
    // shadow, and only a remote choice keeps the guard's mark.
    const bool shadowStored = boolValue(defaults, Key::layer3ShadowEnabled, true);
    const bool autoDisabledStored = boolValue(defaults, Key::layer3ShadowAutoDisabledByRemote, false);
    if (layer3.smoothingBackendChoice == SmoothingBackendChoice::remote) {
        layer3.layer3ShadowEnabled = false;
        layer3.layer3ShadowAutoDisabledByRemote = shadowStored ? true : autoDisabledStored;
    } else {
        layer3.layer3ShadowEnabled = shadowStored;
        layer3.layer3ShadowAutoDisabledByRemote = false;
    }

    layer3.lastEnabledToneStyle =
        enumValue(defaults, Key::lastEnabledToneStyle, kAllToneStyles,
                  layer3.toneStyle == ToneStyle::original ? ToneStyle::formal : layer3.toneStyle);
    layer3.lastEnabledDomainPreset =
        enumValue(defaults, Key::lastEnabledDomainPreset, kAllDomainPresets,
                  layer3.domainPreset == DomainPreset::general ? DomainPreset::it : layer3.domainPreset);
    layer3.lastEnabledEmojiStrategy = enumValue(
        defaults, Key::lastEnabledEmojiStrategy, kAllEmojiStrategies,
        layer3.emojiStrategy == EmojiStrategy::disabled ? EmojiStrategy::unicode : layer3.emojiStrategy);
    layer3.prioritizeSmoothingMemory = boolValue(defaults, Key::prioritizeSmoothingMemory, false);

    // An installation that already had a Layer-3 choice counts as onboarded.
    if (const auto done = defaults.boolValue(Key::hasCompletedLayer3Onboarding)) {
        layer3.hasCompletedLayer3Onboarding = *done;
    } else {
        layer3.hasCompletedLayer3Onboarding = defaults.contains(Key::smoothingBackendChoice);
    }

    layer3.expertPromptStyleEnabled = boolValue(defaults, Key::expertPromptStyleEnabled, false);
    layer3.qwen3PromptStyleOverride = enumValue(defaults, Key::qwen3PromptStyleOverride,
                                                allSmoothingPromptStyles, SmoothingPromptStyle::structured);
    layer3.gemma4PromptStyleOverride = enumValue(defaults, Key::gemma4PromptStyleOverride,
                                                 allSmoothingPromptStyles, SmoothingPromptStyle::structured);
    layer3.remotePromptStyleOverride = enumValue(defaults, Key::remotePromptStyleOverride,
                                                 allSmoothingPromptStyles, SmoothingPromptStyle::structured);
    layer3.layer3AdaptiveEnabled = boolValue(defaults, Key::layer3AdaptiveEnabled, true);
    return layer3;
}

EgressAPISettings loadEgressAPI(UserDefaults& defaults) {
    EgressAPISettings egress;
    const std::int64_t port = defaults.integerValue(Key::egressPort).value_or(8765);
    egress.port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(port, 1024, 65535));

    const bool accessModeStored = defaults.contains(Key::egressAccessMode);
    if (const auto text = defaults.stringValue(Key::egressAccessMode);
        text && egressAccessModeFromRaw(*text).has_value()) {
        egress.accessMode = *egressAccessModeFromRaw(*text);
    } else {
        egress.accessMode = defaults.stringValue(Key::egressBindScope) == QStringLiteral("lan")
                                ? EgressAccessMode::lanPlaintext
                                : EgressAccessMode::loopback;
    }
    egress.authMode = enumValue(defaults, Key::egressAuthMode, kAllEgressAuthenticationModes,
                                EgressAuthenticationMode::bearerToken);

    if (!accessModeStored) {
        defaults.setString(Key::egressAccessMode, rawValue(egress.accessMode));
        defaults.setString(Key::egressAuthMode, rawValue(egress.authMode));
        if (defaults.boolValue(Key::egressTLSEnabled) == true) {
            defaults.setBool(Key::egressTLSRemovalInfoPending, true);
        }
    }
    egress.enabled = boolValue(defaults, Key::egressEnabled, false);
    return egress;
}

// ---- persistence -----------------------------------------------------------

QString text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A "settings" line in the system log (default type).
void systemLine(const QString& message) {
    AppLog::systemLog(AppLog::Category::settings, AppLog::Level::notice, message);
}

// The system-log line and the same text as a "settings" record of the log file.
void lineAndRecord(const QString& message, const LogMeta& meta = {}) {
    systemLine(message);
    AppLog::fileSink::settings(message, meta);
}

void changeEvent(AppLog::Category category, const QString& message, const LogMeta& meta) {
    AppLog::emit(category, AppLog::Level::notice, message, QStringLiteral("settings.change"), meta);
}

QString modelForLog(const QString& model) {
    qsizetype begin = 0;
    qsizetype end = model.size();
    const auto horizontalBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && horizontalBlank(model[begin])) {
        ++begin;
    }
    while (end > begin && horizontalBlank(model[end - 1])) {
        --end;
    }
    return begin == end ? QStringLiteral("<unset>") : model;
}

QString deviceForLog(const std::optional<QString>& uid) {
    return uid.value_or(QStringLiteral("<system-default>"));
}

} // namespace

AppSettings::Groups AppSettings::load(UserDefaults& defaults, const HotkeyConfigStore& hotkeyStore,
                                      const STTBackendStore& sttBackendStore,
                                      const SmoothingRemoteStore& smoothingRemoteStore) {
    Groups groups;
    groups.audioInject.silenceRmsThreshold = defaults.doubleValue(Key::silenceRmsThreshold).value_or(0.005);
    const std::int64_t retentionDays = defaults.integerValue(Key::fileLogRetentionDays).value_or(7);
    groups.audioInject.inputDeviceUID = defaults.stringValue(Key::inputDeviceUID);
    if (groups.audioInject.inputDeviceUID && groups.audioInject.inputDeviceUID->isEmpty()) {
        groups.audioInject.inputDeviceUID.reset();
    }

    const SmoothingRemoteConfig smoothingRemote = smoothingRemoteStore.load();
    groups.layer3 = loadLayer3(defaults, smoothingRemote);
    groups.egressApi = loadEgressAPI(defaults);

    groups.ui.hideDockIcon = boolValue(defaults, Key::hideDockIcon, false);
    groups.ui.waveformPosition =
        enumValue(defaults, Key::waveformPosition, kAllWaveformPositions, WaveformPosition::bottom);
    groups.ui.waveformStyle =
        enumValue(defaults, Key::waveformStyle, kAllWaveformStyles, WaveformStyle::bars);

    groups.hotkey.config = hotkeyStore.load();
    groups.hotkey.mode = enumValue(defaults, Key::hotkeyMode, kAllHotkeyModes, HotkeyMode::hold);
    groups.audioInject.vadEnabled = boolValue(defaults, Key::vadEnabled, false);
    groups.audioInject.strictInjectionMode = boolValue(defaults, Key::strictInjectionMode, false);
    groups.logging.fileLoggingEnabled =
        boolValue(defaults, Key::fileLoggingEnabled, defaultFileLoggingEnabled);
    groups.logging.fileLogRetentionDays = clampedRetentionDays(retentionDays);

    groups.stt.backend = sttBackendStore.load();

    groups.layer2.voiceCommandsEnabled = boolValue(defaults, Key::voiceCommandsEnabled, true);
    groups.layer2.referenceDataEnabled = boolValue(defaults, Key::referenceDataEnabled, true);
    groups.liveStreaming.pillEnabled = boolValue(defaults, Key::livePillEnabled, false);
    groups.liveStreaming.egressEnabled = boolValue(defaults, Key::liveEgressEnabled, false);
    return groups;
}

std::unique_ptr<AppSettings>
AppSettings::loadOrSeed(UserDefaults& defaults, std::unique_ptr<HotkeyConfigStore> hotkeyStore,
                        std::unique_ptr<STTBackendStore> sttBackendStore,
                        std::unique_ptr<SmoothingRemoteStore> smoothingRemoteStore) {
    if (!hotkeyStore) {
        hotkeyStore = std::make_unique<HotkeyConfigStore>(Paths::hotkeyConfigJSON(), defaults);
    }
    if (!sttBackendStore) {
        sttBackendStore = std::make_unique<STTBackendStore>(Paths::sttBackendJSON());
    }
    if (!smoothingRemoteStore) {
        smoothingRemoteStore = std::make_unique<SmoothingRemoteStore>(Paths::smoothingRemoteJSON());
    }
    Groups groups = load(defaults, *hotkeyStore, *sttBackendStore, *smoothingRemoteStore);
    return std::unique_ptr<AppSettings>(new AppSettings(defaults, std::move(hotkeyStore),
                                                        std::move(sttBackendStore),
                                                        std::move(smoothingRemoteStore), std::move(groups)));
}

AppSettings::AppSettings(UserDefaults& defaults, std::unique_ptr<HotkeyConfigStore> hotkeyStore,
                         std::unique_ptr<STTBackendStore> sttBackendStore,
                         std::unique_ptr<SmoothingRemoteStore> smoothingRemoteStore, Groups groups)
    : groups_(std::move(groups))
    , defaults_(defaults)
    , hotkeyStore_(std::move(hotkeyStore))
    , sttBackendStore_(std::move(sttBackendStore))
    , smoothingRemoteStore_(std::move(smoothingRemoteStore)) {}

AppSettings::~AppSettings() = default;

bool AppSettings::consumeEgressTLSRemovalInfoPending() {
    if (defaults_.boolValue(Key::egressTLSRemovalInfoPending) != true) {
        return false;
    }
    defaults_.remove(Key::egressTLSRemovalInfoPending);
    return true;
}

// ---- assignments -------------------------------------------------------------

void AppSettings::setUi(UISettings value) {
    const UISettings old = std::exchange(groups_.ui, value);
    if (groups_.ui != old) {
        Q_EMIT uiChanged();
    }
    persistUI(old);
}

void AppSettings::setHotkey(HotkeySettings value) {
    const HotkeySettings old = std::exchange(groups_.hotkey, std::move(value));
    if (groups_.hotkey != old) {
        Q_EMIT hotkeyChanged();
    }
    persistHotkey(old);
}

void AppSettings::setAudioInject(AudioInjectSettings value) {
    const AudioInjectSettings old = std::exchange(groups_.audioInject, std::move(value));
    if (groups_.audioInject != old) {
        Q_EMIT audioInjectChanged();
    }
    persistAudioInject(old);
}

void AppSettings::setLogging(LoggingSettings value) {
    const LoggingSettings old = std::exchange(groups_.logging, value);
    if (value != old) {
        Q_EMIT loggingChanged();
    }
    persistLogging(old);
}

void AppSettings::setStt(STTSettings value) {
    const STTSettings old = std::exchange(groups_.stt, std::move(value));
    if (groups_.stt != old) {
        Q_EMIT sttChanged();
    }
    persistSTT(old);
}

void AppSettings::setLayer3(Layer3Settings value) {
    const Layer3Settings old = groups_.layer3;
    Layer3Settings guarded = std::move(value);
    if (guarded.smoothingBackendChoice != old.smoothingBackendChoice) {
        guarded.applyShadowCostGuard(old.smoothingBackendChoice, guarded.smoothingBackendChoice);
    }
    groups_.layer3 = guarded;
    if (guarded != old) {
        Q_EMIT layer3Changed();
    }
    persistLayer3(old);
}

void AppSettings::setLayer2(Layer2Settings value) {
    const Layer2Settings old = std::exchange(groups_.layer2, value);
    if (value != old) {
        Q_EMIT layer2Changed();
    }
    persistLayer2(old);
}

void AppSettings::setEgressApi(EgressAPISettings value) {
    const EgressAPISettings old = std::exchange(groups_.egressApi, value);
    if (value != old) {
        Q_EMIT egressApiChanged();
    }
    persistEgressAPI(old);
}

void AppSettings::setLiveStreaming(LiveStreamingSettings value) {
    const LiveStreamingSettings old = std::exchange(groups_.liveStreaming, value);
    if (value != old) {
        Q_EMIT liveStreamingChanged();
    }
    persistLiveStreaming(old);
}

// ---- persistence passes --------------------------------------------------------
// Each pass compares the group as it is now with the value held before the
// assignment, row by row. Rows read the current value, so an observer that
// assigns the group again (a nested pass) never has its values overwritten
// with stale ones by the rest of the outer pass.

void AppSettings::persistUI(const UISettings& old) {
    if (groups_.ui.hideDockIcon != old.hideDockIcon) {
        defaults_.setBool(Key::hideDockIcon, groups_.ui.hideDockIcon);
        changes_.ui.hideDockIcon.notify(groups_.ui.hideDockIcon);
    }
    if (groups_.ui.waveformPosition != old.waveformPosition) {
        defaults_.setString(Key::waveformPosition, rawValue(groups_.ui.waveformPosition));
        changes_.ui.waveformPosition.notify(groups_.ui.waveformPosition);
    }
    if (groups_.ui.waveformStyle != old.waveformStyle) {
        defaults_.setString(Key::waveformStyle, rawValue(groups_.ui.waveformStyle));
        changes_.ui.waveformStyle.notify(groups_.ui.waveformStyle);
    }
}

void AppSettings::persistHotkey(const HotkeySettings& old) {
    if (groups_.hotkey.config != old.config) {
        const HotkeyConfig config = groups_.hotkey.config;
        hotkeyStore_->save(config);
        changes_.hotkey.config.notify(config);
    }
    if (groups_.hotkey.mode != old.mode) {
        const HotkeyMode mode = groups_.hotkey.mode;
        defaults_.setString(Key::hotkeyMode, rawValue(mode));
        lineAndRecord(QStringLiteral("hotkeyMode=") + rawValue(mode));
        changes_.hotkey.mode.notify(mode);
    }
}

void AppSettings::persistAudioInject(const AudioInjectSettings& old) {
    const AudioInjectSettings& now = groups_.audioInject;
    if (now.silenceRmsThreshold != old.silenceRmsThreshold) {
        defaults_.setDouble(Key::silenceRmsThreshold, now.silenceRmsThreshold);
    }
    if (now.vadEnabled != old.vadEnabled) {
        defaults_.setBool(Key::vadEnabled, now.vadEnabled);
        lineAndRecord(QStringLiteral("vadEnabled=") + text(now.vadEnabled));
    }
    if (now.strictInjectionMode != old.strictInjectionMode) {
        defaults_.setBool(Key::strictInjectionMode, now.strictInjectionMode);
    }
    if (now.inputDeviceUID != old.inputDeviceUID) {
        if (now.inputDeviceUID) {
            defaults_.setString(Key::inputDeviceUID, *now.inputDeviceUID);
        } else {
            defaults_.remove(Key::inputDeviceUID);
        }
        lineAndRecord(QStringLiteral("inputDeviceUID=") + deviceForLog(now.inputDeviceUID));
    }
}

void AppSettings::persistLogging(const LoggingSettings& old) {
    if (groups_.logging.fileLoggingEnabled != old.fileLoggingEnabled) {
        defaults_.setBool(Key::fileLoggingEnabled, groups_.logging.fileLoggingEnabled);
        lineAndRecord(QStringLiteral("fileLoggingEnabled=") + text(groups_.logging.fileLoggingEnabled));
    }
    if (groups_.logging.fileLogRetentionDays != old.fileLogRetentionDays) {
        defaults_.setInteger(Key::fileLogRetentionDays, groups_.logging.fileLogRetentionDays);
        lineAndRecord(QStringLiteral("fileLogRetentionDays=") +
                      QString::number(groups_.logging.fileLogRetentionDays));
    }
    changes_.logging.fileLogging.notify(groups_.logging.fileLoggingEnabled,
                                        groups_.logging.fileLogRetentionDays);
}

void AppSettings::persistSTT(const STTSettings& old) {
    if (groups_.stt == old) {
        return;
    }
    const STTBackendConfig backend = groups_.stt.backend;
    sttBackendStore_->save(backend);
    changeEvent(AppLog::Category::settings, QStringLiteral("sttBackend changed"),
                {
                    {QStringLiteral("key"), QStringLiteral("sttBackend")},
                    {QStringLiteral("mode"), rawValue(backend.mode)},
                    {QStringLiteral("model"), modelForLog(backend.model)},
                    {QStringLiteral("localEngineKind"), rawValue(backend.localEngine)},
                    {QStringLiteral("endpoint"), RemoteEndpointPolicy::logLabel(backend.endpoint)},
                });
    changes_.stt.backend.notify(backend);
}

void AppSettings::persistLayer3(const Layer3Settings& old) {
    const Layer3Settings& now = groups_.layer3;
    const auto enumRow = [this](const QString& key, const QString& raw, bool logged) {
        defaults_.setString(key, raw);
        if (logged) {
            systemLine(key + QLatin1Char('=') + raw);
        }
    };
    const auto boolRow = [this](const QString& key, bool value, bool logged) {
        defaults_.setBool(key, value);
        if (logged) {
            systemLine(key + QLatin1Char('=') + text(value));
        }
    };

    if (now.smoothingBackendChoice != old.smoothingBackendChoice) {
        const SmoothingBackendChoice choice = now.smoothingBackendChoice;
        defaults_.setString(Key::smoothingBackendChoice, rawValue(choice));
        lineAndRecord(QStringLiteral("smoothingBackendChoice=") + rawValue(choice));
        changes_.layer3.smoothingBackendChoice.notify(choice);
    }
    if (now.smoothingRemote != old.smoothingRemote) {
        const SmoothingRemoteConfig remote = now.smoothingRemote;
        smoothingRemoteStore_->save(remote);
        lineAndRecord(QStringLiteral("smoothingRemote model=") + remote.model,
                      {{QStringLiteral("endpoint"), RemoteEndpointPolicy::logLabel(remote.endpoint)}});
        changes_.layer3.smoothingRemote.notify(remote);
    }
    if (now.toneStyle != old.toneStyle) {
        enumRow(Key::toneStyle, rawValue(now.toneStyle), true);
    }
    if (now.domainPreset != old.domainPreset) {
        enumRow(Key::domainPreset, rawValue(now.domainPreset), true);
    }
    if (now.emojiStrategy != old.emojiStrategy) {
        enumRow(Key::emojiStrategy, rawValue(now.emojiStrategy), true);
    }
    if (now.lastEnabledToneStyle != old.lastEnabledToneStyle) {
        enumRow(Key::lastEnabledToneStyle, rawValue(now.lastEnabledToneStyle), false);
    }
    if (now.lastEnabledDomainPreset != old.lastEnabledDomainPreset) {
        enumRow(Key::lastEnabledDomainPreset, rawValue(now.lastEnabledDomainPreset), false);
    }
    if (now.lastEnabledEmojiStrategy != old.lastEnabledEmojiStrategy) {
        enumRow(Key::lastEnabledEmojiStrategy, rawValue(now.lastEnabledEmojiStrategy), false);
    }
    if (now.prioritizeSmoothingMemory != old.prioritizeSmoothingMemory) {
        const bool prioritize = now.prioritizeSmoothingMemory;
        defaults_.setBool(Key::prioritizeSmoothingMemory, prioritize);
        lineAndRecord(QStringLiteral("prioritizeSmoothingMemory=") + text(prioritize));
        changes_.layer3.prioritizeSmoothingMemory.notify(prioritize);
    }
    if (now.hasCompletedLayer3Onboarding != old.hasCompletedLayer3Onboarding) {
        boolRow(Key::hasCompletedLayer3Onboarding, now.hasCompletedLayer3Onboarding, true);
    }
    if (now.expertPromptStyleEnabled != old.expertPromptStyleEnabled) {
        boolRow(Key::expertPromptStyleEnabled, now.expertPromptStyleEnabled, true);
    }
    if (now.qwen3PromptStyleOverride != old.qwen3PromptStyleOverride) {
        enumRow(Key::qwen3PromptStyleOverride, rawValue(now.qwen3PromptStyleOverride), true);
    }
    if (now.gemma4PromptStyleOverride != old.gemma4PromptStyleOverride) {
        enumRow(Key::gemma4PromptStyleOverride, rawValue(now.gemma4PromptStyleOverride), true);
    }
    if (now.remotePromptStyleOverride != old.remotePromptStyleOverride) {
        enumRow(Key::remotePromptStyleOverride, rawValue(now.remotePromptStyleOverride), true);
    }
    if (now.layer3MinTokens != old.layer3MinTokens) {
        defaults_.setInteger(Key::layer3MinTokens, now.layer3MinTokens);
        systemLine(QStringLiteral("layer3MinTokens=") + QString::number(now.layer3MinTokens));
    }
    if (now.layer3ShadowEnabled != old.layer3ShadowEnabled) {
        boolRow(Key::layer3ShadowEnabled, now.layer3ShadowEnabled, true);
    }
    if (now.layer3ShadowAutoDisabledByRemote != old.layer3ShadowAutoDisabledByRemote) {
        boolRow(Key::layer3ShadowAutoDisabledByRemote, now.layer3ShadowAutoDisabledByRemote, true);
    }
    if (now.layer3AdaptiveEnabled != old.layer3AdaptiveEnabled) {
        boolRow(Key::layer3AdaptiveEnabled, now.layer3AdaptiveEnabled, true);
    }
}

void AppSettings::persistLayer2(const Layer2Settings& old) {
    if (groups_.layer2.referenceDataEnabled != old.referenceDataEnabled) {
        defaults_.setBool(Key::referenceDataEnabled, groups_.layer2.referenceDataEnabled);
        systemLine(QStringLiteral("referenceDataEnabled=") + text(groups_.layer2.referenceDataEnabled));
    }
    if (groups_.layer2.voiceCommandsEnabled != old.voiceCommandsEnabled) {
        defaults_.setBool(Key::voiceCommandsEnabled, groups_.layer2.voiceCommandsEnabled);
        systemLine(QStringLiteral("voiceCommandsEnabled=") + text(groups_.layer2.voiceCommandsEnabled));
    }
}

void AppSettings::persistEgressAPI(const EgressAPISettings& old) {
    const auto report = [](const QString& key, const QString& value) {
        changeEvent(AppLog::Category::egressApi, key + QStringLiteral(" changed"),
                    {{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
    };
    const EgressAPISettings& now = groups_.egressApi;
    if (now.enabled != old.enabled) {
        defaults_.setBool(Key::egressEnabled, now.enabled);
        report(Key::egressEnabled, text(now.enabled));
    }
    if (now.port != old.port) {
        defaults_.setInteger(Key::egressPort, now.port);
        report(Key::egressPort, QString::number(now.port));
    }
    if (now.accessMode != old.accessMode) {
        defaults_.setString(Key::egressAccessMode, rawValue(now.accessMode));
        report(Key::egressAccessMode, rawValue(now.accessMode));
    }
    if (now.authMode != old.authMode) {
        defaults_.setString(Key::egressAuthMode, rawValue(now.authMode));
        report(Key::egressAuthMode, rawValue(now.authMode));
    }
    if (groups_.egressApi != old) {
        const EgressAPISettings current = groups_.egressApi;
        changes_.egressApi.settings.notify(current);
    }
}

void AppSettings::persistLiveStreaming(const LiveStreamingSettings& old) {
    const LiveStreamingSettings& now = groups_.liveStreaming;
    if (now.pillEnabled != old.pillEnabled) {
        defaults_.setBool(Key::livePillEnabled, now.pillEnabled);
        systemLine(QStringLiteral("livePillEnabled=") + text(now.pillEnabled));
    }
    if (now.egressEnabled != old.egressEnabled) {
        defaults_.setBool(Key::liveEgressEnabled, now.egressEnabled);
        systemLine(QStringLiteral("liveEgressEnabled=") + text(now.egressEnabled));
    }
    if (groups_.liveStreaming != old) {
        changes_.liveStreaming.switches.notify();
    }
}

} // namespace wf
