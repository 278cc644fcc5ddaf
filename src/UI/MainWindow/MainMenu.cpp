/*
 * Builds the menu bar from a table of callbacks, puts it on a host and keeps it there. The guard's
 * triggers all end in one check that compares the host's current bar with the guarded one, puts
 * the latter back if they differ and has the model count the repair. The bar is protected against
 * deferred deletion from the guard's construction on, but the triggers work only after start().
 */
#include "UI/MainWindow/MainMenu.h"

#include "UI/MainWindow/MainMenuGuardModel.h"
#include "UI/MainWindow/MainMenuHost.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <cstdio>

namespace wf {

namespace {

// The callback is copied into the connection, so the caller's action table may go away once the
// menu is built. An empty callback leaves the item visible and enabled, but choosing it does
// nothing.
QAction* addItem(QMenu* menu, const QString& title, const std::function<void()>& action,
                 const QKeySequence& key = {}) {
    QAction* item = menu->addAction(title);
    item->setShortcut(key);
    item->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(item, &QAction::triggered, menu, [action] {
        if (action) {
            action();
        }
    });
    return item;
}

// An editing command for whatever text field has the focus.
void addEditItem(QMenu* menu, const QString& title, const char* slot, const QKeySequence& key) {
    QAction* item = menu->addAction(title);
    item->setShortcut(key);
    // The focused field handles its own keys; the item's shortcut only acts
    // where no field takes the keys.
    item->setShortcutContext(Qt::WindowShortcut);
    // The command is looked up by name when the item is chosen, so a focused widget without such a
    // slot is left unchanged. Only the pointer to the name is kept: it must outlive the menu, as a
    // string literal does.
    QObject::connect(item, &QAction::triggered, menu, [slot] {
        if (QWidget* focus = QApplication::focusWidget()) {
            QMetaObject::invokeMethod(focus, slot);
        }
    });
}

// The application menu's title with its first letter as the mnemonic; an
// "&" in the name is shown as written.
QString appMenuTitle(const QString& appName) {
    // "A&B" becomes "&A&&B": A is the mnemonic and the second "&" is shown.
    return QLatin1Char('&') + QString(appName).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// F10 opens the first menu, as in the desktops' own programs; the arrow
// keys then walk the menus and Escape closes them.
void openFirstMenuOnF10(QMenuBar* bar) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F10), bar);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, bar, [bar] {
        // The titles are searched at each key press, so a menu hidden or disabled since the bar
        // was built is passed over.
        for (QAction* title : bar->actions()) {
            if (title->isVisible() && title->isEnabled() && title->menu() != nullptr) {
                bar->setActiveAction(title);
                return;
            }
        }
    });
}

} // namespace

