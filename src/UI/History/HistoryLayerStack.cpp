/*
 * Builds the opened body of a history row once and then fills it from a HistoryLayerStackModel as
 * often as needed. The build methods create the widgets from top to bottom, mostly without text;
 * refresh() reads the model, sets texts and decides which parts are visible. Comparison blocks and
 * the device block are instead created and deleted during refresh, in layouts that buildTail
 * leaves empty for them. A click on the marking button changes the model, and the settings'
 * markChangesChanged signal leads back to refresh(). The shadow explanation can open from
 * refresh() or showEvent(), whichever first finds the block in view.
 */
#include "UI/History/HistoryLayerStack.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/CompareInfoButton.h"
#include "UI/History/ComparisonBlock.h"
#include "UI/History/ComparisonTexts.h"
#include "UI/History/ForensicFooter.h"
#include "UI/History/HistoryRowParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

constexpr PaletteColor orange = ControlColors::orange;
constexpr PaletteColor accent = Palette::blue; // the comparison accent, also the link colour
constexpr PaletteColor tertiary = PaletteColor::systemColor(PaletteColor::System::secondaryLabel, 0.7);

// A rounded card behind a block.
class CardFrame : public QFrame {
public:
    CardFrame(PaletteColor fill, std::optional<PaletteColor> border, int radius, QWidget* parent)
        : QFrame(parent)
        , fill_(fill)
        , border_(border)
        , radius_(radius) {}

protected:
    // Replaces QFrame's own drawing, so the frame style has no effect here; child widgets paint
    // over the card.
    void paintEvent(QPaintEvent* /*event*/) override { paintHistoryCard(this, fill_, border_, radius_); }

private:
    PaletteColor fill_;
    std::optional<PaletteColor> border_;
    int radius_;
};

} // namespace

// The order of the build calls is the order on screen. refresh() uses widgets from each of them
// and so has to come last. The stack is not visible yet at that point, so this first refresh
// cannot open the shadow explanation; showEvent does that.
HistoryLayerStack::HistoryLayerStack(HistoryLayerStackModel model,
                                     std::unique_ptr<ForensicFooterModel> footer, QWidget* parent)
    : QFrame(parent)
    , model_(std::move(model)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    buildBanner(column);
    buildShadow(column);
    buildLayers(column);
    buildTail(column, std::move(footer));
    connect(&model_.settings(), &HistoryLayerViewSettings::markChangesChanged, this, [this] { refresh(); });
    refresh();
}

void HistoryLayerStack::buildBanner(QVBoxLayout* column) {
    // The two labels start empty, and refresh() fills them when the banner is to be shown.
    banner_ = new CardFrame(orange.withOpacity(0.10), orange.withOpacity(0.30), 10, this);
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), orange, 14, banner_), 0,
                   Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    bannerTitle_ = makeHistoryLabel(QString(), ControlColors::primary, 0.95, true, banner_);
    bannerDetail_ = makeHistoryLabel(QString(), ControlColors::secondary, 0.85, false, banner_);
    bannerDetail_->setWordWrap(true);
    texts->addWidget(bannerTitle_);
    texts->addWidget(bannerDetail_);
    row->addLayout(texts, 1);
    column->addWidget(banner_);
}

