#pragma once

#include "Dictation/EngineFeedbackPresenting.h"
#include "Foundation/Scheduler.h"

#include <QObject>
#include <deque>
#include <memory>

namespace wf {

// The single app-wide banner model: at most one banner stands, the others
// that are still to be shown wait in one line behind it. A new banner takes
// the stand at once. A banner raised without a delay lasts until it is
// closed, withdrawn by its raiser or cleared by a success: when another takes
// its place it goes back to the front of the line and stands again once that
// one has gone. One with a delay lives for that time and is gone when
// replaced. A banner the user must read (showInTurn) joins the end of the
// line. Whatever waits is in the line, so its length is exactly how many
// banners follow the one standing. GUI thread only. The main window shows the
// banner as a toast.
class EngineFeedback final : public QObject, public EngineFeedbackPresenting {
    Q_OBJECT

public:
    // Auto-dismiss delays run on `scheduler` (by default a clock that keeps
    // counting while the machine sleeps).
    explicit EngineFeedback(std::shared_ptr<Scheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~EngineFeedback() override;

    const std::optional<EngineBanner>& banner() const { return banner_; }
    // How many banners wait in line behind the one standing.
    int waitingCount() const { return static_cast<int>(waiting_.size()); }

    void show(const QString& message, EngineBanner::Kind kind, const std::optional<QString>& detail,
              std::optional<std::chrono::milliseconds> autoDismissAfter, bool dismissOnNextSuccess,
              std::optional<EngineBanner::Action> action) override;
    // "Remote-Backend nicht erreichbar — lokal transkribiert mit <name>."; the
    // error text as detail; cleared by the next success or after 12 s.
    void showFallback(const QString& engineName, const QString& errorDescription);
    // Clears the standing banner and those in line that are flagged for it.
    void notifySuccess() override;
    void showInTurn(const EngineBanner& banner) override;
    // The action-less form the dictation side uses.
    void show(const QString& message, EngineBanner::Kind kind, const std::optional<QString>& detail,
              std::optional<std::chrono::milliseconds> autoDismissAfter, bool dismissOnNextSuccess) {
        show(message, kind, detail, autoDismissAfter, dismissOnNextSuccess, std::nullopt);
    }

    // Cancels a pending auto-dismiss and clears the banner (the user closed
    // it, or its time ran out): it is gone for good, and the next one in line,
    // if any, stands in its place.
    void dismiss();
    // Puts `banner` on the stand (see the class). A banner whose id stands or
    // waits already is changed where it is, without moving in the line.
    void setBanner(const EngineBanner& banner,
                   std::optional<std::chrono::milliseconds> autoDismissAfter) override;
    // The raiser takes its banner back (what it told of has ended): it leaves
    // the stand or the line; an unknown id changes nothing.
    void withdraw(const QUuid& id);
    // Whether the banner of `id` stands or waits in line (false once it was
    // closed, timed out, cleared or withdrawn).
    bool holds(const QUuid& id) const;

    // Banners are the same when all fields are; actions compare by label.
    static bool sameBanner(const std::optional<EngineBanner>& a, const std::optional<EngineBanner>& b);

    static constexpr std::chrono::seconds fallbackAutoDismiss{12};

Q_SIGNALS:
    // The standing banner changed (appeared, was replaced or cleared).
    void bannerChanged();
    // The number of banners waiting in line changed.
    void waitingChanged();

private:
    struct Waiting {
        EngineBanner banner;
        std::optional<std::chrono::milliseconds> autoDismissAfter;
    };
    // Puts the first in line on the stand, or clears the stand.
    void standNext();
    // Stores `banner` on the stand and starts its timer.
    void stand(const EngineBanner& banner, std::optional<std::chrono::milliseconds> autoDismissAfter);
    void cancelPending();
    void store(std::optional<EngineBanner> banner);

    std::shared_ptr<Scheduler> scheduler_;
    std::optional<EngineBanner> banner_;
    // The standing banner lasts (raised without a delay): replaced, it waits again.
    bool standingLasts_ = false;
    std::optional<Scheduler::TimerId> autoDismissTask_;
    std::deque<Waiting> waiting_;
};

} // namespace wf
