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
    return widget->property("wfListRow").isValid() ||
           (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor) ||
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

// The row of a list that holds `widget` (not the row itself): its controls
// are reached inside the row, not by Tab.
const QWidget* listRowAround(const QWidget* widget) {
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (parent->property("wfListRowBody").toBool()) {
            return nullptr; // an opened row's details take Tab
        }
        if (parent->property("wfListRow").isValid()) {
            return parent;
        }
        if (parent->isWindow()) {
            break;
        }
    }
    return nullptr;
}

// Presses Tab from `first` until the focus comes back round to it or stays
// put; the stops in the order reached (a compound control counts once).
std::vector<QPointer<QWidget>> walkFrom(QWidget* first, std::size_t limit) {
    first->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    std::vector<QPointer<QWidget>> reached;
    for (std::size_t step = 0; step < limit; ++step) {
        QPointer<QWidget> focused = QApplication::focusWidget();
        if (focused == nullptr) {
            break;
        }
        QWidget* control = owner(focused);
        if (!reached.empty() && control == reached.front() && step > 0) {
            break;
        }
        if (std::find(reached.begin(), reached.end(), control) == reached.end()) {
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
    return reached;
}

void activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
}

// Roles a user operates: each must carry a name.
bool isOperableRole(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::ListItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface* node) {
    QString what = QString::number(static_cast<int>(node->role()), 16);
    if (QObject* object = node->object()) {
        what = QString::fromLatin1(object->metaObject()->className()) + QStringLiteral(" role 0x") + what;
        if (!object->objectName().isEmpty()) {
            what += QLatin1Char('#') + object->objectName();
        }
    }
    return what;
}

void collectTreeProblems(QAccessibleInterface* node, QStringList& problems, int depth) {
    if (node == nullptr || depth > 64 || node->state().invisible) {
        return;
    }
    if (isOperableRole(node->role()) && !node->state().disabled &&
        node->text(QAccessible::Name).trimmed().isEmpty()) {
        problems << QStringLiteral("no accessible name: %1").arg(describe(node));
    }
    if (node->role() == QAccessible::NoRole) {
        problems << QStringLiteral("no role: %1").arg(describe(node));
    }
    for (int index = 0; index < node->childCount(); ++index) {
        QAccessibleInterface* child = node->child(index);
        if (child != nullptr && child->parent() == nullptr) {
            problems << QStringLiteral("child without a parent: %1").arg(describe(child));
        }
        collectTreeProblems(child, problems, depth + 1);
    }
}

} // namespace

QList<QWidget*> tabStops(QWidget* window) {
    QList<QWidget*> stops;
    if (window == nullptr) {
        return stops;
    }
    activate(window);
    std::vector<QWidget*> candidates;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (inTabChain(widget) && widget->isVisible() && widget->isEnabled() && owner(widget) == widget) {
            candidates.push_back(widget);
        }
    }
    if (candidates.empty()) {
        return stops;
    }
    const auto topLeft = [window](const QWidget* widget) {
        const QPoint at = widget->mapTo(window, QPoint());
        return std::pair{at.y(), at.x()};
    };
    QWidget* first = *std::ranges::min_element(candidates, {}, topLeft);
    for (const QPointer<QWidget>& stop : walkFrom(first, candidates.size() * 2 + 8)) {
        if (stop != nullptr) {
            stops << stop.data();
        }
    }
    return stops;
}

QStringList accessibleTreeProblems(QWidget* window) {
    QStringList problems;
    if (window == nullptr || window->windowHandle() == nullptr) {
        return {QStringLiteral("no shown window")};
    }
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    if (application == nullptr || root == nullptr) {
        return {QStringLiteral("no accessible interface")};
    }
    bool listed = false;
    for (int index = 0; index < application->childCount() && !listed; ++index) {
        QAccessibleInterface* child = application->child(index);
        listed = child != nullptr && child->object() == window;
    }
    if (!listed) {
        problems << QStringLiteral("not among the application's windows: %1")
                        .arg(QString::fromLatin1(window->metaObject()->className()));
    }
    if (root->text(QAccessible::Name).trimmed().isEmpty()) {
        problems << QStringLiteral("window without a name: %1").arg(describe(root));
    }
    collectTreeProblems(root, problems, 0);
    return problems;
}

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
    activate(window);

    // Every step below lets events run, and a view may rebuild its controls
    // then: the walk only follows guarded pointers and names a control that
    // went away by what it was when the walk began.
    struct Expected {
        QPointer<QWidget> widget;
        QString description;
    };
    std::vector<Expected> expected;
    // The controls inside a list row that is the window itself (a row
    // shown on its own) are reached inside it: only their names count.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (wantsTab(widget) && owner(widget) == widget) {
            if (listRowAround(widget) == window) {
                if (announcedName(widget).isEmpty()) {
                    problems << QStringLiteral("no accessible name: %1").arg(describe(widget));
                }
                continue;
            }
            expected.push_back({widget, describe(widget)});
        }
    }
    if (expected.empty()) {
        return problems;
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
    // Twice the number of controls is enough to come round; multi-line
    // editors keep Tab for themselves only when told to, so a stuck focus ends
    // the walk.
    const std::vector<QPointer<QWidget>> reached = walkFrom(first->widget, expected.size() * 2 + 8);
    const auto wasReached = [&reached](const QWidget* widget) {
        return std::find(reached.begin(), reached.end(), widget) != reached.end();
    };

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
        // A list row's controls are reached inside the row, once Tab reached it.
        const QWidget* row = listRowAround(entry.widget);
        if (row != nullptr) {
            if (!wasReached(row)) {
                problems << QStringLiteral("its list row not reached by Tab: %1").arg(entry.description);
            }
        } else if (!inTabChain(entry.widget) && !groupReached) {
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
