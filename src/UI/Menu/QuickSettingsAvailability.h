#pragma once

#include "Models/ModelInventoryReads.h"
#include "PostProcessing/Smoothing/SmoothingRemoteConfig.h"
#include "Settings/Setting.h"
#include "Transcription/STTBackendConfig.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>

namespace wf {

// Which speech engines and Layer-3 backends the quick settings may offer
// right now. GUI thread only; `changed` fires when a source may have changed.
class QuickSettingsAvailability final : public QObject {
    Q_OBJECT

public:
    // The sources whose classes live in other areas, as plain reads.
    struct Probes {
        std::function<bool()> qwenInstalled;     // the Qwen download is installed
        std::function<bool()> gemma4Installed;   // the Gemma 4 download is installed
        std::function<bool()> appleSpeechExists; // unset: the speech analyser exists
        std::function<std::optional<bool>()> appleSpeechProbedReady;
        std::function<void()> appleSpeechRefresh;
    };

    // The two stored remote endpoints whose configuration decides whether
    // the remote choices are offered.
    struct RemoteEndpoints {
        Setting<STTBackendConfig> speech;
        Setting<SmoothingRemoteConfig> smoothing;
    };

    QuickSettingsAvailability(ModelInventoryReads inventory, Probes probes, RemoteEndpoints endpoints,
                              std::uint64_t physicalMemoryBytes, QObject* parent = nullptr);

    // Probes the speech analyser again.
    void refresh();

    bool parakeetReady() const;
    bool whisperReady() const;
    // Whether the system has a speech analyser at all.
    bool appleSpeechExists() const;
    bool appleSpeechReady() const;
    bool sttRemoteConfigured() const;
    bool qwenReady() const;
    bool gemma4Ready() const;
    bool llmRemoteConfigured() const;

    std::uint64_t physicalMemoryBytes() const { return physicalMemoryBytes_; }
    // At least 16 GiB.
    static bool supportsHighQuality(std::uint64_t physicalMemoryBytes);

public Q_SLOTS:
    void notifySourcesChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    ModelInventoryReads inventory_;
    Probes probes_;
    RemoteEndpoints endpoints_;
    SettingObserver speechObserver_;
    SettingObserver smoothingObserver_;
    std::uint64_t physicalMemoryBytes_;
};

} // namespace wf
