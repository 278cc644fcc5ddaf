#pragma once

#include "Dictation/RecordingOverlayDisplaying.h"
#include "Settings/Domains/WaveformPosition.h"
#include "UI/Overlay/OverlayPanel.h"
#include "UI/Overlay/WaveformModel.h"

#include <QElapsedTimer>

#include <chrono>
#include <deque>
#include <memory>

class QTimer;

namespace wf {

// Size and place of the pill.
namespace OverlayLayout {
// The first rule that holds: notice 300×48; live preview 520×96; partial
// text without a wait stage 520×96; caption 320×70; otherwise 180×48. A
// notice's pill grows from 300×48 as its text needs (OverlayPanel::noticeSize).
QSize currentSize(const WaveformModel& model);
// Top-left corner of a pill of `size`, centred horizontally in `available`,
// its lower edge 80 px above the bottom (or its upper edge 80 px below the
// top) of the usable area.
QPoint origin(QRect available, QSize size, WaveformPosition position);
inline constexpr int edgeDistance = 80;
} // namespace OverlayLayout

// The floating recording pill: owns its model and its window, sizes the
// window from what the model shows and places it at the configured edge.
// GUI thread only. Created once at start-up.
class RecordingOverlay final : public RecordingOverlayDisplaying {
public:
    explicit RecordingOverlay(std::unique_ptr<OverlayPanel> panel);
    // For a window that needs the model first (the widget binds to it).
    RecordingOverlay(std::unique_ptr<WaveformModel> model, std::unique_ptr<OverlayPanel> panel);
    ~RecordingOverlay() override;

    void show(const std::optional<QString>& caption, bool livePreview) override;
    void setWaiting(const std::optional<PillWaitMode>& mode) override;
    void showNotice(const QString& text) override;
    // Hides the pill or the dictation's notice; a standing notice, else the
    // next passing notice, comes up in its place. A passing notice on
    // screen stays.
    void hide() override;
    void push(float level) override;

    // The live partial transcript; an empty text clears it.
    void setPartial(const std::optional<QString>& text);

    // A notice that stays on screen until it is withdrawn (an empty text),
    // such as what the user must answer while a paste waits for a dialog: it
    // shows at once unless a dictation's pill is up that is not at its paste
    // stage, a dictation's pill takes its place while it runs, and it comes
    // back whenever the pill would go away.
    void setStandingNotice(const QString& text);
    // A notice for `duration` that comes from outside the dictations (what
    // the clipboard holds after a paste). It is on screen for its whole
    // duration: while a dictation's pill or notice or a standing notice is up
    // it waits, and one that such a pill or notice takes the place of comes
    // back for the rest of its time once that has gone. Several wait in
    // line; one whose text is on screen or in line already is not added again,
    // but has at least `duration` left.
    void showPassingNotice(const QString& text, std::chrono::milliseconds duration);

    // Read at every placement: a change shows at the next show, resize or notice.
    WaveformPosition position() const { return position_; }
    void setPosition(WaveformPosition position) { position_ = position; }
    WaveformStyle style() const { return model_->style(); }
    void setStyle(WaveformStyle style) { model_->setStyle(style); }

    const WaveformModel& model() const { return *model_; }
    OverlayPanel& panel() { return *panel_; }

private:
    // The size for what the model shows: a notice as its panel lays it out.
    QSize wantedSize() const;
    void applySizeIfNeeded();
    void applySizeAndPlace();
    void positionOnScreen();

    std::unique_ptr<WaveformModel> model_;
    std::unique_ptr<OverlayPanel> panel_;
    WaveformPosition position_ = WaveformPosition::bottom;
    // The passing notices in line, the first on screen or next.
    struct PassingNotice {
        QString text;
        std::chrono::milliseconds left;
    };
    // What the window shows.
    enum class Shown { nothing, pill, notice, standing, passing };
    // Shows the first passing notice unless something else is up; its timer
    // runs while it is on screen.
    void showPassing();
    // The passing notice on screen gives way: its time stops.
    void pausePassing();
    void passingEnded();
    // Puts `text` up as the notice (sizes and shows the window).
    void putUpNotice(const QString& text);

    QString standingNotice_;
    std::deque<PassingNotice> passing_;
    QElapsedTimer passingSince_;
    std::unique_ptr<QTimer> passingTimer_;
    Shown shown_ = Shown::nothing;
};

} // namespace wf
