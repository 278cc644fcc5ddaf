/*
 * Builds the forensics dialog from its model, once, in the constructor. The blocks go from top to
 * bottom into the content column, while the footer with the close button goes into the dialog's
 * outer layout. Facts the model does not have get no widget, and their members are then not
 * assigned. Nothing is refreshed later, so showing a changed entry takes a new sheet.
 * openPromptForensicsSheet() supplies a scheduler where none is given and lets the sheet delete
 * itself on closing.
 */
#include "UI/History/PromptForensicsSheet.h"

#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/ForensicsBlocks.h"
#include "UI/History/HistoryRowParts.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr PaletteColor orange = ControlColors::orange;

// A symbol and a caption text side by side.
QWidget* symbolText(const QString& symbol, QLabel* text, QWidget* parent) {
    auto* pair = new QWidget(parent);
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(makeSymbolLabel(symbol, ControlColors::secondary, 10, pair));
    // The label was created under another parent; from here on the pair owns it, so symbol and
    // text are shown and destroyed together.
    text->setParent(pair);
    row->addWidget(text);
    return pair;
}

} // namespace

PromptForensicsSheet::PromptForensicsSheet(PromptForensicsModel model,
                                           const std::shared_ptr<Scheduler>& scheduler, QWidget* parent)
    : QDialog(parent)
    , model_(std::move(model))
    , userCopied_(scheduler)
    , promptCopied_(scheduler) {
    // Has to come first: the content widget and the outer layout used below are taken from what
    // this helper sets up.
    QVBoxLayout* column = makeHistorySheetColumn(*this, PromptForensicsModel::title(), QSize(540, 480));
    QWidget* content = column->parentWidget();
    // The cast is unchecked and relies on the helper giving the dialog a QVBoxLayout; another
    // layout type there would break the footer.
    auto* outer = static_cast<QVBoxLayout*>(layout());

    column->addWidget(
        makeHistoryLabel(PromptForensicsModel::title(), ControlColors::primary, 1.3, true, content));
    // Each builder appends to the column, so the order of these calls is the order on screen.
    buildHeader(content, column);
    buildSkipNotice(content, column);
    buildStyleSnapshot(content, column);
    userMessage_ = new ForensicsUserMessageBlock(QStringLiteral("User-Message (Eingabe ans LLM)"),
                                                 model_.userMessageText(), userCopied_, content);
    column->addWidget(userMessage_);
    // The optional is passed on as it is, so that the block can tell a prompt that was not stored
    // from one that reads as empty.
    systemPrompt_ = new ForensicsSystemPromptBlock(model_.systemPrompt(), model_.expectedFlatPrompt(),
                                                   promptCopied_, content);
    column->addWidget(systemPrompt_);
    column->addWidget(
        makeHistoryLabel(PromptForensicsModel::privacyNote(), ControlColors::secondary, 0.8, false, content));
    // Takes up the spare height, so that short content stays at the top instead of being spread
    // out.
    column->addStretch(1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(24, 8, 24, 16);
    footer->addStretch(1);
    close_ = new QPushButton(QStringLiteral("Schliessen"), this);
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close_);
    outer->addLayout(footer);
    // Requests the focus explicitly, so that the sheet opens on its close button and not on a
    // focusable widget created earlier.
    close_->setFocus();
}

