/*
 * Builds the widgets of the API section and ties them to the model in both directions. Input goes
 * into the model, which answers with `changed` or `statusChanged`, and refresh() or
 * refreshStatus() then redraws from its getters. Choices that need consent come back from the
 * model as a question, which askFirst() puts to the user. Copy actions finish in callbacks that
 * may run after the view is gone. The constructor has to create the widgets before its closing
 * refresh(), which touches them.
 */
#include "UI/Settings/EgressAPISectionView.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/PortConflictSheet.h"
#include "UI/Settings/PortConflictSheetModel.h"
#include "UI/Settings/SettingsClipboard.h"
#include "UI/Settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

// Taken from the model so that the field's range and the clamping in setPort() cannot drift apart.
constexpr int minPort = EgressAPISectionModel::minPort;
constexpr int maxPort = EgressAPISectionModel::maxPort;

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* blockHeading(const QString& text, QWidget* parent) {
    QLabel* label = SettingsWidgets::headline(text, parent);
    return label;
}

// Scales the point size: a 10 point base with factor 0.88 gives 8.8. The base font has to be sized
// in points, since Qt reports -1 for one sized in pixels.
QFont monospaced(const QFont& base, double factor) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

// The symbol is drawn as high as a line of the widget's font, so it follows the text size.
QIcon tinted(const QString& symbol, const PaletteColor& color, const QWidget* widget) {
    return QIcon(
        tintedSymbol(symbol, toQColor(color, widget->palette()), QFontMetrics(widget->font()).height()));
}

} // namespace

// ---- EgressPortField ----

EgressPortField::EgressPortField(QWidget* parent)
    : QSpinBox(parent) {
    setRange(minPort, maxPort);
    setGroupSeparatorShown(false);
    // Holds valueChanged back until the entry is finished. Otherwise typing 18080 would store 1808
    // on the way, as that is already in range.
    setKeyboardTracking(false);
    // An entry left unfinished, such as 80, falls back to the last valid port and not to the
    // nearest limit.
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setAlignment(Qt::AlignRight);
    setAccessibleName(QStringLiteral("Port"));
    setFont(monospaced(font(), 1.0));
    // Measured after the fixed-width font is set: room for the six digits validate() lets through,
    // plus 40 pixels for frame and buttons.
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 40);
}

QValidator::State EgressPortField::validate(QString& input, int&) const {
    // Any run of up to six digits may stand while typing; only a number in
    // range is acceptable (and committed).
    if (input.isEmpty()) {
        // Empty has to be allowed, or the old number could not be cleared to type a new one.
        return QValidator::Intermediate;
    }
    if (input.size() > 6 || !std::all_of(input.cbegin(), input.cend(), [](QChar c) { return c.isDigit(); })) {
        return QValidator::Invalid;
    }
    // Six digits fit into an int. 8080 is acceptable; 80 and 70000 may stand during typing but are
    // not committed; 1234567 was already refused above.
    const int value = input.toInt();
    return value >= minPort && value <= maxPort ? QValidator::Acceptable : QValidator::Intermediate;
}

// ---- EgressAPISectionView ----

