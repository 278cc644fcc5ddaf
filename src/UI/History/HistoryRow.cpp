/*
 * Shows one history entry as a card that starts out painted and turns into real widgets on first
 * contact. The constructor lays out the painted parts and two empty slots, and makeControls later
 * swaps the drawn text for a label and the second slot for the hover buttons. Signals of the model
 * lead into the refresh methods, which serve both forms by testing which pointers are still null.
 * Pointer and focus events meet in updateHover, which settles whether the buttons are faded in.
 * Copying and deleting take their text and action from the model.
 */
#include "UI/History/HistoryRow.h"

#include "UI/Components/ListKeyboard.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryBatchColumn.h"
#include "UI/History/HistoryRowLines.h"
#include "UI/History/HistoryRowParts.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace wf {

namespace {

constexpr PaletteColor systemGreen = PaletteColor::systemColor(PaletteColor::System::green);
// Used for the measured room and for the real button layout, so that both come out equally wide.
constexpr int kHoverSpacing = 4;

// Room kept in a layout that counts like a widget: the layout puts its
// spacing around it as around the widget that takes its place later.
class KeptRoom final : public QSpacerItem {
public:
    explicit KeptRoom(QSize size)
        : QSpacerItem(size.width(), size.height(), QSizePolicy::Fixed, QSizePolicy::Fixed) {}
    // A plain QSpacerItem calls itself empty, and a box layout then leaves out the spacing beside
    // it. The columns would shift once the real widget came.
    bool isEmpty() const override { return false; }
};

// The room the three hover buttons take, read once per font from buttons
// that are never shown.
QSize hoverActionsSize(const QFont& font) {
    // Only the last font is kept, so rows that alternate between two fonts measure anew each time.
    // The statics have no lock and rely on the GUI thread.
    static QString fontKey;
    static QSize size;
    if (fontKey != font.key() || size.isEmpty()) {
        QWidget host;
        host.setFont(font);
        // The host owns the button and takes it along at the end of the block; only the size is
        // kept. One button stands for all three, which holds while they share one size.
        const QSize button =
            makeHistoryIconButton(QStringLiteral("pencil"), ControlColors::primary,
                                  QStringLiteral("Korrektur und Bewertung erfassen"), {}, &host)
                ->sizeHint();
        // Three buttons and the two gaps between them: a button 24 wide gives 3 * 24 + 2 * 4 = 80.
        size = QSize(3 * button.width() + 2 * kHoverSpacing, button.height());
        fontKey = font.key();
    }
    return size;
}

} // namespace

HistoryRow::HistoryRow(std::unique_ptr<HistoryRowModel> model, Services services, QWidget* parent)
    : QFrame(parent)
    , model_(std::move(model))
    , services_(std::move(services)) {
    setFocusPolicy(Qt::NoFocus);
    // A list asks each row for its height at more than one width whenever
    // another row changes: the row answers from what it measured before.
    outer_ = new WidthCachedBoxLayout(QBoxLayout::LeftToRight, this);
    outer_->setContentsMargins(16, 16, 16, 16);
    outer_->setSpacing(16);
    // The icon never becomes a widget: paintEvent draws this pixmap where the layout has put
    // iconSlot_.
    icon_ = HistoryRowAppIcon(model_->view().appBundleID, palette()).pixmap();
    iconSlot_ = new KeptRoom(QSize(HistoryRowAppIcon::kSide, HistoryRowAppIcon::kSide));
    outer_->addItem(iconSlot_);

    auto* column = new QVBoxLayout();
    column_ = column;
    column->setSpacing(4);
    meta_ = new HistoryRowMetaLine(*model_, services_.ticker, this);
    column->addWidget(meta_);
    textView_ = new HistoryRowTextView(this);
    column->addWidget(textView_);
    // Takes no part in the column's look until something is added through layerStackSlot; its
    // content then stands between the text and the correction and comment blocks.
    layerSlot_ = new QVBoxLayout();
    column->addLayout(layerSlot_);
    blocks_ = new QVBoxLayout();
    blocks_->setSpacing(4);
    column->addLayout(blocks_);
    metrics_ = new HistoryRowMetricsLine(this);
    column->addWidget(metrics_);
    // The column alone has a stretch factor, so it gets the width that the icon and the buttons
    // leave over.
    outer_->addLayout(column, 1);

    persistentActions_ = new QHBoxLayout();
    persistentActions_->setSpacing(4);
    outer_->addLayout(persistentActions_);
    hoverSlot_ = new KeptRoom(hoverActionsSize(font()));
    outer_->addItem(hoverSlot_);

    connect(meta_, &HistoryRowMetaLine::correctionSheetRequested, this,
            &HistoryRow::correctionSheetRequested);
    connect(model_.get(), &HistoryRowModel::changed, this, &HistoryRow::refresh);
    connect(model_.get(), &HistoryRowModel::retranscriptionChanged, this, &HistoryRow::refreshRetranscribe);
    connect(model_.get(), &HistoryRowModel::copyConfirmedChanged, this, &HistoryRow::refreshCopySymbol);
    // Fills the parts before decorate gets to see the row.
    refresh();
    // Calling an empty std::function throws, so a row without an opened body has to be told apart
    // here.
    if (services_.decorate) {
        services_.decorate(*this);
    }
    // One stop of the list; its buttons are reached inside it.
    ListKeyboard::makeRow(this, spokenName(), [this] { openFromKeyboard(); });
    // From now on refresh renames the row too, since the spoken name contains the text.
    listed_ = true;
}

