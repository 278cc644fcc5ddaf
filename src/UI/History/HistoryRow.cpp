#include "UI/History/HistoryRow.h"

#include "UI/Components/ListKeyboard.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"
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
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr PaletteColor systemGreen = PaletteColor::systemColor(PaletteColor::System::green);

} // namespace

HistoryRow::HistoryRow(std::unique_ptr<HistoryRowModel> model, Services services, QWidget* parent)
    : QFrame(parent)
    , model_(std::move(model))
    , services_(std::move(services)) {
    setFocusPolicy(Qt::NoFocus);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(16);
    outer->addWidget(new HistoryRowAppIcon(model_->view().appBundleID, this), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column_ = column;
    column->setSpacing(4);
    meta_ = new HistoryRowMetaLine(*model_, services_.ticker, this);
    column->addWidget(meta_);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    column->addWidget(text_);
    layerSlot_ = new QVBoxLayout();
    column->addLayout(layerSlot_);
    blocks_ = new QVBoxLayout();
    blocks_->setSpacing(4);
    column->addLayout(blocks_);
    metrics_ = new HistoryRowMetricsLine(this);
    column->addWidget(metrics_);
    outer->addLayout(column, 1);

    persistentActions_ = new QHBoxLayout();
    persistentActions_->setSpacing(4);
    outer->addLayout(persistentActions_);
    hoverActions_ = new QWidget(this);
    auto* hover = new QHBoxLayout(hoverActions_);
    hover->setContentsMargins(0, 0, 0, 0);
    hover->setSpacing(4);
    correction_ =
        makeHistoryIconButton(QStringLiteral("pencil"), ControlColors::primary,
                              QStringLiteral("Korrektur und Bewertung erfassen"), {}, hoverActions_);
    copy_ = makeHistoryIconButton(QStringLiteral("doc.on.doc"), ControlColors::primary,
                                  QStringLiteral("Text kopieren"), {}, hoverActions_);
    delete_ = makeHistoryIconButton(QStringLiteral("trash"), Palette::red, QStringLiteral("Eintrag löschen"),
                                    {}, hoverActions_);
    hover->addWidget(correction_);
    hover->addWidget(copy_);
    hover->addWidget(delete_);
    auto* fade = new QGraphicsOpacityEffect(hoverActions_);
    fade->setOpacity(0.0);
    hoverActions_->setGraphicsEffect(fade);
    outer->addWidget(hoverActions_, 0, Qt::AlignTop);

    connect(correction_, &QToolButton::clicked, this, [this] { Q_EMIT correctionSheetRequested(false); });
    connect(copy_, &QToolButton::clicked, this, &HistoryRow::copyToPasteboard);
    connect(delete_, &QToolButton::clicked, this, &HistoryRow::requestDelete);
    connect(meta_, &HistoryRowMetaLine::correctionSheetRequested, this,
            &HistoryRow::correctionSheetRequested);
    connect(model_.get(), &HistoryRowModel::changed, this, &HistoryRow::refresh);
    connect(model_.get(), &HistoryRowModel::retranscriptionChanged, this, &HistoryRow::refreshRetranscribe);
    connect(model_.get(), &HistoryRowModel::copyConfirmedChanged, this, &HistoryRow::refreshCopySymbol);
    refresh();
    if (services_.decorate) {
        services_.decorate(*this);
    }
    // One stop of the list; its buttons are reached inside it.
    ListKeyboard::makeRow(this, spokenName(), [this] { openFromKeyboard(); });
}

HistoryRow::~HistoryRow() = default;

void HistoryRow::refresh() {
    const HistoryRowViewData& view = model_->view();
    QFont font = text_->font();
    font.setItalic(view.showsDiscard);
    text_->setFont(font);
    QPalette p = text_->palette();
    p.setColor(QPalette::WindowText,
               toQColor(view.showsDiscard ? ControlColors::secondary : ControlColors::primary, p));
    text_->setPalette(p);
    text_->setText(view.text);
    text_->setAccessibleName(text_->text());
    setAccessibleName(spokenName());
    meta_->refresh();
    metrics_->setText(view.metrics);
    const bool filled = view.correctionMarked;
    setHistoryButtonSymbol(correction_,
                           filled ? QStringLiteral("pencil.circle.fill") : QStringLiteral("pencil"),
                           filled ? Palette::green : ControlColors::primary);
    refreshRetranscribe();
    rebuildBlocks();
}

void HistoryRow::rebuildBlocks() {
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
        column_->insertWidget(column_->indexOf(text_) + 1, retranscribe_, 0, Qt::AlignLeft);
        connect(retranscribe_, &QPushButton::clicked, model_.get(), &HistoryRowModel::retranscribe);
        watchFocus();
    }
    if (retranscribe_ == nullptr) {
        return;
    }
    retranscribe_->setVisible(state.held);
    if (state.held) {
        retranscribe_->setEnabled(!state.running);
        retranscribe_->setText(state.running ? QStringLiteral("Wird transkribiert…")
                                             : QStringLiteral("Erneut transkribieren"));
        retranscribe_->setAccessibleName(QStringLiteral("Erneut transkribieren"));
    }
}

