#pragma once

#include "UI/MainWindow/MainMenuGuardModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMenuBar;

namespace wf {

class MainMenuHost;

// A page of the main window as the "Ansicht" menu shows it.
struct MainMenuPage {
    QString title;
    std::function<void()> show;
};

// What the main menu's items do. Editing items go to the focused text field
// and need no entry here. Without pages and a sidebar toggle: no "Ansicht"
// menu; absent `runLayer3Benchmark`: no "Debug" menu.
struct MainMenuActions {
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    // Off when no update source is set up: the item is then disabled.
    bool canCheckForUpdates = true;
    std::function<void()> hideApplication;
    std::function<void()> quit;
    std::function<void()> minimize;
    std::function<void()> zoom;
    std::function<void()> bringToFront;
    // "Ansicht": the sidebar shown or hidden, then the pages in order, with
    // Ctrl+1, Ctrl+2 … (each shows the window on its page).
    std::function<void()> toggleSidebar;
    std::vector<MainMenuPage> pages;
    std::function<void()> runLayer3Benchmark;
};

// Builds the application's German main menu: the application menu,
// "Bearbeiten", with pages or a sidebar toggle "Ansicht", "Fenster" and,
// with a benchmark action, "Debug". Every title has a mnemonic (Alt and its
// first letter: W, B, A, F, D); F10 opens the first menu.
struct MainMenuBuilder {
    static QMenuBar* build(const QString& appName, const MainMenuActions& actions);
    // Builds the menu and installs it on `host`; returns it.
    static QMenuBar* install(MainMenuHost& host, const QString& appName, const MainMenuActions& actions);
};

// Keeps the application's own menu installed: whenever another menu (or
// none) takes its place, it is put back and the repair is logged. Triggers:
// a change of the host's menu (repaired on the next event-loop turn), the
// application becoming active, a screen change and the system waking up
// (repaired at once); the count, the records and the wake-ups are its
// model's. GUI thread.
class MainMenuGuard final : public QObject {
    Q_OBJECT

public:
    // No model: one that follows no wake-ups.
    MainMenuGuard(MainMenuHost& host, QMenuBar* menu, std::unique_ptr<MainMenuGuardModel> model = nullptr,
                  QObject* parent = nullptr);
    ~MainMenuGuard() override;

    // Installs the triggers; call once.
    void start();
    // With WORTFUNK_MENU_GUARD_TEST=1: displaces the menu twice, two seconds
    // after this call and half a second apart, and reports each repair path
    // to the log and to standard error ("[SELFTEST] …"). Otherwise nothing.
    void runSelfTestIfRequested();

    std::int64_t reinstallCount() const;

    // Puts the guarded menu back when another one is installed.
    void restoreIfDisplaced();
    // The application became active (the activation trigger).
    void applicationActivated();

    // Where the self test writes its lines; default: standard error.
    std::function<void(const QByteArray&)> writeStandardError;

private:
    void scheduleRestore();
    void emitSelfTest(const QString& path, bool ok);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<MainMenuHost> host_;
    QPointer<QMenuBar> menu_;
    std::unique_ptr<MainMenuGuardModel> model_;
    bool started_ = false;
};

} // namespace wf