void HistoryRow::makeControls() {
    // Showing a control under the pointer (the rating, the heart) sends this
    // row an enter event at once, which asks for the controls again: that
    // one waits for these.
    if (hoverActions_ != nullptr || makingControls_) {
        return;
    }
    // Until hoverActions_ is assigned further down, this flag is the only thing that keeps a
    // nested call from building a second set.
    makingControls_ = true;
    meta_->makeControls();

    // The rest is built and in its place before any of it is shown or
    // hidden.
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to follow setTextInteractionFlags, which gives a selectable label a focus policy of its
    // own.
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // The label gets its text and font before it enters the layout, so its first size hint is
    // already the right one.
    applyText(text_);
    // The selectable text where the drawn one stood, at the same height.
    HistoryRowTextView* drawn = std::exchange(textView_, nullptr);
    // replaceWidget hands back the old layout item, which the caller must delete. The drawn widget
    // itself survives this and is dealt with at the end.
    delete column_->replaceWidget(drawn, text_);

    auto* actions = new QWidget(this);
    auto* hover = new QHBoxLayout(actions);
    hover->setContentsMargins(0, 0, 0, 0);
    hover->setSpacing(kHoverSpacing);
    correction_ = makeHistoryIconButton(QStringLiteral("pencil"), ControlColors::primary,
                                        QStringLiteral("Korrektur und Bewertung erfassen"), {}, actions);
    copy_ = makeHistoryIconButton(QStringLiteral("doc.on.doc"), ControlColors::primary,
                                  QStringLiteral("Text kopieren"), {}, actions);
    delete_ = makeHistoryIconButton(QStringLiteral("trash"), Palette::red, QStringLiteral("Eintrag löschen"),
                                    {}, actions);
    hover->addWidget(correction_);
    hover->addWidget(copy_);
    hover->addWidget(delete_);
    auto* fade = new QGraphicsOpacityEffect(actions);
    // The buttons are faded, not hidden: hidden ones would give up their room and could not take
    // the focus. An enter event nested in meta_->makeControls() may already have set hovered_
    // without finding this effect, so the state is read here.
    fade->setOpacity(hovered_ ? 1.0 : 0.0);
    actions->setGraphicsEffect(fade);
    // The index is read before the slot is taken out, so the buttons land in the same place.
    // takeAt passes ownership to the caller, and hoverSlot_ is cleared so that it does not dangle.
    const int slot = outer_->indexOf(hoverSlot_);
    delete outer_->takeAt(slot);
    hoverSlot_ = nullptr;
    outer_->insertWidget(slot, actions, 0, Qt::AlignTop);
    hoverActions_ = actions;
    // The buttons were made with their plain symbols, while the entry may already be marked or its
    // copy just confirmed.
    refreshCorrectionSymbol();
    refreshCopySymbol();

    connect(correction_, &QToolButton::clicked, this, [this] { Q_EMIT correctionSheetRequested(false); });
    connect(copy_, &QToolButton::clicked, this, &HistoryRow::copyToPasteboard);
    connect(delete_, &QToolButton::clicked, this, &HistoryRow::requestDelete);
    // The new controls leave Tab like the others and are walked in the
    // order the row shows them.
    ListKeyboard::makeRow(this, spokenName(), [this] { openFromKeyboard(); });
    chainControls();
    watchFocus();

    // Shown now, not once the layout gets round to it: the keyboard may walk
    // into the row right away. The drawn text may be under the pointer right
    // now: it goes once the event is done.
    text_->show();
    hoverActions_->show();
    makingControls_ = false;
    drawn->hide();
    drawn->deleteLater();
}

