/*
 * Builds the two kinds of row in the lexicon lists and turns clicks, keys and menu choices into
 * the callbacks handed over as Actions. The rows change no library or entry themselves: switch,
 * buttons, Return and context menu all end in one of those callbacks. Texts and flags are taken
 * once in the constructor, so a changed library or entry needs a new row. The callbacks are called
 * without a check, so each one a row can reach must be set, or std::function throws.
 */
#include "UI/Lexicon/LexiconRows.h"

#include "UI/Components/ListKeyboard.h"
#include "UI/Components/Palette.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconPageTexts.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

bool isReturn(const QKeyEvent* event) {
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           event->modifiers() == Qt::NoModifier;
}

// Upper case without braces, while QUuid itself writes lower case. The object names of rows and
// switches are built from this form, so a lookup by name has to use it too.
QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// ---- library row ----

LexiconLibraryRow::LexiconLibraryRow(const LexiconLibrary& library, bool switchUsable, Actions actions,
                                     QWidget* parent)
    : LexiconCard(parent)
    , builtIn_(library.isBuiltIn())
    , actions_(std::move(actions)) {
    setObjectName(QStringLiteral("libraryRow-") + idText(library.id));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    switch_ = LexiconControls::rowSwitch(library.isEnabled, library.name, this);
    switch_->setObjectName(QStringLiteral("librarySwitch-") + idText(library.id));
    // An unusable switch still shows the library's state but takes no input; the tooltip below
    // depends on the same flag.
    switch_->setEnabled(switchUsable);
    switch_->setToolTip(LexiconPageTexts::switchTooltip(switchUsable));
    // Connected after the switch has been created with its state, so building a row for an enabled
    // library does not call setEnabled.
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) { actions_.setEnabled(on); });
    row->addWidget(switch_);

    auto* info = new QVBoxLayout;
    info->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    // A long name is shortened at its end rather than widening the page.
    auto* name = new ElidedLabel(library.name, Qt::ElideRight, this);
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setObjectName(QStringLiteral("libraryName"));
    titleRow->addWidget(name);
    titleRow->addWidget(new EngineBadge(LexiconPageTexts::kindBadge(library),
                                        builtIn_ ? ControlColors::secondary : ControlColors::accent, this));
    titleRow->addStretch(1);
    info->addLayout(titleRow);
    auto* counters = new QHBoxLayout;
    counters->setSpacing(0);
    QLabel* count = LexiconControls::plainLabel(LexiconPageTexts::entryCounter(library), this, 0.85);
    count->setForegroundRole(QPalette::PlaceholderText);
    counters->addWidget(count);
    // The separator belongs to the second counter: without a disabled count neither label is made,
    // and no dot is left hanging after the entry count.
    if (const auto disabled = LexiconPageTexts::disabledCounter(library)) {
        QLabel* separator = LexiconControls::plainLabel(QStringLiteral(" · "), this, 0.85);
        separator->setForegroundRole(QPalette::PlaceholderText);
        counters->addWidget(separator);
        QLabel* off = LexiconControls::plainLabel(*disabled, this, 0.85);
        off->setStyleSheet(QStringLiteral("color: #e07000;"));
        counters->addWidget(off);
    }
    counters->addStretch(1);
    info->addLayout(counters);
    // The stretch factor gives spare width to the text column, which keeps the buttons at the
    // right edge.
    row->addLayout(info, 1);

    // For a built-in library delete_ stays null, so users of deleteButton() must check it.
    if (!builtIn_) {
        delete_ = LexiconControls::symbolButton(QStringLiteral("trash"), QStringLiteral("Wörterbuch löschen"),
                                                this);
        connect(delete_, &QToolButton::clicked, this, [this] { actions_.remove(); });
        row->addWidget(delete_);
    }
    open_ =
        LexiconControls::symbolButton(QStringLiteral("chevron.right"), QStringLiteral("Detail öffnen"), this);
    connect(open_, &QToolButton::clicked, this, [this] { actions_.open(); });
    row->addWidget(open_);
    // One stop of the list (Return opens it); the switch and the buttons are reached inside it.
    // Named only once it is a list item: a name or description given before
    // would make (and announce) its interface as a plain frame, and a
    // listening screen reader keeps that.
    ListKeyboard::makeRow(this, library.name);
    setAccessibleDescription(LexiconPageTexts::entryCounter(library));
}

