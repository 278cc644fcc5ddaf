/*
 * Shows one model download as a dialog whose middle card and footer buttons follow the view model.
 * A change of presentation rebuilds both and may then close the sheet, while a progress report
 * only redraws the file list and updates the pause button. Clicks go to the view model, which
 * answers through those same signals. The download is first asked to start when the sheet is
 * shown, and the ways out shown here, from button, Escape or timer, meet in dismissNow(), which
 * acts only once.
 */
#include "UI/Models/ModelDownloadSheet.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/WindowActivation.h"
#include "UI/Models/ModelDownloadSheetTexts.h"
#include "UI/Models/SheetCard.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace wf {

namespace {

using Texts = ModelDownloadSheetTexts::FooterButton;
using PKind = DownloadSheetPresentation::Kind;

QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// Takes the family from the system's fixed-width font but the size from the base, so it scales
// along with the text around it. Digits of equal width keep the byte and speed figures from
// jumping as they change.
QFont monospaced(const QFont& base, double factor) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

// Changes a copy of the label's palette and sets it back, so other labels are not affected. The
// colour is resolved once, at the time of the call.
void tint(QLabel* label, const PaletteColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(color, palette));
    label->setPalette(palette);
}

// Plain text is forced because QLabel otherwise guesses the format: a file name or error detail
// that looks like markup would be rendered instead of shown as it is.
QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (secondary) {
        tint(label, ControlColors::secondary);
    }
    return label;
}

// A small indeterminate progress indicator.
QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A range from 0 to 0 puts the bar in Qt's busy mode, which shows movement without a value.
    // With the text hidden, the accessible name is what a screen reader has to announce.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(28, 8);
    bar->setAccessibleName(QStringLiteral("Läuft"));
    return bar;
}

// Only the second line wraps; the first is meant for a short title and sets the minimum width of
// the box.
QWidget* twoLines(const QString& first, const QFont& firstFont, const QString& second,
                  const QFont& secondFont, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(textLabel(first, firstFont, box));
    auto* secondLabel = textLabel(second, secondFont, box, true);
    secondLabel->setWordWrap(true);
    lines->addWidget(secondLabel);
    return box;
}

// Hands back two things: the card as the result and its layout through `row`. The card owns the
// layout, so callers just add widgets, using the card as their parent.
SheetCard* cardWithRow(QWidget* parent, int spacing, QHBoxLayout*& row) {
    auto* card = new SheetCard(parent);
    row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(spacing);
    return card;
}

} // namespace

// The view model is a child of the dialog and is deleted with it. Construction only prepares the
// first view; nothing is started until showEvent().
ModelDownloadSheet::ModelDownloadSheet(LocalSTTEngine engine, bool autoStart,
                                       ModelDownloadSheetViewModel::CoordinatorFactory coordinatorFactory,
                                       ModelDownloadSheetViewModel::EngineSwapper engineSwapper,
                                       std::function<void()> onDismiss,
                                       std::function<void()> onPickOtherEngine, QWidget* parent,
                                       ModelDownloadSheetViewModel::Runner runner)
    : QDialog(parent)
    , viewModel_(new ModelDownloadSheetViewModel(engine, autoStart, std::move(coordinatorFactory),
                                                 std::move(engineSwapper), std::move(onDismiss),
                                                 std::move(runner), this))
    , onPickOtherEngine_(std::move(onPickOtherEngine)) {
    setWindowTitle(viewModel_->engineDisplayName());
    setMinimumSize(520, 340);
    setAccessibleName(QStringLiteral("Modell-Download: ") + viewModel_->engineDisplayName());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* symbol = makeSymbolLabel(QStringLiteral("arrow.down.circle.fill"), Palette::green, 20, this);
    header->addWidget(symbol, 0, Qt::AlignTop);
    header->addWidget(twoLines(viewModel_->engineDisplayName(), scaled(font(), 1.25, QFont::DemiBold),
                               QStringLiteral("Quelle: ") + ModelDownloadSheetTexts::sourceHint(engine),
                               scaled(font(), 0.85), this),
                      1);
    column->addLayout(header);

    // Content, then the flexible space.
    contentSlot_ = new QVBoxLayout;
    contentSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(contentSlot_);
    column->addStretch(1);

    // Footer.
    footer_ = new QHBoxLayout;
    footer_->setSpacing(8);
    column->addLayout(footer_);

    auto* transparency =
        textLabel(ModelDownloadSheetTexts::transparencyText(engine), scaled(font(), 0.85), this, true);
    transparency->setWordWrap(true);
    column->addWidget(transparency);

    // Single shot, and started only once the download has completed, so that the success card
    // stays visible for kCloseDelayMs before the sheet closes itself.
    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    closeTimer_->setInterval(kCloseDelayMs);
    connect(closeTimer_, &QTimer::timeout, this, &ModelDownloadSheet::dismissNow);

    connect(viewModel_, &ModelDownloadSheetViewModel::presentationChanged, this, [this] {
        // The focused button goes with the old footer: a keyboard user keeps
        // the keyboard in the sheet, on its first control.
        const QWidget* focused = QApplication::focusWidget();
        // This must be read before the rebuild, because hiding the focused button already moves
        // the focus away. The window check keeps the sheet from taking the keyboard when the user
        // is working in another window.
        const bool hadKeyboard = focused != nullptr && focused->window() == this;
        rebuildContent();
        rebuildFooter();
        if (hadKeyboard) {
            focusFirstControl(this);
        }
        // Comes last because it may close the sheet.
        handlePresentationChange();
    });
    connect(viewModel_, &ModelDownloadSheetViewModel::progressChanged, this, [this] {
        // progressRows_ is set only while the file list is on show, so a late progress report
        // cannot disturb the paused, verifying or final cards. The footer is left in place, which
        // keeps the focus and a half-finished click on its buttons intact.
        if (progressRows_ != nullptr) {
            rebuildContent();
        }
        refreshPauseButton();
    });
    rebuildContent();
    rebuildFooter();
}

void ModelDownloadSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can receive several show events, for example after being hidden and shown again;
    // the flag keeps a second one from asking for another start.
    if (!started_) {
        started_ = true;
        viewModel_->startIfAuto();
    }
}

// QDialog calls this for Escape and when the window is closed. Without the override those routes
// would skip finishAndDismiss().
void ModelDownloadSheet::reject() {
    dismissNow();
}

void ModelDownloadSheet::dismissNow() {
    if (dismissed_) {
        return;
    }
    // Set before the calls below, so that if finishing leads back here, for instance through a
    // cancelled presentation, the second call returns at once. Stopping the timer prevents a
    // delayed close after the user has already closed the sheet.
    dismissed_ = true;
    closeTimer_->stop();
    viewModel_->finishAndDismiss();
    // Calls done() directly because reject() is overridden to come back here. The result is
    // Rejected on this path even after a completed download, so a caller cannot tell success from
    // it.
    QDialog::done(QDialog::Rejected);
}

void ModelDownloadSheet::pickOtherEngine() {
    // The callback runs first, while the sheet is still open, and is optional; the sheet closes
    // either way.
    if (onPickOtherEngine_) {
        onPickOtherEngine_();
    }
    dismissNow();
}

// Only two outcomes close the sheet: completion after the delay, and cancellation at once, because
// the user needs no error card for it. Other failures stay open so that the message can be read
// and a footer action chosen.
void ModelDownloadSheet::handlePresentationChange() {
    const DownloadSheetPresentation& now = viewModel_->presentation();
    if (now.kind == PKind::completed) {
        closeTimer_->start();
    } else if (now.kind == PKind::failed && now.error.kind == ModelDownloadError::Kind::cancelled) {
        dismissNow();
    }
}

// The old card is hidden at once but deleted only when control returns to the event loop, so old
// and new are not seen together in the meantime. progressRows_ pointed into the old card and is
// cleared first; makeProgressList() sets it again if the list is what comes next.
void ModelDownloadSheet::rebuildContent() {
    if (content_ != nullptr) {
        content_->hide();
        content_->deleteLater();
    }
    progressRows_ = nullptr;
    const DownloadSheetPresentation& now = viewModel_->presentation();
    // Idle and downloading share the list, which shows a connecting line until files are known.
    // There is no default branch, so a new kind needs its own case; otherwise content_ would still
    // point at the card about to be deleted.
    switch (now.kind) {
    case PKind::idle:
    case PKind::downloading:
        content_ = makeProgressList();
        break;
    case PKind::verifying:
        content_ = makeVerifyingCard(now.fileLabel);
        break;
    case PKind::paused:
        content_ = makePausedCard(now.pausedAt, now.fileLabel);
        break;
    case PKind::completed:
        content_ = makeCompletedCard();
        break;
    case PKind::failed:
        content_ = makeFailureCard(now.error);
        break;
    }
    contentSlot_->addWidget(content_);
    // A widget created under an already visible parent starts hidden, so it has to be shown
    // explicitly.
    content_->show();
}