void HistoryLayerStack::buildShadow(QVBoxLayout* column) {
    shadowBlock_ = new CardFrame(accent.withOpacity(0.08), std::nullopt, 6, this);
    auto* block = new QVBoxLayout(shadowBlock_);
    block->setContentsMargins(8, 8, 8, 8);
    block->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(4);
    header->addWidget(makeSymbolLabel(QStringLiteral("moon.stars"), accent, 11, shadowBlock_));
    shadowTitle_ = makeHistoryLabel(QString(), accent, 0.85, true, shadowBlock_);
    header->addWidget(shadowTitle_);
    // Called in the middle of the header so that the info button lands right after the title,
    // before the stretch that pushes the rest to the right.
    buildShadowExplanation(header);
    header->addStretch(1);
    header->addWidget(makeHistoryLabel(QStringLiteral("nicht injiziert"), ControlColors::secondary, 0.78,
                                       true, shadowBlock_));
    latency_ = makeHistoryLabel(QString(), tertiary, 0.78, false, shadowBlock_);
    header->addWidget(latency_);
    copyShadow_ = makeHistoryIconButton(QStringLiteral("doc.on.doc"), ControlColors::secondary,
                                        QStringLiteral("Schatten-Output kopieren"), {}, shadowBlock_);
    // The text is read from the model at the click, so the copy follows the current record and not
    // what was there when the button was built.
    connect(copyShadow_, &QToolButton::clicked, this, [this] { copyPlainText(model_.shadowText()); });
    header->addWidget(copyShadow_);
    block->addLayout(header);
    shadowView_ = new HistoryStyledTextView(shadowBlock_);
    shadowView_->setAccessibleName(QStringLiteral("Schatten-Output"));
    block->addWidget(shadowView_);
    deviation_ = makeHistoryLabel(QString(), ControlColors::secondary, 0.85, false, shadowBlock_);
    block->addWidget(deviation_);
    column->addWidget(shadowBlock_);

    // The counterpart of the shadow block: refresh() shows at most one of the two, and neither for
    // a state that is not block, pending or notComputed.
    statusLine_ = new QWidget(this);
    auto* status = new QVBoxLayout(statusLine_);
    status->setContentsMargins(4, 0, 0, 0);
    status->setSpacing(4);
    auto* title = new QHBoxLayout();
    title->setSpacing(4);
    title->addWidget(
        makeSymbolLabel(QStringLiteral("moon.stars"), ControlColors::secondary, 11, statusLine_));
    title->addWidget(makeHistoryLabel(QStringLiteral("Layer 3 übersprungen — Diktat zu kurz"),
                                      ControlColors::secondary, 0.85, true, statusLine_));
    title->addStretch(1);
    status->addLayout(title);
    statusText_ = makeHistoryLabel(QString(), tertiary, 0.78, false, statusLine_);
    statusText_->setWordWrap(true);
    status->addWidget(statusText_);
    column->addWidget(statusLine_);
}

void HistoryLayerStack::buildLayers(QVBoxLayout* column) {
    auto* card = new CardFrame(ControlColors::secondary.withOpacity(0.06), std::nullopt, 6, this);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(4);
    layersView_ = new HistoryStyledTextView(card);
    layersView_->setAccessibleName(QStringLiteral("Alle Layer"));
    row->addWidget(layersView_, 1, Qt::AlignTop);
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(8);
    copyLayers_ = makeHistoryIconButton(QStringLiteral("doc.on.doc"), ControlColors::secondary,
                                        QStringLiteral("Alle Layer kopieren"), {}, card);
    connect(copyLayers_, &QToolButton::clicked, this, [this] { copyPlainText(model_.layersPlain()); });
    mark_ = makeHistoryIconButton(QStringLiteral("highlighter"), Palette::green, QString(),
                                  QStringLiteral("Änderungen markieren"), card);
    mark_->setCheckable(true);
    // Connected to clicked and not to toggled, because refresh() calls setChecked, which raises
    // toggled; that would flip the switch again.
    connect(mark_, &QToolButton::clicked, this, [this] { model_.toggleMarkChanges(); });
    buttons->addWidget(copyLayers_);
    buttons->addWidget(mark_);
    buildMarkExplanation(buttons);
    buttons->addStretch(1);
    // Adding the column to the row makes its buttons children of the card, including the info
    // button that was created with the stack as parent.
    row->addLayout(buttons);
    column->addWidget(card);
}

