#pragma once

#include "Dictation/EngineFeedbackPresenting.h"
#include "Foundation/Scheduler.h"

#include <QObject>
#include <deque>
#include <memory>

namespace wf {

// The single app-wide banner model: at most one banner stands; a new one
// replaces it. A banner the user must read (showInTurn) waits in line
// behind the one standing and is never lost to a later one: the next in line
// stands once the banner before it has gone. GUI thread only. The main window
// shows the banner as a toast.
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
    void notifySuccess() override;
    void showInTurn(const EngineBanner& banner) override;
    // The action-less form the dictation side uses.
    void show(const QString& message, EngineBanner::Kind kind, const std::optional<QString>& detail,
              std::optional<std::chrono::milliseconds> autoDismissAfter, bool dismissOnNextSuccess) {
        show(message, kind, detail, autoDismissAfter, dismissOnNextSuccess, std::nullopt);
    }

    // Cancels a pending auto-dismiss and clears the banner; the next one in
    // line, if any, stands in its place.
    void dismiss();
    // Replaces the standing banner (one shown in turn goes back to the front
    // of the line); with a delay, dismisses it after that time unless another
    // banner has taken its place meanwhile.
    void setBanner(const EngineBanner& banner,
                   std::optional<std::chrono::milliseconds> autoDismissAfter) override;

    // Banners are the same when all fields are; actions compare by label.
    static bool sameBanner(const std::optional<EngineBanner>& a, const std::optional<EngineBanner>& b);

    static constexpr std::chrono::seconds fallbackAutoDismiss{12};

Q_SIGNALS:
    // The standing banner changed (appeared, was replaced or cleared).
    void bannerChanged();
    // The number of banners waiting in line changed.
    void waitingChanged();

private:
    void cancelPending();
    void store(std::optional<EngineBanner> banner);

    std::shared_ptr<Scheduler> scheduler_;
    std::optional<EngineBanner> banner_;
    std::optional<Scheduler::TimerId> autoDismissTask_;
    std::deque<EngineBanner> waiting_;
    std::optional<QUuid> standingInTurn_; // the standing banner, when it was shown in turn
};

} // namespace wf