QWidget* ModelDownloadSheet::makeProgressList() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("progressList"));
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(180);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area out of the tab order, so the keyboard goes to the footer buttons.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* card = new SheetCard(scroll);
    progressRows_ = new QVBoxLayout(card);
    progressRows_->setContentsMargins(16, 16, 16, 16);
    progressRows_->setSpacing(8);

    const QStringList& order = viewModel_->fileOrder();
    const auto& progress = viewModel_->progressByFileLabel();
    if (order.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        row->addWidget(busyIndicator(card));
        row->addWidget(
            textLabel(QStringLiteral("Verbindung wird aufgebaut …"), scaled(font(), 0.95), card, true));
        row->addStretch(1);
        progressRows_->addLayout(row);
    }
    // The order comes from the label list, and the map serves only for lookup. A label that has no
    // progress entry yet is skipped and gets its rows on a later rebuild.
    for (const QString& label : order) {
        const auto found = progress.find(label);
        if (found == progress.end()) {
            continue;
        }
        const ModelDownloadProgress& entry = found->second;
        auto* top = new QHBoxLayout;
        auto* name = new ElidedLabel(label, Qt::ElideMiddle, card);
        // With the Ignored policy a long file name does not widen the sheet; the label takes the
        // space left beside the byte count and shortens the name in the middle, so its beginning
        // and extension stay readable.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setFont(monospaced(font(), 0.95));
        top->addWidget(name, 1);
        top->addWidget(
            textLabel(ModelDownloadSheetTexts::bytesPair(entry), monospaced(font(), 0.85), card, true));
        progressRows_->addLayout(top);

        auto* bar = new QProgressBar(card);
        bar->setRange(0, 1000);
        // Steps of a thousandth move the bar more smoothly than whole percents: a fraction of
        // 0.4567 becomes 456.7 and is rounded to 457.
        bar->setValue(static_cast<int>(std::lround(entry.fractionCompleted() * 1000)));
        bar->setTextVisible(false);
        bar->setAccessibleName(label);
        progressRows_->addWidget(bar);

        auto* bottom = new QHBoxLayout;
        bottom->addWidget(
            textLabel(ModelDownloadSheetTexts::speedString(entry), monospaced(font(), 0.85), card, true));
        bottom->addStretch(1);
        // Without an estimate the line shows the speed alone.
        if (entry.etaSeconds) {
            bottom->addWidget(
                textLabel(QStringLiteral("ETA ") + ModelDownloadSheetTexts::formatETA(*entry.etaSeconds),
                          monospaced(font(), 0.85), card, true));
        }
        progressRows_->addLayout(bottom);
    }
    scroll->setWidget(card);
    return scroll;
}

QWidget* ModelDownloadSheet::makeVerifyingCard(const QString& label) {
    QHBoxLayout* row = nullptr;
    auto* card = cardWithRow(this, 8, row);
    row->addWidget(busyIndicator(card));
    auto* lines = twoLines(QStringLiteral("Verifiziere Integrität …"), scaled(font(), 0.95, QFont::DemiBold),
                           label, monospaced(font(), 0.85), card);
    row->addWidget(lines, 1);
    return card;
}

QWidget* ModelDownloadSheet::makePausedCard(std::int64_t bytes, const QString& label) {
    QHBoxLayout* row = nullptr;
    auto* card = cardWithRow(this, 8, row);
    row->addWidget(makeSymbolLabel(QStringLiteral("pause.circle.fill"), ControlColors::orange, 16, card));
    row->addWidget(twoLines(QStringLiteral("Pausiert"), scaled(font(), 0.95, QFont::DemiBold),
                            ModelDownloadSheetTexts::pausedLine(label, bytes), monospaced(font(), 0.85),
                            card),
                   1);
    return card;
}