// The bar is returned without a parent: the caller must hand it to a host, as install() does, or
// delete it.
QMenuBar* MainMenuBuilder::build(const QString& appName, const MainMenuActions& actions) {
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("wortfunkMainMenu"));
    bar->setAccessibleName(QStringLiteral("Hauptmenü"));

    QMenu* app = bar->addMenu(appMenuTitle(appName));
    addItem(app, QStringLiteral("Über ") + appName, actions.showAbout);
    // The flag is read once here; changing it after the build does not reach the item.
    addItem(app, QStringLiteral("Nach Updates suchen …"), actions.checkForUpdates)
        ->setEnabled(actions.canCheckForUpdates);
    app->addSeparator();
    addItem(app, QStringLiteral("Fenster ausblenden"), actions.hideApplication,
            QKeySequence(QStringLiteral("Ctrl+H")));
    app->addSeparator();
    addItem(app, QStringLiteral("Beenden"), actions.quit, QKeySequence(QStringLiteral("Ctrl+Q")));

    QMenu* edit = bar->addMenu(QStringLiteral("&Bearbeiten"));
    addEditItem(edit, QStringLiteral("Rückgängig"), "undo", QKeySequence(QStringLiteral("Ctrl+Z")));
    addEditItem(edit, QStringLiteral("Wiederherstellen"), "redo",
                QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    edit->addSeparator();
    addEditItem(edit, QStringLiteral("Ausschneiden"), "cut", QKeySequence(QStringLiteral("Ctrl+X")));
    addEditItem(edit, QStringLiteral("Kopieren"), "copy", QKeySequence(QStringLiteral("Ctrl+C")));
    addEditItem(edit, QStringLiteral("Einfügen"), "paste", QKeySequence(QStringLiteral("Ctrl+V")));
    addEditItem(edit, QStringLiteral("Alles auswählen"), "selectAll", QKeySequence(QStringLiteral("Ctrl+A")));

    if (actions.toggleSidebar || !actions.pages.empty()) {
        QMenu* view = bar->addMenu(QStringLiteral("&Ansicht"));
        if (actions.toggleSidebar) {
            addItem(view, QStringLiteral("Seitenleiste ein-/ausblenden"), actions.toggleSidebar,
                    QKeySequence(QStringLiteral("Ctrl+Alt+S")));
            if (!actions.pages.empty()) {
                view->addSeparator();
            }
        }
        int number = 0;
        for (const MainMenuPage& page : actions.pages) {
            ++number;
            // Pages 1 to 9 get Ctrl and their digit. The tenth gets an empty sequence, since "10"
            // is not a single key.
            addItem(view, page.title, page.show,
                    number <= 9 ? QKeySequence(QStringLiteral("Ctrl+%1").arg(number)) : QKeySequence());
        }
    }

    QMenu* window = bar->addMenu(QStringLiteral("&Fenster"));
    addItem(window, QStringLiteral("Minimieren"), actions.minimize, QKeySequence(QStringLiteral("Ctrl+M")));
    addItem(window, QStringLiteral("Maximieren"), actions.zoom);
    window->addSeparator();
    addItem(window, QStringLiteral("In den Vordergrund"), actions.bringToFront);

    if (actions.runLayer3Benchmark) {
        QMenu* debug = bar->addMenu(QStringLiteral("&Debug"));
        addItem(debug, QStringLiteral("Layer-3-Benchmark laufen lassen…"), actions.runLayer3Benchmark);
    }
    openFirstMenuOnF10(bar);
    return bar;
}

QMenuBar* MainMenuBuilder::install(MainMenuHost& host, const QString& appName,
                                   const MainMenuActions& actions) {
    QMenuBar* bar = build(appName, actions);
    host.setMenuBar(bar);
    return bar;
}

MainMenuGuard::MainMenuGuard(MainMenuHost& host, QMenuBar* menu, std::unique_ptr<MainMenuGuardModel> model,
                             QObject* parent)
    : QObject(parent)
    , host_(&host)
    , menu_(menu)
    , model_(model ? std::move(model) : std::make_unique<MainMenuGuardModel>()) {
    writeStandardError = [](const QByteArray& line) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    };
    if (menu_) {
        // A window that replaces its menu bar itself deletes the old one
        // later; the guarded menu must survive that to come back.
        menu_->installEventFilter(this);
    }
}

// Once the filter is gone, a deferred delete of the bar takes effect again; the guard does not
// delete the bar itself.
MainMenuGuard::~MainMenuGuard() {
    if (menu_) {
        menu_->removeEventFilter(this);
    }
}

// Swallowing the event keeps the bar alive, so deleteLater() on the guarded bar has no effect
// while the guard exists. A direct delete is not held up: menu_ then becomes null and later checks
// do nothing.
bool MainMenuGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_ && event->type() == QEvent::DeferredDelete) {
        return true;
    }
    return QObject::eventFilter(watched, event);
}

std::int64_t MainMenuGuard::reinstallCount() const {
    return model_->reinstallCount();
}

