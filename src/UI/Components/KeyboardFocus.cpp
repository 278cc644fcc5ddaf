#include "UI/Components/KeyboardFocus.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace wf {

namespace {

bool takesTab(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

void collect(QWidget* widget, std::vector<QWidget*>& out);

void collect(QLayout* layout, std::vector<QWidget*>& out) {
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem* item = layout->itemAt(index);
        if (QWidget* widget = item->widget()) {
            collect(widget, out);
        } else if (QLayout* inner = item->layout()) {
            collect(inner, out);
        }
    }
}

// A control is one stop (a combo box's inner editor goes with it); a plain
// container is entered through its layout.
void collect(QWidget* widget, std::vector<QWidget*>& out) {
    if (widget->isWindow()) {
        return;
    }
    if (takesTab(widget) && widget->focusProxy() == nullptr) {
        out.push_back(widget);
        if (widget->layout() == nullptr) {
            return;
        }
    }
    if (QLayout* layout = widget->layout()) {
        collect(layout, out);
    }
}

class ComboWheelGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (combo == nullptr) {
            return false;
        }
        if (event->type() == QEvent::Polish && combo->focusPolicy() == Qt::WheelFocus) {
            // The wheel must not hand the focus over on its way past.
            combo->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && !combo->hasFocus()) {
            // Ignored, the event goes on to the parents: the page scrolls.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void chainTabOrderInLayout(QWidget* container) {
    if (container == nullptr || container->layout() == nullptr) {
        return;
    }
    std::vector<QWidget*> order;
    collect(container->layout(), order);
    if (order.empty()) {
        return;
    }
    // The container is in the chain from its own creation on, before every
    // widget made inside it: the chain is hung from there. setTabOrder()
    // only links widgets that take the focus, so it does for a moment.
    const Qt::FocusPolicy policy = container->focusPolicy();
    const bool anchored = takesTab(container);
    if (!anchored) {
        container->setFocusPolicy(Qt::TabFocus);
    }
    QWidget* previous = container;
    for (QWidget* widget : order) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    if (!anchored) {
        container->setFocusPolicy(policy);
    }
}

void installComboWheelGuard(QApplication* app) {
    if (app == nullptr ||
        app->findChild<ComboWheelGuard*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    app->installEventFilter(new ComboWheelGuard(app));
}

} // namespace wf