// Builds its row by hand rather than through cardWithRow() because this card passes its own
// colours and uses a wider spacing.
QWidget* ModelDownloadSheet::makeCompletedCard() {
    auto* card = new SheetCard(Palette::greenSoft, Palette::green.withOpacity(0.35), this);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    row->addWidget(makeSymbolLabel(QStringLiteral("checkmark.circle.fill"), Palette::green, 26, card));
    row->addWidget(twoLines(viewModel_->engineDisplayName() + QStringLiteral(" ist bereit"),
                            scaled(font(), 1.25, QFont::DemiBold), QStringLiteral("Einsatzbereit für Diktat"),
                            scaled(font(), 0.85), card),
                   1);
    return card;
}

// All wording, icon and colour come from errorCopy(), so a new kind of error is handled there and
// not here. The technical detail is optional and gets its own fixed-width label, which can be
// selected with the mouse for copying.
QWidget* ModelDownloadSheet::makeFailureCard(const ModelDownloadError& error) {
    const ModelDownloadSheetTexts::ErrorCopy copy = ModelDownloadSheetTexts::errorCopy(error);
    auto* card = new SheetCard(this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(makeSymbolLabel(copy.icon, copy.color, 16, card));
    top->addWidget(textLabel(copy.title, scaled(font(), 0.95, QFont::DemiBold), card), 1);
    column->addLayout(top);
    auto* message = textLabel(copy.message, scaled(font(), 0.95), card, true);
    message->setWordWrap(true);
    column->addWidget(message);
    if (copy.detail) {
        auto* detail = textLabel(*copy.detail, monospaced(font(), 0.85), card, true);
        detail->setObjectName(QStringLiteral("failureDetail"));
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(detail);
    }
    return card;
}

// Often runs inside a button's own click: pausing, for example, can change the presentation, which
// leads here. The buttons are therefore hidden and deleted later, since deleting the sender during
// its signal would crash.
void ModelDownloadSheet::rebuildFooter() {
    for (QPushButton* button : std::as_const(buttons_)) {
        button->hide();
        button->deleteLater();
    }
    buttons_.clear();
    pauseButton_ = nullptr;
    // takeAt() passes ownership of the layout item to the caller. Deleting the item frees the
    // stretch or the wrapper around a button, but not the button itself, which is already
    // scheduled above.
    while (QLayoutItem* item = footer_->takeAt(0)) {
        delete item;
    }
    footer_->addStretch(1);
    const auto specs =
        ModelDownloadSheetTexts::footerButtons(viewModel_->presentation(), viewModel_->supportsPause());
    for (const Texts& spec : specs) {
        auto* button = new QPushButton(spec.title, this);
        // Buttons in a QDialog are auto-default, so Return could press one that was not meant for
        // it. Turning this off leaves Return to the button whose spec asks for it.
        button->setAutoDefault(false);
        if (spec.key == Texts::Key::returnKey) {
            markAsDefaultAction(button);
        }
        switch (spec.action) {
        case Texts::Action::pause:
            // Remembered so that progress reports can enable it without a new footer; it stays
            // null when the current buttons include no pause.
            pauseButton_ = button;
            button->setToolTip(QStringLiteral("Download pausieren — Fortschritt bleibt erhalten."));
            connect(button, &QPushButton::clicked, viewModel_, &ModelDownloadSheetViewModel::pause);
            break;
        case Texts::Action::resume:
            connect(button, &QPushButton::clicked, viewModel_, &ModelDownloadSheetViewModel::resume);
            break;
        case Texts::Action::retry:
            connect(button, &QPushButton::clicked, viewModel_, &ModelDownloadSheetViewModel::retry);
            break;
        case Texts::Action::pickOtherEngine:
            connect(button, &QPushButton::clicked, this, &ModelDownloadSheet::pickOtherEngine);
            break;
        // Cancel and close do the same here; what becomes of a running download is left to
        // finishAndDismiss().
        case Texts::Action::cancel:
        case Texts::Action::close:
            connect(button, &QPushButton::clicked, this, &ModelDownloadSheet::dismissNow);
            break;
        }
        footer_->addWidget(button);
        button->show();
        buttons_.append(button);
    }
    // A new button starts enabled, so the pause rule has to be applied again after each rebuild.
    refreshPauseButton();
}

// Pausing is offered only once at least one file is listed; until then the button is visible but
// disabled. Each progress report checks again, so it becomes usable with the first file.
void ModelDownloadSheet::refreshPauseButton() {
    if (pauseButton_ != nullptr) {
        pauseButton_->setEnabled(!viewModel_->fileOrder().isEmpty());
    }
}

} // namespace wf
