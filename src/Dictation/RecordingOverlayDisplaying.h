#pragma once

#include <QString>
#include <optional>

namespace wf {

// The waiting stage the pill shows after a release.
struct PillWaitMode {
    enum class Kind { smoothing, helperBoot, sttWarmup, transcribing, postprocessing, injecting };
    Kind kind = Kind::transcribing;
    QString backendName; // only for `smoothing`

    static PillWaitMode smoothing(QString backendName) { return {Kind::smoothing, std::move(backendName)}; }
    static PillWaitMode helperBoot() { return {Kind::helperBoot, {}}; }
    static PillWaitMode sttWarmup() { return {Kind::sttWarmup, {}}; }
    static PillWaitMode transcribing() { return {Kind::transcribing, {}}; }
    static PillWaitMode postprocessing() { return {Kind::postprocessing, {}}; }
    static PillWaitMode injecting() { return {Kind::injecting, {}}; }

    bool operator==(const PillWaitMode&) const = default;
};

// The recording overlay (the pill) as the state machine drives it. Main thread.
class RecordingOverlayDisplaying {
public:
    virtual ~RecordingOverlayDisplaying() = default;
    // The recording view, with an optional caption and the live-preview area.
    virtual void show(const std::optional<QString>& caption, bool livePreview) = 0;
    // The waiting stage; none leaves the waiting view.
    virtual void setWaiting(const std::optional<PillWaitMode>& mode) = 0;
    virtual void push(float level) = 0;
    // Clears caption, wait mode and partial text and shows the notice.
    virtual void showNotice(const QString& text) = 0;
    virtual void hide() = 0;
};

class NullRecordingOverlay final : public RecordingOverlayDisplaying {
public:
    void show(const std::optional<QString>&, bool) override {}
    void setWaiting(const std::optional<PillWaitMode>&) override {}
    void push(float) override {}
    void showNotice(const QString&) override {}
    void hide() override {}
};

} // namespace wf
