#pragma once

#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/FocusedFieldInspecting.h"
#include "Dictation/Layer3Smoothing.h"
#include "Dictation/ResultFallbackBus.h"
#include "Dictation/RunDelivery.h"
#include "Foundation/Scheduler.h"
#include "Injection/PasteTargetProfile.h"
#include "Injection/TextInjecting.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <set>

class QClipboard;

namespace wf {

class HistoryStore;
class ResultFallbackBus;

// The finisher's delivery on the desktop: the injection guard, the paste into
// the target application (with focus drift and the hint for remote-desktop
// clients), insertion into this application's own field, the result sheet
// where no paste can reach, the text of a re-transcription, and the shadow
// Layer-3 run. GUI thread; the paste itself runs on the injector's timers,
// the shadow smoothing on a one-off queue.
class DesktopDelivery final : public RunDelivery, public std::enable_shared_from_this<DesktopDelivery> {
public:
    struct Parts {
        std::shared_ptr<TextInjecting> injector;
        std::shared_ptr<FocusedFieldInspecting> focusedFieldInspector;
        QPointer<ResultFallbackBus> resultFallbackBus;
        QPointer<QClipboard> clipboard;      // the result-sheet route leaves the text there
        QPointer<HistoryStore> historyStore; // how a paste went, the shadow run's outcome
        std::shared_ptr<EngineFeedbackPresenting> engineFeedback; // the paste hint
        std::function<bool()> strictInjectionMode;                // audioInject.strictInjectionMode
        // This application's window class and process; a target or focus
        // owner matching either is this application.
        std::optional<QString> ownBundleID;
        std::int64_t ownPid = 0;
        // The shadow run: the smoother (none: no shadow runs) and the two settings.
        std::shared_ptr<Layer3Smoothing> smoother;
        std::function<bool()> shadowEnabled;                         // layer3.layer3ShadowEnabled
        std::function<int()> minTokens;                              // layer3.layer3MinTokens
        std::function<LLMSmoother::RunSettings()> shadowRunSettings; // the Layer-3 settings; absent: defaults
        PasteTargetProfile::ApplicationFolderResolver applicationFolder =
            PasteTargetProfile::runningApplicationFolder;
        // Hops to the main thread and the clock; default: QtScheduler.
        std::shared_ptr<Scheduler> scheduler;
    };

    static constexpr auto pasteHintDuration = std::chrono::seconds(20);

    static std::shared_ptr<DesktopDelivery> create(Parts parts);

    Guarded guard(const QString& text) override;
    void deliver(const QString& text, const FinishedRun& run, Progress progress) override;
    void presentRetranscribed(const QString& text) override;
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
    // The text with one trailing space unless it already ends in white space.
    static QString spaced(const QString& text);

private:
    explicit DesktopDelivery(Parts parts);

    bool isOwnApp(const std::optional<QString>& bundleID, std::optional<std::int64_t> pid) const;
    void deliverToOwnApp(const QString& text, const QString& sanitized, const QUuid& runID,
                         Progress& progress);
    // `text` is what is pasted (with its trailing space), `spokenText` what
    // the result sheet shows when the paste cannot happen.
    void pasteIntoTarget(const QString& text, const QString& spokenText, const FinishedRun& run,
                         Progress& progress);
    void
    presentOwnAppResultSheet(const QString& text,
                             ResultFallbackPayload::Origin origin = ResultFallbackPayload::Origin::ownApp);
    // The result sheet, which opens over the main window only when the user
    // has that in front; leaves the clipboard alone.
    void presentResultSheet(const QString& text, ResultFallbackPayload::Origin origin);
    void showPasteTrickyHint(const std::optional<TargetApp>& target);
    void applyShadowOutcome(const std::optional<LLMSmootherResult>& result, const QUuid& runID,
                            std::int64_t tokenCount, std::int64_t minTokens);

    Parts p_;
};

} // namespace wf