// An ignored press would travel on to the parent, and the release would follow it there. Accepting
// it here makes the row receive the matching release, which is what opens the library.
void LexiconLibraryRow::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void LexiconLibraryRow::mouseReleaseEvent(QMouseEvent* event) {
    // Opens on release and only inside the row, so dragging off cancels the click. In a row 300
    // wide and 60 high, a release at (310, 20) is outside and goes to the base class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        actions_.open();
        return;
    }
    LexiconCard::mouseReleaseEvent(event);
}

void LexiconLibraryRow::keyPressEvent(QKeyEvent* event) {
    if (isReturn(event)) {
        actions_.open();
        return;
    }
    // The key press carries no pointer position, hence the null.
    if (LexiconControls::isContextMenuKey(event)) {
        showMenu(nullptr);
        return;
    }
    LexiconCard::keyPressEvent(event);
}

void LexiconLibraryRow::contextMenuEvent(QContextMenuEvent* event) {
    // A local copy, because showMenu takes a pointer and null has its own meaning there. The
    // pointer is good only for the duration of the call. A request that did not come from the
    // mouse passes null, so the menu is not tied to the event's position.
    const QPoint at = event->globalPos();
    showMenu(event->reason() == QContextMenuEvent::Mouse ? &at : nullptr);
}

// Opens the menu with rename and delete; a null globalPos means that the request came without a
// mouse position. While the previous menu is still visible, a further request does nothing. menu_
// is a QPointer and turns null by itself when the menu is destroyed, so the visibility test never
// reads a deleted menu.
void LexiconLibraryRow::showMenu(const QPoint* globalPos) {
    // A built-in library has no items, so no menu opens.
    if (builtIn_ || (menu_ && menu_->isVisible())) {
        return;
    }
    // Each opening builds a new menu. As a child of the row it is destroyed with the row at the
    // latest.
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("libraryRowMenu"));
    {
        // The row is also the context object of the connection, so the lambda is not called once
        // the row is gone.
        menu_->addAction(SymbolIcons::icon(QStringLiteral("pencil")), QStringLiteral("Umbenennen…"), this,
                         [this] { actions_.rename(); });
        menu_->addAction(SymbolIcons::icon(QStringLiteral("trash")), QStringLiteral("Löschen"), this,
                         [this] { actions_.remove(); });
    }
    LexiconControls::popUp(menu_, this, globalPos);
}

// ---- entry row ----

