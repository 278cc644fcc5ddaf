#pragma once

#include "Dictation/DictationRunFinisher.h"
#include "Dictation/FocusedFieldInspecting.h"
#include "Dictation/Layer3Smoothing.h"
#include "Dictation/RecordingOverlayDisplaying.h"
#include "Injection/PasteTargetProfile.h"
#include "Injection/TextInjecting.h"
#include "Foundation/MainThread.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <set>

class QClipboard;

namespace wf {

class ResultFallbackBus;

// The finishing steps that bring a run's text to the user, on top of the
// history steps of `DictationRunFinisher`: the phantom check, the injection
// guard, delivery (paste into the target, insertion into this application's
// own field, or the result sheet), the end of a re-transcription and the
// shadow Layer-3 run. Main thread; the paste itself runs on the injector's
// timers, the shadow smoothing on a detached background thread.
class DeliveringRunFinisher final : public DictationRunFinisher,
                                    public std::enable_shared_from_this<DeliveringRunFinisher> {
public:
    struct Delivery {
        std::shared_ptr<TextInjecting> injector;
        std::shared_ptr<FocusedFieldInspecting> focusedFieldInspector;
        QPointer<ResultFallbackBus> resultFallbackBus;
        QPointer<QClipboard> clipboard;               // the result-sheet route leaves the text there
        std::function<void()> activateApplication;    // raises the main window for the sheet
        std::function<bool()> strictInjectionMode;    // audioInject.strictInjectionMode
        // This application's window class and process; a target or focus
        // owner matching either is this application.
        std::optional<QString> ownBundleID;
        std::int64_t ownPid = 0;
        std::function<void(const PillWaitMode&)> reportStage;
        // Takes the latency after a paste; absent: the finisher records it
        // itself (`DictationRunFinisher::recordLatency`).
        std::function<void(std::optional<DictationLatencyTrace>, const QUuid&, std::optional<LatencyColdReason>,
                           const std::shared_ptr<MainThreadLagProbe>&, MonotonicInstant)>
            recordLatency;
        // The history store's `applyRetranscription(id, from:)`.
        std::function<void(const QUuid&, const std::shared_ptr<HistoryEntry>&)> applyRetranscription;
        std::function<void()> onAudioRetained;
        // The shadow run: the smoother (none: no shadow runs) and the two settings.
        std::shared_ptr<Layer3Smoothing> smoother;
        std::function<bool()> shadowEnabled;  // layer3.layer3ShadowEnabled
        std::function<int()> minTokens;       // layer3.layer3MinTokens
        std::function<LLMSmoother::RunSettings()> shadowRunSettings; // the Layer-3 settings; absent: defaults
        PasteTargetProfile::ApplicationFolderResolver applicationFolder = PasteTargetProfile::runningApplicationFolder;
        MainThread::Executor mainQueue;                    // default: the GUI thread
        std::function<MonotonicInstant()> monotonicNow;    // default: steady clock
    };

    static constexpr auto pasteHintDuration = std::chrono::seconds(20);
    static constexpr double phantomRmsLimit = -45.0;
    static constexpr double phantomVoiceRatioLimit = 0.15;
    static inline const QString phantomEngine = QStringLiteral("Apple SpeechAnalyzer");

    static std::shared_ptr<DeliveringRunFinisher> create(Collaborators collaborators, Delivery delivery);

    bool finishIfPhantom(const FinishedRun& run, const std::vector<float>& samples, bool hasActiveAudio) override;
    std::optional<QString> sanitizeForInject(const FinishedRun& run) override;
    void finishRetranscription(const FinishedRun& run, bool wasSTTFallback) override;
    void deliver(const QString& text, const FinishedRun& run, std::optional<DictationLatencyTrace>& latency,
                 std::optional<LatencyColdReason> coldReason,
                 const std::shared_ptr<MainThreadLagProbe>& lagProbe) override;
    void scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID, const QString& raw,
                                       const QString& processed) override;

    struct PasteRoute {
        int restoreWaitMs = PasteTargetProfile::normalRestoreWaitMs;
        bool viaHIDTap = false;
        bool operator==(const PasteRoute&) const = default;
    };
    PasteRoute pasteRoute(const std::optional<TargetApp>& target, const QUuid& runID);

    // Remote-desktop and virtual-machine clients: a paste may not reach them.
    static const std::set<QString>& pasteTrickyBundleIDs();
    // Their window classes on Linux (lower case, compared without case).
    static const std::set<QString>& pasteTrickyWindowClasses();
    // The reason a phantom result is suppressed with, or none.
    static std::optional<QString> phantomReason(const FinishedRun& run, bool hasActiveAudio);
    // The text with one trailing space unless it already ends in white space.
    static QString spaced(const QString& text);

private:
    DeliveringRunFinisher(Collaborators collaborators, Delivery delivery);

    bool isOwnApp(const std::optional<QString>& bundleID, std::optional<std::int64_t> pid) const;
    void deliverToOwnApp(const QString& text, const QString& sanitized, const QUuid& runID,
                         std::optional<DictationLatencyTrace>& latency, std::optional<LatencyColdReason> coldReason,
                         const std::shared_ptr<MainThreadLagProbe>& lagProbe);
    void pasteIntoTarget(const QString& text, const FinishedRun& run, std::optional<DictationLatencyTrace>& latency,
                         std::optional<LatencyColdReason> coldReason,
                         const std::shared_ptr<MainThreadLagProbe>& lagProbe);
    void presentOwnAppResultSheet(const QString& text);
    void showPasteTrickyHint(const std::optional<TargetApp>& target);
    void applyShadowOutcome(const std::optional<LLMSmootherResult>& result, const QUuid& runID, std::int64_t tokenCount,
                            std::int64_t minTokens);
    void mark(std::optional<DictationLatencyTrace>& latency, DictationLatencyTrace::Phase phase) const;
    void latencyAfterPaste(std::optional<DictationLatencyTrace> trace, const QUuid& runID,
                           std::optional<LatencyColdReason> coldReason,
                           const std::shared_ptr<MainThreadLagProbe>& lagProbe, MonotonicInstant pastedAt);

    Delivery d_;
};

} // namespace wf
