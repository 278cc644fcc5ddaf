#pragma once

#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

namespace wf {

// One banner (toast) of the app-wide banner model.
struct EngineBanner {
    enum class Kind { fallback, info, error };
    struct Action {
        QString label;
        std::function<void()> perform; // runs on the main thread
    };

    QUuid id = QUuid::createUuid();
    QString message;
    Kind kind = Kind::info;
    std::optional<QString> detail;
    bool dismissOnNextSuccess = false;
    std::optional<Action> action;
};

// The banner model as the dictation side reaches it. Main thread.
class EngineFeedbackPresenting {
public:
    virtual ~EngineFeedbackPresenting() = default;
    // Makes a new banner (fresh id) the current one, replacing any other.
    virtual void show(const QString& message, EngineBanner::Kind kind, const std::optional<QString>& detail,
                      std::optional<std::chrono::milliseconds> autoDismissAfter, bool dismissOnNextSuccess,
                      std::optional<EngineBanner::Action> action) = 0;
    // Shows `banner` in place of the current one (which, raised without a
    // duration, waits to stand again); removes it after the duration, or,
    // without one, leaves it until it is closed or cleared. A banner whose id
    // stands or waits already is changed where it is.
    virtual void setBanner(const EngineBanner& banner,
                           std::optional<std::chrono::milliseconds> autoDismissAfter) = 0;
    // Removes the current banner when it is marked to go on the next success.
    virtual void notifySuccess() = 0;
    // Shows `banner`, one the user must read, without a time limit once no
    // other banner stands. Until the user closes it, a banner that takes its
    // place puts it back in line, and it stands again once that one has gone.
    virtual void showInTurn(const EngineBanner& banner) = 0;
};

class NullEngineFeedback final : public EngineFeedbackPresenting {
public:
    void show(const QString&, EngineBanner::Kind, const std::optional<QString>&,
              std::optional<std::chrono::milliseconds>, bool, std::optional<EngineBanner::Action>) override {}
    void setBanner(const EngineBanner&, std::optional<std::chrono::milliseconds>) override {}
    void notifySuccess() override {}
    void showInTurn(const EngineBanner&) override {}
};

} // namespace wf
