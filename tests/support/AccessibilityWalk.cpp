#include "support/AccessibilityWalk.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

namespace wf::test {
namespace {

// Controls a user operates; plain containers that happen to take focus
// (scroll areas, frames) are not checked.
bool isControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

bool wantsTab(const QWidget* widget) {
    return widget->isVisibleTo(widget->window()) && widget->isVisible() && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && isControl(widget);
}

QString describe(const QWidget* widget) {
    QString what = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) {
        what += QLatin1Char('#') + widget->objectName();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
        button && !button->text().isEmpty()) {
        what += QStringLiteral(" \"%1\"").arg(button->text());
    }
    return what;
}

// A combo box's line edit or a spin box's editor takes the focus for its owner.
QWidget* owner(QWidget* focused) {
    for (QWidget* widget = focused; widget != nullptr; widget = widget->parentWidget()) {
        if (isControl(widget) && widget->focusProxy() == nullptr) {
            if (auto* parent = widget->parentWidget();
                parent != nullptr && (qobject_cast<QComboBox*>(parent) != nullptr ||
                                      qobject_cast<QAbstractSpinBox*>(parent) != nullptr)) {
                return parent;
            }
            return widget;
        }
    }
    return focused;
}

} // namespace

QString announcedName(QWidget* widget) {
    if (widget == nullptr) {
        return {};
    }
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QString name = face != nullptr ? face->text(QAccessible::Name).trimmed() : QString();
    if (name.isEmpty()) {
        name = widget->toolTip().trimmed();
    }
    return name;
}

QStringList tabAndNameProblems(QWidget* window) {
    QStringList problems;
    if (window == nullptr) {
        return {QStringLiteral("no window")};
    }
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();

    // Every step below lets events run, and a view may rebuild its controls
    // then: the walk only follows guarded pointers and names a control that
    // went away by what it was when the walk began.
    struct Expected {
        QPointer<QWidget> widget;
        QString description;
    };
    std::vector<Expected> expected;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (wantsTab(widget) && owner(widget) == widget) {
            expected.push_back({widget, describe(widget)});
        }
    }
    if (expected.empty()) {
        return {};
    }

    expected.front().widget->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    std::vector<QPointer<QWidget>> reached;
    const auto wasReached = [&reached](const QWidget* widget) {
        return std::find(reached.begin(), reached.end(), widget) != reached.end();
    };
    // Twice the number of controls is enough to come round; multi-line
    // editors keep Tab for themselves only when told to, so a stuck focus ends
    // the walk.
    const std::size_t limit = expected.size() * 2 + 8;
    for (std::size_t step = 0; step < limit; ++step) {
        QPointer<QWidget> focused = QApplication::focusWidget();
        if (focused == nullptr) {
            break;
        }
        QWidget* control = owner(focused);
        if (!reached.empty() && control == reached.front() && step > 0) {
            break;
        }
        if (!wasReached(control)) {
            reached.emplace_back(control);
        }
        QTest::keyClick(focused, Qt::Key_Tab);
        QApplication::processEvents();
        if (focused != nullptr && QApplication::focusWidget() == focused && step > 0) {
            // Tab stayed put (a text editor that takes tabs): move on as
            // Ctrl+Tab does.
            QTest::keyClick(focused, Qt::Key_Tab, Qt::ControlModifier);
            QApplication::processEvents();
            if (QApplication::focusWidget() == focused) {
                break;
            }
        }
    }

    for (const Expected& entry : expected) {
        if (entry.widget == nullptr) {
            problems << QStringLiteral("went away during the walk (the window was not settled): %1")
                            .arg(entry.description);
            continue;
        }
        if (!wasReached(entry.widget)) {
            problems << QStringLiteral("not reached by Tab: %1").arg(entry.description);
        }
        if (announcedName(entry.widget).isEmpty()) {
            problems << QStringLiteral("no accessible name: %1").arg(entry.description);
        }
    }
    return problems;
}

} // namespace wf::test