// Can be called repeatedly: fixed widgets are overwritten, and the comparison and device parts
// replace their own blocks.
void HistoryLayerStack::refresh() {
    banner_->setVisible(model_.showsSkipBanner());
    // isVisibleTo ignores whether the stack itself is on screen. isVisible would be false during
    // the constructor's refresh, and the banner would then open without its texts.
    if (banner_->isVisibleTo(this)) {
        bannerTitle_->setText(model_.skipBannerTitle());
        bannerDetail_->setText(model_.skipBannerDetail());
    }
    const auto shadow = model_.shadow();
    shadowBlock_->setVisible(shadow == HistoryLayerStackModel::Shadow::block);
    // Both states share the one line; its text comes from shadowStatus() further down.
    statusLine_->setVisible(shadow == HistoryLayerStackModel::Shadow::pending ||
                            shadow == HistoryLayerStackModel::Shadow::notComputed);
    if (shadow == HistoryLayerStackModel::Shadow::block) {
        shadowTitle_->setText(model_.shadowTitle());
        const auto latency = model_.shadowLatency();
        // Without a value the label is hidden and emptied, so no latency from an earlier refresh
        // stays behind. The deviation below is handled the same way.
        latency_->setVisible(latency.has_value());
        latency_->setText(latency.value_or(QString()));
        shadowView_->setStyledText(model_.shadowBody());
        const auto deviation = model_.shadowDeviation();
        deviation_->setVisible(deviation.has_value());
        deviation_->setText(deviation.value_or(QString()));
    }
    // Set in each state, as the label sits inside statusLine_ and is hidden with it.
    statusText_->setText(model_.shadowStatus());
    layersView_->setStyledText(model_.layers());
    const bool marking = model_.markChanges();
    // The model's value wins over the checked state Qt flipped on the click.
    mark_->setChecked(marking);
    setHistoryButtonSymbol(mark_, QStringLiteral("highlighter"),
                           marking ? Palette::green : ControlColors::secondary);
    mark_->setToolTip(model_.markToggleHelp());
    mark_->setAccessibleDescription(model_.markToggleValue());
    refreshComparisons();
    refreshDevice();
    // Covers a block that appears while the stack is already open, when no show event follows. The
    // visibility test keeps takeShadowOnboarding from being called for a stack nobody sees yet.
    if (shadow == HistoryLayerStackModel::Shadow::block && isVisible()) {
        openShadowExplanationOnce();
    }
}

// ---- the shadow block's and the marking's explanations ----

namespace {

CompareInfoButton* explanation(const QString& text, const QString& title, const QString& name,
                               QWidget* parent) {
    auto* button = new CompareInfoButton(text, title, parent);
    // The object name lets findChild tell the two explanation buttons apart.
    button->setObjectName(name);
    return button;
}

} // namespace

// Needs shadowBlock_ as the parent, so it can run only after buildShadow has created it.
void HistoryLayerStack::buildShadowExplanation(QHBoxLayout* header) {
    shadowInfo_ =
        explanation(HistoryLayerStackModel::shadowExplanation(), QStringLiteral("Vergleichs-Variante"),
                    QStringLiteral("shadowExplanation"), shadowBlock_);
    header->addWidget(shadowInfo_);
}

void HistoryLayerStack::buildMarkExplanation(QVBoxLayout* buttons) {
    markInfo_ = explanation(HistoryLayerStackModel::markExplanation(), QStringLiteral("Änderungsmarkierung"),
                            QStringLiteral("markExplanation"), this);
    buttons->addWidget(markInfo_);
}

void HistoryLayerStack::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Also reached when the row is shown again; whether anything opens is left to
    // takeShadowOnboarding.
    if (model_.shadow() == HistoryLayerStackModel::Shadow::block) {
        openShadowExplanationOnce();
    }
}

void HistoryLayerStack::openShadowExplanationOnce() {
    if (!model_.takeShadowOnboarding()) {
        return;
    }
    // After the layout has placed the button the frame floats under.
    QPointer<CompareInfoButton> button(shadowInfo_);
    // A zero timer fires once control is back in the event loop. By then the row may have been
    // closed or the block hidden, hence the visibility test. The context object drops the call if
    // the stack is destroyed, and the QPointer turns null if the button is.
    QTimer::singleShot(0, this, [button] {
        if (button && button->isVisible()) {
            button->setShown(true);
        }
    });
}

