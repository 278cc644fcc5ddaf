#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace wf {

// Keeps the system from throttling the application while it waits for the
// hotkey. The process activity is begun once and held until the process ends.
//
// Linux has no application napping: a background process of the desktop
// session is scheduled like any other, so the default `begin` holds nothing.
// The guard stays so that the caller's intent is stated in one place and a
// platform that throttles can plug its call in. Main thread.
class AppNapGuard {
public:
    // What the activity asks for: a user-initiated activity that still lets
    // the machine sleep when idle, with latency-critical scheduling.
    struct ActivityOptions {
        bool userInitiatedAllowingIdleSystemSleep = true;
        bool latencyCritical = true;
    };
    using Token = std::shared_ptr<void>;
    using Begin = std::function<Token(const ActivityOptions& options, const QString& reason)>;

    static constexpr const char* reason = "Hotkey dictation must react at once";

    explicit AppNapGuard(Begin begin = defaultBegin());

    // The process-wide guard, made on first use with the default `begin`.
    static AppNapGuard& shared();
    static Begin defaultBegin();

    // Begins the activity the first time; later calls keep the running one.
    void hold();
    bool isHolding() const { return activity_ != nullptr; }

private:
    Begin begin_;
    Token activity_;
};

} // namespace wf