void HistoryRow::refreshCopySymbol() {
    const bool confirmed = model_->copyConfirmed();
    setHistoryButtonSymbol(copy_,
                           confirmed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.doc"),
                           confirmed ? systemGreen : ControlColors::primary);
}

void HistoryRow::copyToPasteboard() {
    QGuiApplication::clipboard()->setText(model_->copyText());
    model_->confirmCopy();
}

void HistoryRow::requestDelete() {
    if (confirmation_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Eintrag löschen?"),
                                QStringLiteral("Eintrag löschen?"), QMessageBox::NoButton, window());
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(model_->deleteConfirmDetail());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* destroy = box->addButton(QStringLiteral("Permanent löschen"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    auto deleteEntry = model_->deleteAction();
    connect(box, &QMessageBox::buttonClicked, box, [box, destroy, deleteEntry](QAbstractButton* clicked) {
        if (clicked == destroy) {
            // The row may go away with the entry: nothing of it is touched here.
            QMetaObject::invokeMethod(box, deleteEntry, Qt::QueuedConnection);
        }
    });
    confirmation_ = box;
    box->open();
}

void HistoryRow::setHovered(bool hovered) {
    if (hovered == hovered_) {
        return;
    }
    hovered_ = hovered;
    static_cast<QGraphicsOpacityEffect*>(hoverActions_->graphicsEffect())->setOpacity(hovered ? 1.0 : 0.0);
    meta_->setHovered(hovered);
}

void HistoryRow::updateHover() {
    QWidget* focused = QApplication::focusWidget();
    setHovered(pointerInside_ || (focused != nullptr && (focused == this || isAncestorOf(focused))));
}

void HistoryRow::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    QMetaObject::invokeMethod(this, &HistoryRow::updateHover, Qt::QueuedConnection);
    update();
}

void HistoryRow::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    QMetaObject::invokeMethod(this, &HistoryRow::updateHover, Qt::QueuedConnection);
    update();
}

QString HistoryRow::spokenName() const {
    const HistoryRowViewData& view = model_->view();
    return view.appName.isEmpty() ? view.text : view.appName + QStringLiteral(": ") + view.text;
}

void HistoryRow::openFromKeyboard() {
    if (auto* expand = findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
        expand != nullptr && expand->isVisible() && expand->isEnabled()) {
        expand->click();
        return;
    }
    correction_->click();
}

void HistoryRow::enterEvent(QEnterEvent* event) {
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
    return QFrame::eventFilter(watched, event);
}

void HistoryRow::paintEvent(QPaintEvent* event) {
    paintHistoryCard(this, Palette::controlBackground, Palette::separator, 10);
    QFrame::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}

} // namespace wf