void MainMenuGuard::start() {
    if (started_ || !host_) {
        return;
    }
    started_ = true;
    connect(host_, &MainMenuHost::menuBarChanged, this, &MainMenuGuard::scheduleRestore);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                applicationActivated();
            }
        });
        const auto screensChanged = [this] { restoreIfDisplaced(); };
        connect(gui, &QGuiApplication::screenAdded, this, screensChanged);
        connect(gui, &QGuiApplication::screenRemoved, this, screensChanged);
        connect(gui, &QGuiApplication::primaryScreenChanged, this, screensChanged);
    }
    connect(model_.get(), &MainMenuGuardModel::woke, this, &MainMenuGuard::restoreIfDisplaced);
    // Following starts after the connection is made, so that no wake-up is signalled before the
    // guard listens.
    model_->followWakeUps();
}

// The check waits for the next event-loop turn because the host may signal in the middle of a
// replacement, when its current bar can still be the old one. An immediate check could then find
// nothing to repair.
void MainMenuGuard::scheduleRestore() {
    QMetaObject::invokeMethod(this, &MainMenuGuard::restoreIfDisplaced, Qt::QueuedConnection);
}

void MainMenuGuard::applicationActivated() {
    restoreIfDisplaced();
}

// Putting the bar back makes the host signal again, which queues another check. That check finds
// the guarded bar in place and returns, so the repair neither loops nor counts twice.
void MainMenuGuard::restoreIfDisplaced() {
    if (!host_ || !menu_ || host_->menuBar() == menu_) {
        return;
    }
    host_->setMenuBar(menu_);
    model_->recordRestore();
}

void MainMenuGuard::runSelfTestIfRequested() {
    if (qEnvironmentVariable("WORTFUNK_MENU_GUARD_TEST") != QLatin1String("1")) {
        return;
    }
    // The first displacement tests the queued repair and so depends on start(); the second calls
    // the activation trigger directly. Each stage begins only after the one before it has been
    // judged.
    QPointer<MainMenuGuard> self(this);
    QTimer::singleShot(std::chrono::seconds(2), this, [self] {
        if (!self || !self->host_) {
            return;
        }
        const std::int64_t before = self->reinstallCount();
        auto* foreign = new QMenuBar;
        foreign->setObjectName(QStringLiteral("Foreign-KVO"));
        foreign->addMenu(QStringLiteral("Foreign-KVO"));
        self->host_->setMenuBar(foreign);
        QTimer::singleShot(std::chrono::milliseconds(500), self, [self, before, foreign] {
            if (!self || !self->host_) {
                return;
            }
            // Exactly one repair is expected: from a count of 0 it must be 1 here, although one
            // displacement can queue several checks.
            const bool kvoOk = self->host_->menuBar() == self->menu_ && self->reinstallCount() == before + 1;
            self->emitSelfTest(QStringLiteral("kvo"), kvoOk);
            // The host keeps displaced bars, so the test disposes of its own.
            foreign->deleteLater();
            const std::int64_t beforeNotif = self->reinstallCount();
            auto* second = new QMenuBar;
            second->setObjectName(QStringLiteral("Foreign-Notif"));
            second->addMenu(QStringLiteral("Foreign-Notif"));
            self->host_->setMenuBar(second);
            // This repairs within the call, before the check queued by the displacement can run.
            self->applicationActivated();
            QTimer::singleShot(std::chrono::milliseconds(500), self, [self, beforeNotif, second] {
                if (!self || !self->host_) {
                    return;
                }
                const bool notifOk =
                    self->host_->menuBar() == self->menu_ && self->reinstallCount() >= beforeNotif + 1;
                self->emitSelfTest(QStringLiteral("notif"), notifOk);
                second->deleteLater();
            });
        });
    });
}

void MainMenuGuard::emitSelfTest(const QString& path, bool ok) {
    const QByteArray line = model_->recordSelfTest(path, ok);
    // The log already has the result; an empty writer only drops the extra output.
    if (writeStandardError) {
        writeStandardError(line);
    }
}

} // namespace wf