void PromptForensicsSheet::buildHeader(QWidget* content, QVBoxLayout* column) {
    auto* block = new QVBoxLayout();
    block->setSpacing(4);
    if (const auto backend = model_.backendLabel()) {
        backend_ = makeHistoryLabel(*backend, ControlColors::primary, 1.05, true, content);
        block->addWidget(backend_);
    }
    auto* facts = new QHBoxLayout();
    facts->setSpacing(16);
    if (const auto latency = model_.latencyText()) {
        latency_ = makeHistoryLabel(*latency, ControlColors::secondary, 0.85, false, content);
        facts->addWidget(symbolText(QStringLiteral("clock"), latency_, content));
    }
    if (const auto hash = model_.hashText()) {
        hash_ = makeHistoryLabel(*hash, ControlColors::secondary, 0.85, false, content);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font brings its own size; taking over the label's size keeps the hash
        // in line with the latency beside it.
        mono.setPointSizeF(hash_->font().pointSizeF());
        hash_->setFont(mono);
        QWidget* pair = symbolText(QStringLiteral("number"), hash_, content);
        // Set on the pair, so that the whole hash also appears over the symbol. hashText() and
        // hashTooltip() depend on the same field, so the fallback is not reached here.
        pair->setToolTip(model_.hashTooltip().value_or(QString()));
        facts->addWidget(pair);
    }
    // Keeps the facts at the left; the row is added even when it holds neither latency nor hash.
    facts->addStretch(1);
    block->addLayout(facts);
    if (const auto generation = model_.generationText()) {
        generation_ = makeHistoryLabel(*generation, ControlColors::secondary, 0.85, false, content);
        // The six figures make a long line that would otherwise widen the content.
        generation_->setWordWrap(true);
        block->addWidget(generation_);
    }
    column->addLayout(block);
}

void PromptForensicsSheet::buildSkipNotice(QWidget* content, QVBoxLayout* column) {
    const auto notice = model_.skipNotice();
    // Without a notice, notice_ and noticeMessage_ are not assigned, so code using them must allow
    // for that.
    if (!notice) {
        return;
    }
    auto* card = new ForensicsCard(orange.withOpacity(0.10), orange.withOpacity(0.30), 10, content);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(makeSymbolLabel(notice->symbol, orange, 14, card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(makeHistoryLabel(notice->title, ControlColors::primary, 0.95, true, card));
    noticeMessage_ = makeHistoryLabel(notice->message, ControlColors::secondary, 0.85, false, card);
    noticeMessage_->setWordWrap(true);
    texts->addWidget(noticeMessage_);
    row->addLayout(texts, 1);
    notice_ = card;
    column->addWidget(card);
}

void PromptForensicsSheet::buildStyleSnapshot(QWidget* content, QVBoxLayout* column) {
    auto* block = new QVBoxLayout();
    block->setSpacing(4);
    // The heading appears even when the entry yields no tags.
    block->addWidget(
        makeHistoryLabel(QStringLiteral("Stil-Snapshot"), ControlColors::primary, 0.95, true, content));
    // One row that never wraps: a long row widens the content instead.
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    for (const QString& tag : model_.snapshotTags()) {
        auto* card = new ForensicsCard(ControlColors::secondary.withOpacity(0.15), std::nullopt, 9, content);
        auto* inset = new QHBoxLayout(card);
        inset->setContentsMargins(8, 4, 8, 4);
        QLabel* text = makeHistoryLabel(tag, ControlColors::primary, 0.85, false, card);
        inset->addWidget(text);
        row->addWidget(card);
        // Keeps the labels in the order of snapshotTags(): an entry with only a style and a domain
        // gives two, the "Tone: " one first.
        tags_.push_back(text);
    }
    // Absorbs the spare width, so that the cards keep their natural size at the left.
    row->addStretch(1);
    block->addLayout(row);
    column->addLayout(block);
}

PromptForensicsSheet* openPromptForensicsSheet(PromptForensicsModel model, QWidget* window,
                                               std::shared_ptr<Scheduler> scheduler) {
    if (!scheduler) {
        scheduler = std::make_shared<QtScheduler>();
    }
    // Created on the heap with the window as parent, because open() returns at once while the
    // sheet is still showing.
    auto* sheet = new PromptForensicsSheet(std::move(model), scheduler, window);
    sheet->setObjectName(QStringLiteral("promptForensicsSheet"));
    // The returned pointer is valid only until the sheet closes; a caller that keeps it longer
    // needs a QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

} // namespace wf
