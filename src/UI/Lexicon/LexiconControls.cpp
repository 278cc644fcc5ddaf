/*
 * Builds the small widgets the lexicon pages are made of, and holds the helpers that redraw a list
 * without losing the keyboard focus. For a redraw, the focused widget's object name is read first,
 * the layout is cleared, new rows are added, and the focus then goes to the new widget of that
 * name. Cleared widgets live on until the event loop deletes them, so a dynamic property marks
 * them and the focus search skips them. The sheet slot and the tinted card at the end work
 * independently of this.
 */
#include "UI/Lexicon/LexiconControls.h"

#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconSearch.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace LexiconControls {

namespace {
// Shared by clearLayout, which sets it, and isRetired, which reads it; a widget that never had it
// reads as false.
constexpr const char* retiredProperty = "wfRetired";
} // namespace

QLabel* plainLabel(const QString& text, QWidget* parent, double sizeFactor, bool semibold) {
    auto* label = new QLabel(parent);
    // The format is set before the text, so the text is never tested for markup. A factor of 0.9
    // turns a 10-point label font into 9 points.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    if (sizeFactor != 1.0) {
        font.setPointSizeF(font.pointSizeF() * sizeFactor);
    }
    if (semibold) {
        font.setWeight(QFont::DemiBold);
    }
    label->setFont(font);
    return label;
}

QToolButton* symbolButton(const QString& symbol, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QCheckBox* rowSwitch(bool on, const QString& accessibleName, QWidget* parent) {
    auto* box = new QCheckBox(parent);
    // Set before the caller can connect to the box, so the initial state triggers no handler.
    box->setChecked(on);
    box->setAccessibleName(accessibleName);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

// The menu must be heap-allocated and not used after it closes, since closing deletes it. Without
// globalPos, an anchor 200 wide and 40 high opens it at (50, 20) inside the anchor.
void popUp(QMenu* menu, QWidget* anchor, const QPoint* globalPos) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint at = globalPos != nullptr
                          ? *globalPos
                          : anchor->mapToGlobal(QPoint(anchor->width() / 4, anchor->height() / 2));
    menu->popup(at);
}

bool isContextMenuKey(const QKeyEvent* event) {
    // Menu counts with any modifiers, but F10 needs exactly Shift: Ctrl+Shift+F10 is refused.
    return event->key() == Qt::Key_Menu ||
           (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Until the deferred deletion runs, the widget is still a child of its parent and
            // findChildren still returns it; the mark tells it from its replacement.
            widget->setProperty(retiredProperty, true);
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over ownership of the item, which is separate from the widget it wraps.
        delete item;
    }
}

void showAll(QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget()) {
            widget->show();
        }
    }
}

bool isRetired(const QWidget* widget) {
    // Only a row's outermost widget carries the mark, so a button inside it is recognised through
    // its parents.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->property(retiredProperty).toBool()) {
            return true;
        }
    }
    return false;
}

// The returned layout belongs to the inner content widget, so rows go there and not into the
// page's own layout. The page must not have a layout yet.
QVBoxLayout* scrollingColumn(QWidget* page, const QMargins& margins) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    // Lets the content follow the viewport's width, so the column reflows when the page is
    // resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(margins);
    column->setSpacing(24);
    return column;
}

// The caller must store the returned pointer, as the old notice may be on its way to deletion.
// Same text keeps the widget, new text swaps it, and absent text returns null. Style is not
// compared, so it matters only when a notice is created.
InlineNotice* replaceNotice(InlineNotice* current, const std::optional<QString>& text,
                            InlineNotice::Style style, QLayout* slot, QWidget* parent) {
    if (current != nullptr && (!text || current->label()->text() != *text)) {
        current->hide();
        current->deleteLater();
        current = nullptr;
    }
    if (text && current == nullptr) {
        current = new InlineNotice(style, QString(), parent);
        current->label()->setText(*text);
        current->setAccessibleName(*text);
        slot->addWidget(current);
    }
    return current;
}

QLabel* noHitsLabel(const QString& searchText, QWidget* parent) {
    QLabel* label = plainLabel(LexiconSearch::noHitsText(searchText), parent, 0.9);
    label->setObjectName(QStringLiteral("noHits"));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(0, 16, 0, 16);
    return label;
}

QString focusedName(const QWidget* list) {
    const QWidget* focused = list->focusWidget();
    return focused != nullptr && list->isAncestorOf(focused) ? focused->objectName() : QString();
}

void restoreFocus(QWidget* list, const QString& name) {
    // focusedName returns a null name when there is nothing to restore. findChildren would match
    // every child for it, and the first live one would take the focus.
    if (name.isEmpty()) {
        return;
    }
    for (QWidget* widget : list->findChildren<QWidget*>(name)) {
        if (!isRetired(widget)) {
            widget->setFocus();
            return;
        }
    }
}

} // namespace LexiconControls

void LexiconSheetSlot::present(QDialog* sheet) {
    if (sheet_) {
        // Closed while sheet_ still points to it, so current() is the old sheet for anything that
        // runs during the close.
        sheet_->close();
    }
    sheet_ = sheet;
    sheet->open();
}

void LexiconSheetSlot::accept() {
    // The QPointer turns null when the dialog is deleted, so accepting after that does nothing.
    if (sheet_) {
        sheet_->accept();
    }
}

LexiconCard::LexiconCard(QWidget* parent, double fillOpacity)
    : QFrame(parent)
    , fillOpacity_(fillOpacity) {}

void LexiconCard::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before the base class paints, because a widget may
        // have only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Tinting with the text colour at low opacity makes the card darker on a light palette and
        // lighter on a dark one.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(static_cast<float>(fillOpacity_));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(path, fill);
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawPath(path);
        }
    }
    QFrame::paintEvent(event);
}

} // namespace wf