// Collects the controls depth first in layout order, then links them one after the other, starting
// from the row itself. It has to run after the new controls are in their layouts, since a widget
// outside them is not found.
void HistoryRow::chainControls() {
    std::vector<QWidget*> order;
    const auto takesFocus = [](QWidget* widget) {
        return widget != nullptr && !widget->isWindow() && widget->focusPolicy() != Qt::NoFocus;
    };
    std::function<void(QLayout*)> walk = [&](QLayout* layout) {
        for (int index = 0; index < layout->count(); ++index) {
            QLayoutItem* item = layout->itemAt(index);
            // An item is either a layout or a widget or bare room; for a layout, widget() would
            // give null.
            if (QLayout* inner = item->layout()) {
                // An opened body keeps its own order.
                if (inner != layerSlot_) {
                    walk(inner);
                }
                continue;
            }
            QWidget* widget = item->widget();
            if (widget == meta_) {
                // The controls of the meta line are listed by hand, thumbs down first, and the
                // line's own layout is not walked.
                for (QWidget* control : {static_cast<QWidget*>(meta_->thumbs()->thumbsDown()),
                                         static_cast<QWidget*>(meta_->thumbs()->thumbsUp()),
                                         static_cast<QWidget*>(meta_->favorite())}) {
                    order.push_back(control);
                }
                continue;
            }
            if (widget == nullptr || widget->isWindow()) {
                continue;
            }
            if (takesFocus(widget)) {
                order.push_back(widget);
            }
            // A container such as the one around the hover buttons need not take the focus itself;
            // its children are still reached in their order.
            if (widget->layout() != nullptr) {
                walk(widget->layout());
            }
        }
    };
    walk(outer_);
    QWidget* previous = this;
    for (QWidget* control : order) {
        // Each call links one pair. For the order A, B, C this makes row to A, A to B and B to C.
        QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

// This and the next four accessors build the controls first, so even an untouched row answers with
// a widget. Asking therefore costs the row its light painted form; hasControls tells the state
// without that.
QLabel* HistoryRow::textLabel() {
    makeControls();
    return text_;
}

QToolButton* HistoryRow::correctionButton() {
    makeControls();
    return correction_;
}

QToolButton* HistoryRow::copyButton() {
    makeControls();
    return copy_;
}

QToolButton* HistoryRow::deleteButton() {
    makeControls();
    return delete_;
}

QWidget* HistoryRow::hoverActions() {
    makeControls();
    return hoverActions_;
}

HistoryRow::~HistoryRow() = default;

// Good for both forms: the text goes to whichever widget holds it, and a symbol whose button is
// not made yet is passed over.
void HistoryRow::refresh() {
    applyText(text_ != nullptr ? static_cast<QWidget*>(text_) : textView_);
    // A new row is named once, when it is made a row of its list.
    if (listed_) {
        setAccessibleName(spokenName());
    }
    meta_->refresh();
    metrics_->setText(model_->view().metrics);
    refreshCorrectionSymbol();
    refreshRetranscribe();
    rebuildBlocks();
}

void HistoryRow::applyText(QWidget* holder) const {
    const HistoryRowViewData& view = model_->view();
    const PaletteColor& color = view.showsDiscard ? ControlColors::secondary : ControlColors::primary;
    // The holder is either the drawn view or the label. Whatever is not the drawn view is cast to
    // QLabel unchecked, so a third kind of holder needs its own branch.
    if (auto* drawn = qobject_cast<HistoryRowTextView*>(holder)) {
        // Read out from its text.
        drawn->setText(view.text, view.showsDiscard, color);
        return;
    }
    auto* label = static_cast<QLabel*>(holder);
    QFont font = label->font();
    // Set in both directions, so an entry that no longer shows as discarded turns upright again.
    font.setItalic(view.showsDiscard);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, toQColor(color, p));
    label->setPalette(p);
    label->setText(view.text);
    label->setAccessibleName(view.text);
}

void HistoryRow::refreshCorrectionSymbol() {
    if (correction_ == nullptr) {
        return;
    }
    const bool filled = model_->view().correctionMarked;
    setHistoryButtonSymbol(correction_,
                           filled ? QStringLiteral("pencil.circle.fill") : QStringLiteral("pencil"),
                           filled ? Palette::green : ControlColors::primary);
}

void HistoryRow::rebuildBlocks() {
    // takeAt releases the item but not its widget, so both are deleted. The blocks go at once,
    // which means this must not be called from within one of their own events.
    while (QLayoutItem* item = blocks_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const HistoryRowViewData& view = model_->view();
    if (const auto& correction = view.correction) {
        blocks_->addWidget(new HistoryRowTextBlock(HistoryRowTextBlock::Kind::correction, *correction, this));
    }
    if (const auto& comment = view.comment) {
        blocks_->addWidget(new HistoryRowTextBlock(HistoryRowTextBlock::Kind::comment, *comment, this));
    }
    // The blocks are new objects, so focusable children in them have no event filter yet.
    watchFocus();
}

void HistoryRow::watchFocus() {
    // Keyboard users: a control of the row holding focus counts as hovering.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->focusPolicy() != Qt::NoFocus && !child->property("historyFocusWatched").toBool()) {
            child->setProperty("historyFocusWatched", true);
            child->installEventFilter(this);
        }
    }
}