EgressAPISectionView::EgressAPISectionView(EgressAPISectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    using Model = EgressAPISectionModel;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    // The switch.
    auto* master = new QHBoxLayout;
    master->setSpacing(4);
    master->addWidget(new QLabel(Model::masterTitle(), this));
    master->addWidget(new InfoButton(Model::masterInfo(), this));
    master->addStretch(1);
    enabled_ = new QCheckBox(this);
    enabled_->setAccessibleName(Model::masterTitle());
    master->addWidget(enabled_);
    column->addLayout(master);
    column->addWidget(SettingsWidgets::footnote(Model::masterFootnote(), this));
    column->addWidget(divider(this));

    // The port.
    auto* portLine = new QHBoxLayout;
    portLine->addWidget(new QLabel(Model::portTitle(), this));
    portLine->addStretch(1);
    port_ = new EgressPortField(this);
    portLine->addWidget(port_);
    diagnose_ = SettingsWidgets::symbolButton(QStringLiteral("stethoscope"), Model::diagnoseName(), this);
    portLine->addWidget(diagnose_);
    column->addLayout(portLine);
    column->addWidget(divider(this));

    // Who may reach it.
    auto* access = new QVBoxLayout;
    access->setSpacing(4);
    access->addWidget(blockHeading(Model::accessTitle(), this));
    // Rows are appended in the model's order, and accessRow() later finds them by the enumerator's
    // number, so both orders have to agree.
    for (const EgressAccessMode mode : Model::accessModes()) {
        auto* row = new OptionRow(this);
        const auto text = Model::accessRow(mode);
        // These texts do not depend on other settings and are set once; the authentication rows
        // get theirs in refresh().
        row->setTexts(text.title, text.badge, text.badgeColor, text.subtitle);
        // The tailnet row stays visible but cannot be clicked; selectAccessMode() refuses that
        // mode as well.
        row->setEnabled(Model::isSelectable(mode));
        // The model either settles the choice itself or returns a question. This handler marks no
        // row: refresh() does that once the setting has changed, so a cancelled question leaves
        // the marking alone.
        connect(row, &OptionRow::clicked, this, [this, mode] { askFirst(model_.selectAccessMode(mode)); });
        access->addWidget(row);
        accessRows_ << row;
    }
    column->addLayout(access);
    column->addWidget(divider(this));

    // Whether a token is needed.
    auto* auth = new QVBoxLayout;
    auth->setSpacing(4);
    auth->addWidget(blockHeading(Model::authTitle(), this));
    for (const EgressAuthenticationMode mode : Model::authModes()) {
        auto* row = new OptionRow(this);
        connect(row, &OptionRow::clicked, this, [this, mode] { askFirst(model_.selectAuthMode(mode)); });
        auth->addWidget(row);
        authRows_ << row;
    }
    column->addLayout(auth);
    // The order of these calls is the order on screen: both blocks append themselves to the
    // column, with the error line below them.
    buildTokenBlock(column);
    buildStatusBlock(column);

    lastError_ = SettingsWidgets::footnote({}, this, ControlColors::orange);
    lastError_->hide();
    column->addWidget(lastError_);

    // `changed` redraws the whole section, `statusChanged` just the status part, so a client
    // coming or going does not touch the input fields.
    connect(&model_, &Model::changed, this, &EgressAPISectionView::refresh);
    connect(&model_, &Model::statusChanged, this, &EgressAPISectionView::refreshStatus);
    connect(enabled_, &QCheckBox::toggled, &model_, &Model::setEnabled);
    connect(port_, &QSpinBox::valueChanged, &model_, &Model::setPort);
    connect(diagnose_, &QToolButton::clicked, this, &EgressAPISectionView::openPortSheet);
    // Fills the widgets for the first time. It may follow the connections because refresh() blocks
    // the signals of the switch and the port field, so nothing is written back.
    refresh();
}

EgressAPISectionView::~EgressAPISectionView() = default;

