/*
 * Swaps a window's menu bar without losing the old one, by moving that bar to a hidden widget
 * first, and signals the change. An event filter adds a signal for bars that reach the window by
 * another way.
 */
#include "UI/MainWindow/MainMenuHost.h"

#include <QChildEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>

namespace wf {

MainWindowMenuHost::MainWindowMenuHost(QMainWindow& window, QObject* parent)
    : MainMenuHost(parent)
    , window_(&window)
    , keeper_(new QWidget) {
    window.installEventFilter(this);
}

// The keeper has no parent and is deleted here, along with the displaced bars it still holds.
MainWindowMenuHost::~MainWindowMenuHost() {
    if (window_) {
        window_->removeEventFilter(this);
    }
    delete keeper_;
}

QMenuBar* MainWindowMenuHost::menuBar() const {
    return window_ ? qobject_cast<QMenuBar*>(window_->menuWidget()) : nullptr;
}

void MainWindowMenuHost::setMenuBar(QMenuBar* menu) {
    if (!window_ || menuBar() == menu) {
        return;
    }
    if (QWidget* current = window_->menuWidget()) {
        // Take the current bar out of the layout first: the window would
        // delete a bar it replaces itself.
        window_->layout()->setMenuBar(nullptr);
        current->hide();
        current->setParent(keeper_);
    }
    window_->setMenuWidget(menu);
    if (menu) {
        menu->show();
    }
    Q_EMIT menuBarChanged();
}

// A swap through setMenuBar() can signal here too, before the window has finished taking the bar,
// so listeners must expect repeated and early signals.
bool MainWindowMenuHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::ChildAdded) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (qobject_cast<QMenuBar*>(child)) {
            Q_EMIT menuBarChanged();
        }
    }
    return MainMenuHost::eventFilter(watched, event);
}

} // namespace wf