// ---- comparisons, the comparison error, the device and the footer ----

void HistoryLayerStack::buildTail(QVBoxLayout* column, std::unique_ptr<ForensicFooterModel> footer) {
    // An empty layout holds the place, so blocks added later still appear between the layers card
    // and the error line. deviceSlot_ does the same above the footer.
    comparisons_ = new QVBoxLayout();
    comparisons_->setSpacing(4);
    column->addLayout(comparisons_);
    comparisonError_ = makeHistoryLabel(QString(), Palette::red, 0.85, false, this);
    comparisonError_->setObjectName(QStringLiteral("comparisonError"));
    comparisonError_->setWordWrap(true);
    comparisonError_->hide();
    column->addWidget(comparisonError_);
    deviceSlot_ = new QVBoxLayout();
    column->addLayout(deviceSlot_);
    footer_ = new HistoryRowForensicFooter(std::move(footer), this);
    // Signal to signal: the footer's request is passed on unchanged.
    connect(footer_, &HistoryRowForensicFooter::promptForensicsRequested, this,
            &HistoryLayerStack::promptForensicsRequested);
    column->addWidget(footer_);
}

void HistoryLayerStack::setComparisonError(const std::optional<QString>& error) {
    comparisonError_->setText(error ? ComparisonTexts::failureLine(*error) : QString());
    comparisonError_->setVisible(error.has_value());
}

// Collects the blocks in display order into a separate list, which stays valid while the caller
// takes blocks out of the layout. Layout items that are not comparison blocks are skipped.
std::vector<HistoryRowComparisonBlock*> HistoryLayerStack::comparisonBlocks() const {
    std::vector<HistoryRowComparisonBlock*> out;
    for (int i = 0; i < comparisons_->count(); ++i) {
        if (auto* block = qobject_cast<HistoryRowComparisonBlock*>(comparisons_->itemAt(i)->widget())) {
            out.push_back(block);
        }
    }
    return out;
}

void HistoryLayerStack::refreshComparisons() {
    const std::vector<SmoothingVariant> variants = model_.comparisons();
    std::vector<QUuid> ids;
    ids.reserve(variants.size());
    for (const SmoothingVariant& variant : variants) {
        ids.push_back(variant.id);
    }
    // Compares identifiers and their order. Equal lists keep the existing blocks, so a refresh
    // caused by the marking switch does not rebuild them. Going from A, B to A, B, C, or to B, A,
    // deletes both old blocks and builds the new list in full.
    if (ids == comparisonIds_) {
        return;
    }
    comparisonIds_ = ids;
    // Walks the copied list, since removing widgets while counting through the layout would shift
    // the indices and skip blocks.
    for (HistoryRowComparisonBlock* block : comparisonBlocks()) {
        comparisons_->removeWidget(block);
        delete block;
    }
    for (const SmoothingVariant& variant : variants) {
        auto* block = new HistoryRowComparisonBlock(variant, this);
        // The variant is captured by copy, as the vector it comes from ends with this function
        // while the block lives on.
        connect(block, &HistoryRowComparisonBlock::forensicsRequested, this,
                [this, variant] { Q_EMIT comparisonForensicsRequested(variant); });
        comparisons_->addWidget(block);
    }
}

// Rebuilds the block on each refresh, without comparing it to the previous one. A pointer obtained
// from deviceBlock() must therefore not be kept across a refresh.
void HistoryLayerStack::refreshDevice() {
    const bool shows = model_.showsDeviceBlock();
    if (device_ != nullptr) {
        deviceSlot_->removeWidget(device_);
        delete device_;
        // Needed for the case where no new block follows: deviceBlock() then returns null, and the
        // next refresh does not delete the old one twice.
        device_ = nullptr;
    }
    if (shows) {
        device_ = new HistoryRowAudioDeviceBlock(model_.device(), this);
        deviceSlot_->addWidget(device_);
    }
}

} // namespace wf
