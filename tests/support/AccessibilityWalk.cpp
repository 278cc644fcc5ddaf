#include "support/AccessibilityWalk.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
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
// (scroll areas, frames) are not checked. A custom widget that shows the
// pointing hand is clickable and so a control as well.
bool isControl(const QWidget* widget) {
    return (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor) ||
           qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

// A visible, enabled control: a keyboard user must be able to reach it,
// whatever focus policy it was given.
bool wantsTab(const QWidget* widget) {
    return widget->isVisibleTo(widget->window()) && widget->isVisible() && widget->isEnabled() &&
           isControl(widget);
}

bool inTabChain(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// Buttons of an exclusive group are one stop: Tab reaches the checked one and
// the arrow keys the others.
const QButtonGroup* exclusiveGroup(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    const QButtonGroup* group = button != nullptr ? button->group() : nullptr;
    return group != nullptr && group->exclusive() ? group : nullptr;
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

QStringList tabAndNameProblems(QWidget* window, ReadingOrder order) {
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
    const auto start = std::find_if(expected.begin(), expected.end(),
                                    [](const Expected& entry) { return inTabChain(entry.widget); });
    if (start == expected.end()) {
        for (const Expected& entry : expected) {
            problems << QStringLiteral("not in the Tab chain: %1").arg(entry.description);
        }
        return problems;
    }

    // From the top-left control: the round then ends where the window's
    // reading order does.
    const auto topLeft = [window](const QWidget* widget) {
        const QPoint at = widget->mapTo(window, QPoint());
        return std::pair{at.y(), at.x()};
    };
    auto first = start;
    for (auto entry = start; entry != expected.end(); ++entry) {
        if (inTabChain(entry->widget) && topLeft(entry->widget) < topLeft(first->widget)) {
            first = entry;
        }
    }
    first->widget->setFocus(Qt::TabFocusReason);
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

    // Tab goes down the window as a reader does: a control reached after
    // one that stands wholly below it in the same column sits in the chain
    // far from where it shows.
    const auto placeOf = [window](const QWidget* widget) {
        return QRect(widget->mapTo(window, QPoint()), widget->size());
    };
    for (std::size_t index = 1; order == ReadingOrder::checked && index < reached.size(); ++index) {
        const QWidget* later = reached[index];
        if (later == nullptr || !window->isAncestorOf(later)) {
            continue;
        }
        const QRect to = placeOf(later);
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            const QWidget* before = reached[earlier];
            if (before == nullptr || !window->isAncestorOf(before)) {
                continue;
            }
            const QRect from = placeOf(before);
            const bool sameColumn = from.left() < to.right() && to.left() < from.right();
            if (sameColumn && from.top() >= to.bottom()) {
                problems << QStringLiteral("Tab reaches %1 after %2 below it")
                                .arg(describe(later), describe(before));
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
        const QButtonGroup* group = exclusiveGroup(entry.widget);
        const bool groupReached =
            group != nullptr && std::ranges::any_of(group->buttons(), [&](const QAbstractButton* member) {
                return wasReached(member);
            });
        if (!inTabChain(entry.widget) && !groupReached) {
            problems << QStringLiteral("not in the Tab chain: %1").arg(entry.description);
        } else if (!wasReached(entry.widget) && !groupReached) {
            problems << QStringLiteral("not reached by Tab: %1").arg(entry.description);
        }
        if (announcedName(entry.widget).isEmpty()) {
            problems << QStringLiteral("no accessible name: %1").arg(entry.description);
        }
    }
    return problems;
}

} // namespace wf::test