void HistoryRow::refreshRetranscribe() {
    const auto state = model_->retranscription();
    // Made for the first entry that holds its recording: most hold none.
    if (state.held && retranscribe_ == nullptr) {
        retranscribe_ = new QPushButton(QStringLiteral("Erneut transkribieren"), this);
        setHistoryButtonSymbol(retranscribe_, QStringLiteral("arrow.clockwise"), ControlColors::primary);
        QWidget* text = text_ != nullptr ? static_cast<QWidget*>(text_) : textView_;
        // Directly under the text. With the meta line at 0 and the text at 1 the button gets index
        // 2, and the slot for the layers moves down by one.
        column_->insertWidget(column_->indexOf(text) + 1, retranscribe_, 0, Qt::AlignLeft);
        connect(retranscribe_, &QPushButton::clicked, model_.get(), &HistoryRowModel::retranscribe);
        watchFocus();
    }
    if (retranscribe_ == nullptr) {
        return;
    }
    // Once made, the button stays and is only hidden when the recording is no longer held.
    retranscribe_->setVisible(state.held);
    if (state.held) {
        // Disabled while a run is going on, so a second click cannot ask for another one.
        retranscribe_->setEnabled(!state.running);
        retranscribe_->setText(state.running ? QStringLiteral("Wird transkribiert…")
                                             : QStringLiteral("Erneut transkribieren"));
        // The spoken name stays the same while the visible text changes with the run.
        retranscribe_->setAccessibleName(QStringLiteral("Erneut transkribieren"));
    }
}

void HistoryRow::refreshCopySymbol() {
    // Nothing is lost by returning: makeControls reads the model's state again once the button
    // exists.
    if (copy_ == nullptr) {
        return;
    }
    const bool confirmed = model_->copyConfirmed();
    setHistoryButtonSymbol(copy_,
                           confirmed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.doc"),
                           confirmed ? systemGreen : ControlColors::primary);
}

void HistoryRow::copyToPasteboard() {
    QGuiApplication::clipboard()->setText(model_->copyText());
    // The check mark is not set here; it follows the model's copyConfirmedChanged signal.
    model_->confirmCopy();
}

