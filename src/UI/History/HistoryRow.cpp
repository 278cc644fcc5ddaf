#include "UI/History/HistoryRow.h"

#include "Dictation/DiscardedAudioStore.h"
#include "History/HistoryRowPresentation.h"
#include "Layer3/FMAvailability.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/HistoryRowTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr PaletteColor systemGreen = PaletteColor::systemColor(PaletteColor::System::green);

} // namespace

HistoryRow::HistoryRow(std::shared_ptr<HistoryEntry> entry, Actions actions, Services services,
                       QWidget* parent)
    : QFrame(parent)
    , entry_(std::move(entry))
    , actions_(std::move(actions))
    , services_(std::move(services)) {
    if (!services_.scheduler) {
        services_.scheduler = std::make_shared<QtScheduler>();
    }
    setFocusPolicy(Qt::NoFocus);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(16);
    outer->addWidget(new HistoryRowAppIcon(entry_->stored().targetAppBundleID, this), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    meta_ = new HistoryRowMetaLine(entry_, services_.clock, services_.ticker, this);
    column->addWidget(meta_);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    column->addWidget(text_);
    retranscribe_ = new QPushButton(QStringLiteral("Erneut transkribieren"), this);
    setHistoryButtonSymbol(retranscribe_, QStringLiteral("arrow.clockwise"), ControlColors::primary);
    column->addWidget(retranscribe_, 0, Qt::AlignLeft);
    layerSlot_ = new QVBoxLayout();
    column->addLayout(layerSlot_);
    blocks_ = new QVBoxLayout();
    blocks_->setSpacing(4);
    column->addLayout(blocks_);
    metrics_ = new HistoryRowMetricsLine(*entry_, this);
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
    connect(meta_, &HistoryRowMetaLine::ratingChosen, this,
            [this](std::optional<int> rating, const std::optional<QString>& note) {
                if (actions_.onUpdateRating) {
                    actions_.onUpdateRating(
                        entry_->id(), rating ? std::optional<std::int64_t>(*rating) : std::nullopt, note);
                }
            });
    connect(meta_, &HistoryRowMetaLine::favoriteToggled, this, [this](bool favorite) {
        if (actions_.onSetEntryFavorite) {
            actions_.onSetEntryFavorite(entry_->id(), favorite);
        }
    });
    connect(meta_, &HistoryRowMetaLine::correctionSheetRequested, this,
            &HistoryRow::correctionSheetRequested);
    connect(entry_.get(), &HistoryEntry::changed, this, &HistoryRow::refresh);
    connect(retranscribe_, &QPushButton::clicked, this, [this] {
        if (services_.discardedAudio != nullptr) {
            services_.discardedAudio->requestRetranscription(entry_->id());
        }
    });
    if (services_.discardedAudio != nullptr) {
        connect(services_.discardedAudio, &DiscardedAudioStore::itemsChanged, this,
                &HistoryRow::refreshRetranscribe);
        connect(services_.discardedAudio, &DiscardedAudioStore::retranscribingChanged, this,
                &HistoryRow::refreshRetranscribe);
    }
    if (services_.fmAvailability != nullptr) {
        services_.fmAvailability->refresh();
    }
    refresh();
    if (services_.decorate) {
        services_.decorate(*this);
    }
}

HistoryRow::~HistoryRow() {
    for (const auto token : copyResets_) {
        services_.scheduler->cancel(token);
    }
}

void HistoryRow::refresh() {
    const QString processed = entry_->processedText();
    QFont font = text_->font();
    const auto discard = HistoryInjectDecision::discardLabel(entry_->stored().layer3InjectDecision);
    const bool showsDiscard = processed.isEmpty() && discard.has_value();
    font.setItalic(showsDiscard);
    text_->setFont(font);
    QPalette p = text_->palette();
    p.setColor(QPalette::WindowText,
               toQColor(showsDiscard ? ControlColors::secondary : ControlColors::primary, p));
    text_->setPalette(p);
    text_->setText(showsDiscard ? *discard : processed);
    text_->setAccessibleName(text_->text());
    meta_->refresh();
    metrics_->refresh(*entry_);
    const bool filled = HistoryRowTexts::hasCorrectionMark(*entry_);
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
    const auto correction = entry_->userCorrection();
    if (correction && !correction->isEmpty()) {
        blocks_->addWidget(new HistoryRowTextBlock(HistoryRowTextBlock::Kind::correction, *correction, this));
    }
    const auto comment = entry_->correctionComment();
    if (comment && !comment->isEmpty()) {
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
    const bool held = services_.discardedAudio != nullptr && services_.discardedAudio->contains(entry_->id());
    retranscribe_->setVisible(held);
    if (held) {
        const bool running = services_.discardedAudio->isRetranscribing(entry_->id());
        retranscribe_->setEnabled(!running);
        retranscribe_->setText(running ? QStringLiteral("Wird transkribiert…")
                                       : QStringLiteral("Erneut transkribieren"));
        retranscribe_->setAccessibleName(QStringLiteral("Erneut transkribieren"));
    }
}

void HistoryRow::refreshCopySymbol() {
    setHistoryButtonSymbol(
        copy_, copyConfirmed_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.doc"),
        copyConfirmed_ ? systemGreen : ControlColors::primary);
}

void HistoryRow::copyToPasteboard() {
    QGuiApplication::clipboard()->setText(entry_->processedText());
    copyConfirmed_ = true;
    refreshCopySymbol();
    // Each copy ends its own confirmation; a later copy does not extend an earlier one.
    copyResets_.push_back(services_.scheduler->schedule(copyConfirmation, [this] {
        copyResets_.erase(copyResets_.begin());
        copyConfirmed_ = false;
        refreshCopySymbol();
    }));
}

void HistoryRow::requestDelete() {
    if (confirmation_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Eintrag löschen?"),
                                QStringLiteral("Eintrag löschen?"), QMessageBox::NoButton, window());
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(HistoryRowTexts::deleteConfirmDetail(*entry_));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* destroy = box->addButton(QStringLiteral("Permanent löschen"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    const QUuid id = entry_->id();
    auto onDelete = actions_.onDelete;
    connect(box, &QMessageBox::buttonClicked, box, [box, destroy, id, onDelete](QAbstractButton* clicked) {
        if (clicked == destroy && onDelete) {
            // The row may go away with the entry: nothing of it is touched here.
            QMetaObject::invokeMethod(
                box, [onDelete, id] { onDelete(id); }, Qt::QueuedConnection);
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
    setHovered(pointerInside_ || (focused != nullptr && isAncestorOf(focused)));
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
}

} // namespace wf
