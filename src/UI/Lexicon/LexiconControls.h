#pragma once

#include "UI/Components/SharedControlWidgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>

class QMenu;
class QToolButton;
class QVBoxLayout;

namespace wf {

// Small controls shared by the lexicon pages.
namespace LexiconControls {

// A label that shows its text verbatim, never as markup.
QLabel* plainLabel(const QString& text, QWidget* parent, double sizeFactor = 1.0, bool semibold = false);
// A borderless symbol button with a tooltip, which is also its accessible name.
QToolButton* symbolButton(const QString& symbol, const QString& tooltip, QWidget* parent);
// The on/off switch of a row: a checkable control named after the row's title.
QCheckBox* rowSwitch(bool on, const QString& accessibleName, QWidget* parent);
// Opens `menu` (deleted on close) below the widget's top-left quarter, or at
// `globalPos` when given; does not block.
void popUp(QMenu* menu, QWidget* anchor, const QPoint* globalPos = nullptr);
// True for the keys that open a context menu: Menu and Shift+F10.
bool isContextMenuKey(const class QKeyEvent* event);
// Removes every item of a layout; the widgets go at the next turn of the
// event loop, so a row whose own switch started the redraw survives its signal.
void clearLayout(class QLayout* layout);
// Shows the layout's widgets at once (a layout shows new widgets of a visible
// parent only at the next turn of the event loop).
void showAll(class QLayout* layout);
// Whether the widget or one of its parents was removed by `clearLayout`.
bool isRetired(const QWidget* widget);

// A page's scrolling column, padded as the lexicon pages are.
QVBoxLayout* scrollingColumn(QWidget* page, const QMargins& margins);
// Keeps `current` while it shows `text`, else replaces it (absent text: none).
// The notice shows the text verbatim and is added to `slot`.
InlineNotice* replaceNotice(InlineNotice* current, const std::optional<QString>& text,
                            InlineNotice::Style style, QLayout* slot, QWidget* parent);
// "Keine Treffer für „…“." below a list.
QLabel* noHitsLabel(const QString& searchText, QWidget* parent);
// The object name of the focused widget inside `list`; empty when the focus is elsewhere.
QString focusedName(const QWidget* list);
// Gives the focus back to the new widget of that name after a redraw.
void restoreFocus(QWidget* list, const QString& name);

} // namespace LexiconControls

// A page's one sheet at a time: presenting another closes the one on show.
class LexiconSheetSlot {
public:
    void present(QDialog* sheet);
    // Closes the sheet on show as accepted (after a confirm).
    void accept();
    QDialog* current() const { return sheet_; }

private:
    QPointer<QDialog> sheet_;
};

// A rounded, lightly tinted card; the library rows and the statistics tiles.
class LexiconCard : public QFrame {
    Q_OBJECT

public:
    explicit LexiconCard(QWidget* parent = nullptr, double fillOpacity = 0.05);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fillOpacity_;
};

} // namespace wf