void EgressAPISectionView::buildTokenBlock(QVBoxLayout* column) {
    // The token widgets share this parent, so refresh() can hide them together when the API is
    // off.
    tokenBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(tokenBlock_);
    block->setContentsMargins(20, 0, 0, 0);
    block->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(EgressAPISectionModel::tokenTitle(), tokenBlock_));
    line->addWidget(new InfoButton(EgressAPISectionModel::tokenInfo(), tokenBlock_));
    line->addStretch(1);
    showToken_ = new QPushButton(tokenBlock_);
    copyToken_ = new QPushButton(EgressAPISectionModel::copyTokenName(), tokenBlock_);
    regenerate_ = new QPushButton(EgressAPISectionModel::regenerateName(), tokenBlock_);
    line->addWidget(showToken_);
    line->addWidget(copyToken_);
    line->addWidget(regenerate_);
    block->addLayout(line);

    token_ = new QLabel(tokenBlock_);
    // Shown literally, so no character of the token can be taken for markup.
    token_->setTextFormat(Qt::PlainText);
    token_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    token_->setFont(monospaced(font(), 0.88));
    token_->setMargin(8);
    token_->setAutoFillBackground(true);
    // Auto-fill paints with the palette's Window colour, so that role is replaced in a copy
    // belonging to this label.
    QPalette tokenPalette = token_->palette();
    tokenPalette.setColor(QPalette::Window, toQColor(Palette::controlBackground, palette()));
    token_->setPalette(tokenPalette);
    block->addWidget(token_);
    tokenHidden_ = SettingsWidgets::footnote(EgressAPISectionModel::tokenHiddenNote(), tokenBlock_);
    block->addWidget(tokenHidden_);
    copied_ = SettingsWidgets::footnote(EgressAPISectionModel::copiedNote(), tokenBlock_, Palette::green);
    copied_->hide();
    block->addWidget(copied_);
    column->addWidget(tokenBlock_);

    connect(showToken_, &QPushButton::clicked, &model_, &EgressAPISectionModel::toggleToken);
    // Goes through the view, unlike its two neighbours, because the clipboard and the short
    // confirmation note are handled here.
    connect(copyToken_, &QPushButton::clicked, this, &EgressAPISectionView::copyToken);
    connect(regenerate_, &QPushButton::clicked, &model_, &EgressAPISectionModel::regenerateToken);
}

