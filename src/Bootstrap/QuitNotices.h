#pragma once

#include "Foundation/Paths.h"
#include "UI/Components/UnfocusedWindowRule.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace wf {

class EngineFeedback;
class QuitReportWindow;

// What a quit says, in one place: while it waits for dictations, in a window
// of the application (above the others, also with the main window hidden in
// the tray); what it left, in that window (one report: no tray notification
// beside it) and on standard error; and what was cut short or lost, again at
// the next start as a banner. Main thread.
class QuitNotices {
public:
    struct Options {
        bool windows = true;                     // false: no window (tests)
        std::function<bool()> displayLost;       // nothing can be shown any more
        QString savedFile;                       // what the next start reads; default: `defaultFile()`
        UnfocusedWindowRule unfocusedWindowRule; // asked before the window shows
    };

    // How long the window stays up for the user to read what the quit left,
    // unless "OK" ends it earlier.
    static constexpr auto readTime = std::chrono::seconds(4);
    // "quit-report.json" in the state folder.
    static QString defaultFile() { return Paths::stateDir() + QStringLiteral("/quit-report.json"); }
    // The banner's headline at the next start.
    static QString nextStartTitle();

    explicit QuitNotices(Options options);
    ~QuitNotices();
    QuitNotices(const QuitNotices&) = delete;
    QuitNotices& operator=(const QuitNotices&) = delete;

    // The quit waits for dictations: `text` says for which and how long.
    void waiting(const QString& text);
    // Nothing to tell after all (every run finished in time): the window goes.
    void nothingLeft();
    // What the quit left: shown in the window and printed. `title` is not
    // shown (the window has one headline for all reports). `nextStart`, when
    // not empty, is said again at the next start; `lost`: something is gone
    // for good.
    void tell(const QString& title, const QString& message, const QString& nextStart, bool lost);
    // After the last report: writes what the next start says, then leaves
    // the window up until it is read ("OK") or `readTime` has passed. Again
    // (a clean-up inside the clean-up) it only writes what was added.
    void conclude();
    // The window, while there is one (tests).
    const QuitReportWindow* window() const { return window_.get(); }

    // At start: what the last quit left, as a banner once no other banner
    // stands; the file goes. A file that cannot be read is moved aside.
    static void presentSaved(EngineFeedback& feedback, const QString& file = defaultFile());

private:
    bool canShow() const;
    void save();

    Options o_;
    std::unique_ptr<QuitReportWindow> window_;
    QStringList told_;      // what the window says the quit left
    QStringList nextStart_; // what the next start says
    bool lost_ = false;
    int saved_ = 0; // lines of `nextStart_` written
};

} // namespace wf