void HistoryRow::requestDelete() {
    // The box deletes itself on closing, which clears the QPointer, so this lets one confirmation
    // at a time exist.
    if (confirmation_) {
        return;
    }
    // The window is the parent, not the row, so the box outlives a row that is removed while the
    // question is open.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Eintrag löschen?"),
                                QStringLiteral("Eintrag löschen?"), QMessageBox::NoButton, window());
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(model_->deleteConfirmDetail());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* destroy = box->addButton(QStringLiteral("Endgültig löschen"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Both Return and Escape lead to cancelling; deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Fetched now and copied into the connection, so the click needs neither the row nor its model
    // pointer.
    auto deleteEntry = model_->deleteAction();
    connect(box, &QMessageBox::buttonClicked, box, [box, destroy, deleteEntry](QAbstractButton* clicked) {
        if (clicked == destroy) {
            // The row may go away with the entry: nothing of it is touched here.
            QMetaObject::invokeMethod(box, deleteEntry, Qt::QueuedConnection);
        }
    });
    confirmation_ = box;
    // open returns at once; the answer arrives through buttonClicked.
    box->open();
}

void HistoryRow::setHovered(bool hovered) {
    if (hovered == hovered_) {
        return;
    }
    if (hovered) {
        makeControls();
    }
    hovered_ = hovered;
    // While the controls are being made they take their opacity when done.
    if (hoverActions_ != nullptr) {
        // The cast is unchecked and relies on makeControls having installed an opacity effect on
        // this widget.
        static_cast<QGraphicsOpacityEffect*>(hoverActions_->graphicsEffect())
            ->setOpacity(hovered ? 1.0 : 0.0);
    }
    meta_->setHovered(hovered);
}

void HistoryRow::updateHover() {
    QWidget* focused = QApplication::focusWidget();
    // Either reason is enough: when the pointer leaves while a button of the row has the focus,
    // the buttons stay visible. The row is compared separately because isAncestorOf does not count
    // a widget as its own ancestor.
    setHovered(pointerInside_ || (focused != nullptr && (focused == this || isAncestorOf(focused))));
}

void HistoryRow::focusInEvent(QFocusEvent* event) {
    // Before the keys arrive: Right walks into the row's controls.
    makeControls();
    QFrame::focusInEvent(event);
    QMetaObject::invokeMethod(this, &HistoryRow::updateHover, Qt::QueuedConnection);
    update();
}

void HistoryRow::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    // Queued, so that updateHover reads the focus after the change is complete. When it moves from
    // the row to one of its buttons, the row would otherwise fade out and in again.
    QMetaObject::invokeMethod(this, &HistoryRow::updateHover, Qt::QueuedConnection);
    update();
}

QString HistoryRow::spokenName() const {
    const HistoryRowViewData& view = model_->view();
    // An entry "Hello" from an application "Notes" is spoken as "Notes: Hello"; without an
    // application name only the text is left.
    return view.appName.isEmpty() ? view.text : view.appName + QStringLiteral(": ") + view.text;
}

void HistoryRow::openFromKeyboard() {
    // The expand button is found by its object name, which whoever adds the button has to set to
    // exactly this.
    if (auto* expand = findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
        expand != nullptr && expand->isVisible() && expand->isEnabled()) {
        expand->click();
        return;
    }
    // Goes through the accessor, as the pencil may not have been made yet.
    correctionButton()->click();
}

void HistoryRow::enterEvent(QEnterEvent* event) {
    makeControls();
    // Kept apart from hovered_, which can also be true because of the focus alone.
    pointerInside_ = true;
    updateHover();
    QFrame::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent* event) {
    pointerInside_ = false;
    updateHover();
    QFrame::leaveEvent(event);
}

bool HistoryRow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        QMetaObject::invokeMethod(this, &HistoryRow::updateHover, Qt::QueuedConnection);
    }
    // The filter only listens: the event still goes on to the watched control.
    return QFrame::eventFilter(watched, event);
}

void HistoryRow::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The placeholder symbol is drawn in the palette's tertiary grey.
        icon_ = HistoryRowAppIcon(model_->view().appBundleID, palette()).pixmap();
        update();
    }
}

void HistoryRow::paintEvent(QPaintEvent* event) {
    paintHistoryCard(this, Palette::controlBackground, Palette::separator, 10);
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (!icon_.isNull()) {
        // Centred in its square at the top of the row.
        const QRect slot(iconSlot_->geometry().topLeft(),
                         QSize(HistoryRowAppIcon::kSide, HistoryRowAppIcon::kSide));
        // Counted in logical units: a pixmap of 64 pixels at a ratio of 2 is 32 wide here, and
        // would be placed wrongly by its raw size.
        const QSizeF size = icon_.deviceIndependentSize();
        painter.drawPixmap(QPointF(slot.x() + (slot.width() - size.width()) / 2,
                                   slot.y() + (slot.height() - size.height()) / 2),
                           icon_);
    }
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The pen is 2 wide and reaches 1 to each side of its path, so the inset of 1 keeps the
        // whole ring inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}

} // namespace wf