LexiconEntryRow::LexiconEntryRow(const LexiconEntry& entry, bool readOnly, Actions actions, QWidget* parent)
    : QFrame(parent)
    , readOnly_(readOnly)
    , enabled_(entry.isEnabled)
    , actions_(std::move(actions)) {
    setObjectName(QStringLiteral("entryRow-") + idText(entry.id));
    setFocusPolicy(Qt::StrongFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(16);
    // A read-only row gets no switch here and no buttons further down. The three pointers stay
    // null, and the getters return null for it.
    if (!readOnly_) {
        switch_ = LexiconControls::rowSwitch(entry.isEnabled, entry.term, this);
        // Named per entry, so the focus comes back to it after the page redraws.
        switch_->setObjectName(QStringLiteral("entrySwitch-") + idText(entry.id));
        switch_->setToolTip(LexiconPageTexts::entrySwitchTooltip(entry.isEnabled));
        connect(switch_, &QCheckBox::toggled, this, [this](bool on) { actions_.setEnabled(on); });
        row->addWidget(switch_);
    }

    // The texts sit in a widget of their own so that the dimming of a disabled entry covers them
    // alone; the switch and the buttons beside it keep full opacity.
    auto* columnHost = new QWidget(this);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    QLabel* term = LexiconControls::plainLabel(entry.term, columnHost);
    term->setObjectName(QStringLiteral("entryTerm"));
    // Long terms and alias lists wrap in a narrow window.
    term->setWordWrap(true);
    titleRow->addWidget(term);
    if (entry.isProtected) {
        auto* badge = new EngineBadge(QStringLiteral("geschützt"), Palette::green, columnHost);
        badge->setToolTip(QStringLiteral("LLM-Glättung formuliert diesen Begriff nicht um."));
        titleRow->addWidget(badge);
    }
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    QLabel* sounds = LexiconControls::plainLabel(LexiconPageTexts::soundsLikeLine(entry), columnHost, 0.85);
    sounds->setObjectName(QStringLiteral("entrySoundsLike"));
    sounds->setWordWrap(true);
    sounds->setForegroundRole(QPalette::PlaceholderText);
    // An entry without aliases shows its line fainter. The label draws with the PlaceholderText
    // role, so changing that colour in the label's own palette is enough and leaves the other
    // labels alone.
    if (!LexiconPageTexts::hasSoundsLike(entry)) {
        QPalette faint = sounds->palette();
        QColor tertiary = faint.color(QPalette::PlaceholderText);
        // Sets the alpha rather than scaling it: whatever the theme's value was, the result is
        // 0.6, or 153 of 255.
        tertiary.setAlphaF(0.6F);
        faint.setColor(QPalette::PlaceholderText, tertiary);
        sounds->setPalette(faint);
    }
    column->addWidget(sounds);
    if (const auto ipa = LexiconPageTexts::ipaLine(entry)) {
        QLabel* ipaLabel = LexiconControls::plainLabel(*ipa, columnHost, 0.85);
        ipaLabel->setObjectName(QStringLiteral("entryIPA"));
        // The system's fixed font brings its own size. Taking over the label's size keeps this
        // line as small as the aliases above it.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(ipaLabel->font().pointSizeF());
        ipaLabel->setFont(mono);
        ipaLabel->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(ipaLabel);
    }
    if (!entry.isEnabled) {
        auto* dim = new QGraphicsOpacityEffect(columnHost);
        dim->setOpacity(0.45);
        // The widget takes ownership of the effect. An enabled entry gets none and is painted
        // directly.
        columnHost->setGraphicsEffect(dim);
    }
    row->addWidget(columnHost, 1);

    if (!readOnly_) {
        edit_ = LexiconControls::symbolButton(QStringLiteral("pencil"), QStringLiteral("Bearbeiten"), this);
        connect(edit_, &QToolButton::clicked, this, [this] { actions_.edit(); });
        row->addWidget(edit_);
        delete_ = LexiconControls::symbolButton(QStringLiteral("trash"), QStringLiteral("Löschen"), this);
        connect(delete_, &QToolButton::clicked, this, [this] { actions_.remove(); });
        row->addWidget(delete_);
    }
    // One stop of the list (Return edits it); the switch and the buttons are reached inside it.
    // Named once it is a list item (see the library row).
    ListKeyboard::makeRow(this, entry.term);
    setAccessibleDescription(LexiconPageTexts::soundsLikeLine(entry));
}

// Edits on a left double-click. A read-only row, or another button, falls through to the frame's
// default handling.
void LexiconEntryRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!readOnly_ && event->button() == Qt::LeftButton) {
        actions_.edit();
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void LexiconEntryRow::keyPressEvent(QKeyEvent* event) {
    if (isReturn(event)) {
        if (!readOnly_) {
            actions_.edit();
        }
        // Return counts as handled for a read-only row as well, so it does nothing there and does
        // not travel on to the parent.
        return;
    }
    if (LexiconControls::isContextMenuKey(event)) {
        showMenu(nullptr);
        return;
    }
    QFrame::keyPressEvent(event);
}

void LexiconEntryRow::contextMenuEvent(QContextMenuEvent* event) {
    const QPoint at = event->globalPos();
    showMenu(event->reason() == QContextMenuEvent::Mouse ? &at : nullptr);
}

// Works like the library row's menu: nothing for a read-only row, nothing while a menu is already
// visible, and null for a request without a mouse position.
void LexiconEntryRow::showMenu(const QPoint* globalPos) {
    if (readOnly_ || (menu_ && menu_->isVisible())) {
        return;
    }
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("entryRowMenu"));
    {
        // Symbol, title and action all use this one value, so they agree: with on true the item
        // calls setEnabled(false). enabled_ itself is not updated afterwards; it keeps the state
        // the row was built with.
        const bool on = enabled_;
        menu_->addAction(SymbolIcons::icon(LexiconPageTexts::toggleMenuSymbol(on)),
                         LexiconPageTexts::toggleMenuTitle(on), this,
                         [this, on] { actions_.setEnabled(!on); });
        menu_->addAction(SymbolIcons::icon(QStringLiteral("pencil")), QStringLiteral("Bearbeiten"), this,
                         [this] { actions_.edit(); });
        menu_->addAction(SymbolIcons::icon(QStringLiteral("trash")), QStringLiteral("Löschen"), this,
                         [this] { actions_.remove(); });
    }
    LexiconControls::popUp(menu_, this, globalPos);
}

// Draws the focus ring over the frame. QWidget's default focus handlers request a repaint when the
// focus comes or goes, so the row need not track it.
void LexiconEntryRow::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // Half of the 2 pixel pen falls on each side of the path, so the inset of 1 keeps the ring
        // inside. In a row 300 wide the right side of the path lies at 299 and the stroke covers
        // 298 to 300.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

} // namespace wf
