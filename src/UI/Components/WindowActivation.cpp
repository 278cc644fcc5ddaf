#include "UI/Components/WindowActivation.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace wf {

namespace {

using namespace std::chrono_literals;

// How often and how long an opened window asks for activation: the window
// manager answers once the window (and its parent) are mapped.
constexpr auto kAskAgain = 40ms;
constexpr int kAsks = 125;

const QString kActivationName = QStringLiteral("wf-window-activation");

bool takesKeyboard(const QWidget* widget, const QWidget* window) {
    return widget->window() == window && widget->isVisible() && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

} // namespace

void focusFirstControl(QWidget* window) {
    if (QWidget* placed = window->focusWidget();
        placed != nullptr && placed->isVisible() && placed->isEnabled()) {
        if (QApplication::activeWindow() == window && QApplication::focusWidget() != placed) {
            placed->setFocus(Qt::ActiveWindowFocusReason);
        }
        return;
    }
    for (QWidget* widget = window->nextInFocusChain(); widget != nullptr && widget != window;
         widget = widget->nextInFocusChain()) {
        if (takesKeyboard(widget, window)) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

namespace {

// Lives as a child of the window while it asks for activation.
class Activation final : public QObject {
public:
    explicit Activation(QWidget* window)
        : QObject(window)
        , window_(window) {
        setObjectName(kActivationName);
        timer_.setInterval(kAskAgain);
        connect(&timer_, &QTimer::timeout, this, &Activation::ask);
        timer_.start();
        QTimer::singleShot(0, this, &Activation::ask);
    }

private:
    void ask() {
        if (done_) {
            return;
        }
        if (!window_->isVisible()) {
            finish();
            return;
        }
        focusFirstControl(window_);
        if (QApplication::activeWindow() == window_) {
            finish();
            return;
        }
        if (++asks_ > kAsks) {
            finish();
            return;
        }
        window_->raise();
        window_->activateWindow();
    }

    void finish() {
        done_ = true;
        timer_.stop();
        deleteLater();
    }

    QWidget* window_;
    QTimer timer_;
    int asks_ = 0;
    bool done_ = false;
};

bool isModalWindow(const QWidget* widget) {
    return widget->isWindow() && widget->windowModality() != Qt::NonModal &&
           widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
}

// The shown modal window that keeps `window` from taking input, if any: an
// application-modal one blocks every other window, a window-modal one the
// window it stands over.
QWidget* blockingModal(const QWidget* window) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == window || !modal->isVisible() || window->windowType() == Qt::Popup ||
        window->windowType() == Qt::ToolTip) {
        return nullptr;
    }
    for (const QWidget* above = window; above != nullptr; above = above->parentWidget()) {
        if (above == modal) {
            return nullptr; // a window of the modal window's own
        }
    }
    if (modal->windowModality() == Qt::ApplicationModal) {
        return modal;
    }
    for (const QWidget* parent = modal->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (parent->window() == window) {
            return modal;
        }
    }
    return nullptr;
}

class WindowGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            handBackToModal(static_cast<QWidget*>(watched));
            return false;
        }
        if (event->type() != QEvent::Show || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (!isModalWindow(widget)) {
            return false;
        }
        // Before the box's own show handler, which fixes its size.
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            fitTitle(box);
        }
        activateWhenShown(widget);
        return false;
    }

private:
    // A window a modal window blocks was activated after all: the window
    // manager's answer to a request the blocked window made earlier (a
    // window shown and activated at start, mapped after the sheet that opened
    // over it), or a click on it. The modal window asks for the keyboard back,
    // which the blocked window could do nothing with.
    static void handBackToModal(QWidget* window) {
        QWidget* modal = blockingModal(window);
        if (modal == nullptr) {
            return;
        }
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, modal, [target] {
            if (target && target->isVisible() && QApplication::activeWindow() != target) {
                activateWhenShown(target);
            }
        });
    }
};

} // namespace

void activateWhenShown(QWidget* window) {
    if (window == nullptr || !window->isWindow() ||
        window->findChild<QObject*>(kActivationName, Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    new Activation(window);
}

void fitTitle(QMessageBox* box) {
    static const char* const fittedProperty = "wfTitleFitted";
    auto* grid = box != nullptr ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
    if (grid == nullptr || box->property(fittedProperty).toBool()) {
        return;
    }
    box->setProperty(fittedProperty, true);
    QFont titleFont = box->font();
    titleFont.setBold(true);
    // Room for the title bar's icon and its three buttons beside the text.
    constexpr int kDecoration = 160;
    const int width = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + kDecoration;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void installWindowGuards(QApplication* app) {
    static const QString name = QStringLiteral("wf-window-guards");
    if (app == nullptr || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* guard = new WindowGuard(app);
    guard->setObjectName(name);
    app->installEventFilter(guard);
}

} // namespace wf