void EgressAPISectionView::buildStatusBlock(QVBoxLayout* column) {
    statusBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(statusBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    // A layout of its own keeps the card's place above the example while refreshStatus() swaps the
    // card.
    cardSlot_ = new QVBoxLayout;
    block->addLayout(cardSlot_);

    // The card's content stays; only its frame changes with colour and symbol.
    cardContent_ = new QWidget;
    auto* content = new QVBoxLayout(cardContent_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(3);
    headline_ = SettingsWidgets::headline({}, cardContent_);
    content->addWidget(headline_);
    details_ = SettingsWidgets::footnote({}, cardContent_);
    content->addWidget(details_);
    selfTestRow_ = new QWidget(cardContent_);
    auto* selfTestLine = new QHBoxLayout(selfTestRow_);
    selfTestLine->setContentsMargins(0, 0, 0, 0);
    selfTestLine->setSpacing(4);
    selfTest_ = SettingsWidgets::footnote({}, selfTestRow_);
    selfTestLine->addWidget(selfTest_, 1);
    QToolButton* testNow = SettingsWidgets::symbolButton(QStringLiteral("arrow.clockwise"),
                                                         EgressAPISectionModel::testNowName(), selfTestRow_);
    selfTestLine->addWidget(testNow);
    content->addWidget(selfTestRow_);
    // Asks for a probe right away; the result comes back through `statusChanged`.
    connect(testNow, &QToolButton::clicked, &model_, &EgressAPISectionModel::probeNow);

    // The example.
    auto* heading = SettingsWidgets::footnote(EgressAPISectionModel::exampleTitle(), statusBlock_);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    block->addWidget(heading);
    auto* exampleRow = new QHBoxLayout;
    exampleRow->setSpacing(4);
    example_ = new QLabel(statusBlock_);
    example_->setTextFormat(Qt::PlainText);
    example_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The command may be longer than the section is wide and wraps instead of widening it.
    example_->setWordWrap(true);
    example_->setFont(monospaced(font(), 0.85));
    exampleRow->addWidget(example_, 1);
    copyExample_ = SettingsWidgets::symbolButton(QStringLiteral("doc.on.doc"),
                                                 EgressAPISectionModel::copyExampleName(), statusBlock_);
    // The same icon and colour are set again in copyExampleWithToken() once the check mark has
    // been shown; change both together.
    copyExample_->setIcon(tinted(QStringLiteral("doc.on.doc"), Palette::blue, this));
    exampleRow->addWidget(copyExample_);
    block->addLayout(exampleRow);
    exampleNote_ = SettingsWidgets::footnote({}, statusBlock_);
    block->addWidget(exampleNote_);
    column->addWidget(statusBlock_);
    // The label shows example(), while the button asks the model for the text to copy, which has
    // the token filled in when one is required.
    connect(copyExample_, &QToolButton::clicked, this, &EgressAPISectionView::copyExampleWithToken);
}

OptionRow* EgressAPISectionView::accessRow(EgressAccessMode mode) const {
    // value() yields null for an index outside the list. refresh() uses the result without a
    // check, so each listed mode needs its row.
    return accessRows_.value(static_cast<int>(mode));
}

OptionRow* EgressAPISectionView::authRow(EgressAuthenticationMode mode) const {
    return authRows_.value(static_cast<int>(mode));
}

void EgressAPISectionView::refresh() {
    const bool enabled = model_.enabled();
    {
        // Without the blockers, setting the widgets would fire toggled and valueChanged and write
        // the values back into the model. They last until the closing brace.
        const QSignalBlocker blockSwitch(enabled_);
        enabled_->setChecked(enabled);
        const QSignalBlocker blockPort(port_);
        // The spin box limits a stored port outside its range for display; with its signals
        // blocked the setting keeps its value.
        port_->setValue(model_.port());
    }
    for (const EgressAccessMode mode : EgressAPISectionModel::accessModes()) {
        accessRow(mode)->setSelected(model_.accessMode() == mode);
    }
    for (const EgressAuthenticationMode mode : EgressAPISectionModel::authModes()) {
        // Fetched each time, because the wording follows the access mode, which may be what has
        // just changed.
        const auto text = model_.authRow(mode);
        authRow(mode)->setTexts(text.title, text.badge, text.badgeColor, text.subtitle);
        authRow(mode)->setSelected(model_.authMode() == mode);
    }

    const std::optional<QString>& token = model_.displayedToken();
    tokenBlock_->setVisible(enabled);
    showToken_->setText(model_.showTokenName());
    // While the keyring is asked for the token, its buttons wait.
    for (QPushButton* button : {showToken_, copyToken_, regenerate_}) {
        button->setEnabled(!model_.tokenBusy());
    }
    // Hiding the token also empties the label, so the plain text does not linger in an invisible
    // widget.
    token_->setText(token.value_or(QString()));
    token_->setVisible(token.has_value());
    // The opposite of the line before: inside the block either the token or the note is visible.
    tokenHidden_->setVisible(!token.has_value());

    statusBlock_->setVisible(enabled);
    example_->setText(model_.example());
    exampleNote_->setText(model_.exampleNote());
    lastError_->setText(model_.lastError());
    lastError_->setVisible(!model_.lastError().isEmpty());
    // The first card comes from this call, since the constructor runs refresh() and not
    // refreshStatus() directly.
    refreshStatus();
}

void EgressAPISectionView::showEvent(QShowEvent* event) {
    // Being visible is what lets the self-probe run; hideEvent() is the counterpart and stops it,
    // so the two have to stay paired.
    model_.setWatched(true);
    QWidget::showEvent(event);
}

void EgressAPISectionView::hideEvent(QHideEvent* event) {
    model_.setWatched(false);
    QWidget::hideEvent(event);
}

void EgressAPISectionView::refreshStatus() {
    const auto card = model_.statusCard();
    headline_->setText(card.headline);
    details_->setText(card.detailLines.join(QLatin1Char('\n')));
    // Hidden when there are no details, so that an empty line takes no space in the card.
    details_->setVisible(!card.detailLines.isEmpty());
    // The self-test line is tied to a running server, not to the switch, which may be on while the
    // server is not running.
    selfTestRow_->setVisible(model_.isRunning());
    selfTest_->setText(model_.selfTestText());

    const QColor color = toQColor(card.color, palette());
    // Identifies the frame by symbol and resolved colour. The texts above are already updated, so
    // with an equal key the frame can stay. As the colour is resolved against the palette, a
    // changed theme gives a new key at the next refresh.
    const QString key = card.symbol + color.name(QColor::HexArgb);
    if (key == cardKey_) {
        return;
    }
    cardKey_ = key;
    if (card_ != nullptr) {
        // Detached first, because deleting the old frame deletes its children, and the content
        // with its labels is needed for the next one.
        cardContent_->setParent(nullptr);
        delete card_;
    }
    card_ = new SettingsBannerShell(card.color, card.symbol, cardContent_, nullptr, statusBlock_);
    card_->setProperty("colorName", color.name(QColor::HexArgb));
    // The deleted card has left the layout by itself, so the new one takes its place as the only
    // entry.
    cardSlot_->addWidget(card_);
}

void EgressAPISectionView::askFirst(std::optional<EgressAPISectionModel::Question> question) {
    // No question means that the model has applied the choice or had nothing to do.
    if (!question) {
        return;
    }
    // One question at a time: a further click while a box is open is ignored, not queued.
    if (confirmation_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, question->title, question->message,
                                QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirmButton = box->addButton(question->confirm, QMessageBox::DestructiveRole);
    QPushButton* cancelButton = box->addButton(EgressAPISectionModel::cancelName(), QMessageBox::RejectRole);
    // Enter and Escape both lead to cancelling, so access is widened by a deliberate click alone.
    box->setDefaultButton(cancelButton);
    box->setEscapeButton(cancelButton);
    // The action moves into the handler because the box outlives this call. Any button other than
    // the confirming one leaves the settings untouched.
    connect(box, &QMessageBox::buttonClicked, this,
            [confirmButton, onConfirm = std::move(question->onConfirm)](QAbstractButton* clicked) {
                if (clicked == confirmButton) {
                    onConfirm();
                }
            });
    // Closing in any way ends the question.
    connect(box, &QMessageBox::finished, this, [this] { confirmation_.clear(); });
    confirmation_ = box;
    // open() returns immediately, so the answer arrives through the connections above and nothing
    // may be expected of it here.
    box->open();
}

void EgressAPISectionView::copyToken() {
    // The keyring may answer after the section has been closed, so the callback holds a guarded
    // pointer and not `this`.
    QPointer<EgressAPISectionView> self(this);
    model_.tokenForCopying([self](const QString& token) {
        if (!self) {
            return;
        }
        SettingsClipboard::copyConcealed(token);
        // Shown once the token is on the clipboard; after a failure the note stays away and the
        // error line speaks instead.
        self->copied_->show();
        QPointer<QLabel> note(self->copied_);
        // The view is the timer's context, so the timer does not fire after the view is destroyed.
        QTimer::singleShot(2000, self, [note] {
            if (note) {
                note->hide();
            }
        });
    });
}

void EgressAPISectionView::copyExampleWithToken() {
    QPointer<EgressAPISectionView> self(this);
    model_.exampleForCopying([self](const EgressAPISectionModel::ClipboardText& example) {
        if (!self) {
            return;
        }
        // The model decides: a command with a token in it is copied as concealed, one without as
        // ordinary text.
        if (example.concealed) {
            SettingsClipboard::copyConcealed(example.text);
        } else {
            SettingsClipboard::copy(example.text);
        }
        // The check mark confirms the copy in place for 1.5 seconds, then the handler below
        // restores the copy symbol.
        self->copyExample_->setIcon(tinted(QStringLiteral("checkmark"), Palette::green, self));
        QPointer<QToolButton> button(self->copyExample_);
        QTimer::singleShot(1500, self, [button, self] {
            if (button && self) {
                button->setIcon(tinted(QStringLiteral("doc.on.doc"), Palette::blue, self));
            }
        });
    });
}

void EgressAPISectionView::openPortSheet() {
    // An open sheet is kept; a second click makes no further sheet or model.
    if (sheet_) {
        return;
    }
    // A fresh model for each sheet, starting from the port stored at this moment. A port chosen
    // there goes into the setting and reaches the field through refresh().
    sheet_ = new PortConflictSheet(model_.makePortSheetModel(), this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->open();
}

} // namespace wf
