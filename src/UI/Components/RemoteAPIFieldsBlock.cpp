/*
 * Builds the editor for endpoint, model and key and keeps it in step with the controller. Edits of
 * endpoint and model leave through the block's signals, while the typed key goes straight to the
 * controller. The controller's change signals lead back into the refresh methods, which read its
 * current state again and set their widgets from it, so they can run at any time and in any order.
 * The constructor creates the widgets, then connects them, then runs each refresh once. Deleting
 * the key takes a detour: the button raises a flag in the controller, and the flag opens the
 * dialog.
 */
#include "UI/Components/RemoteAPIFieldsBlock.h"

#include "UI/Components/BorderedFields.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace wf {

namespace {

QFont scaled(QFont font, double factor, bool semibold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    if (semibold) {
        font.setWeight(QFont::DemiBold);
    }
    return font;
}

// Changes only WindowText, the role a QLabel draws its text in, on a copy of the label's palette.
// Desktop colours are looked up in that same palette.
void tint(QLabel* label, const PaletteColor& color) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, toQColor(color, label->palette()));
    label->setPalette(colours);
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(scaled(parent->font(), 0.85, true));
    tint(label, ControlColors::secondary);
    return label;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(scaled(parent->font(), 0.92));
    tint(label, ControlColors::secondary);
    return label;
}

// The new column belongs to `block` as soon as it is added, so callers fill it without having to
// delete it. Its spacing of 4 keeps a caption close to its field, while the block's own spacing of
// 8 sets the sections apart.
QVBoxLayout* section(QVBoxLayout* block) {
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->setContentsMargins(0, 0, 0, 0);
    block->addLayout(column);
    return column;
}

} // namespace

// The controller is kept by reference and must outlive the block.
RemoteAPIFieldsBlock::RemoteAPIFieldsBlock(RemoteAPIBackendController& controller,
                                           RemoteAPIFieldsConfig config, const QString& endpointText,
                                           const QString& modelText, QWidget* footer, QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , config_(std::move(config)) {
    auto* block = new QVBoxLayout(this);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);

    // Endpoint.
    QVBoxLayout* endpointColumn = section(block);
    endpointColumn->addWidget(caption(QStringLiteral("Endpoint"), this));
    endpoint_ = new BorderedTextField(QString(), endpointText, this);
    // These are hints for input methods, not a validator: an unusable address can still be entered
    // and is judged by refreshWarning.
    endpoint_->field()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
    endpointColumn->addWidget(endpoint_);
    endpointColumn->addWidget(
        new SettingsExampleRow(QStringLiteral("OpenAI"), config_.endpointExample, this));
    // Symbol and text share a widget of their own so that refreshWarning can show or hide both
    // with one call, and the column closes the gap.
    warningRow_ = new QWidget(this);
    auto* warningLine = new QHBoxLayout(warningRow_);
    warningLine->setContentsMargins(0, 0, 0, 0);
    warningLine->setSpacing(4);
    warning_ = new QLabel(warningRow_);
    warning_->setWordWrap(true);
    warning_->setFont(scaled(font(), 0.92));
    tint(warning_, ControlColors::orange);
    warningLine->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                           ControlColors::orange,
                                           static_cast<int>(warning_->font().pointSizeF()), warningRow_),
                           0, Qt::AlignTop);
    warningLine->addWidget(warning_, 1);
    endpointColumn->addWidget(warningRow_);
    endpointColumn->addWidget(note(RemoteAPIFieldsTexts::endpointNote(), this));

    // Model.
    QVBoxLayout* modelColumn = section(block);
    modelColumn->addWidget(caption(QStringLiteral("Modell"), this));
    model_ = new BorderedTextField(QString(), modelText, this);
    model_->field()->setInputMethodHints(Qt::ImhNoPredictiveText);
    modelColumn->addWidget(model_);
    modelColumn->addWidget(new SettingsExampleRow(QStringLiteral("OpenAI"), config_.modelExample, this));

    // API key.
    QVBoxLayout* keyColumn = section(block);
    keyColumn->addWidget(caption(QStringLiteral("API-Key"), this));
    // The row has one place for two labels: the mask of the stored key, or the note on the keyring
    // check. refreshKeyState shows at most one of them.
    storedRow_ = new QWidget(this);
    auto* storedLine = new QHBoxLayout(storedRow_);
    storedLine->setContentsMargins(0, 0, 0, 0);
    storedLine->setSpacing(4);
    auto* storedCaption = new QLabel(QStringLiteral("Gespeichert:"), storedRow_);
    storedCaption->setFont(scaled(font(), 0.85));
    tint(storedCaption, ControlColors::secondary);
    storedMask_ = new QLabel(storedRow_);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with its own size; it takes the caption's so that both read as
    // one line.
    mono.setPointSizeF(storedCaption->font().pointSizeF());
    storedMask_->setFont(mono);
    storedMask_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tint(storedMask_, ControlColors::secondary);
    storedCheck_ = new QLabel(storedRow_);
    storedCheck_->setObjectName(QStringLiteral("storedKeyCheck"));
    storedCheck_->setFont(storedCaption->font());
    storedCheck_->setWordWrap(true);
    tint(storedCheck_, ControlColors::secondary);
    storedLine->addWidget(storedCaption);
    storedLine->addWidget(storedMask_);
    storedLine->addWidget(storedCheck_, 1);
    storedLine->addStretch();
    keyColumn->addWidget(storedRow_);
    key_ = new BorderedSecureField(QString(), this);
    keyColumn->addWidget(key_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    save_ = new QPushButton(QStringLiteral("Speichern"), this);
    // In a dialog, push buttons are auto-default, and Enter in a text field could then press one.
    // Turned off for this button and the two others of the block, so that Enter neither saves,
    // deletes nor tests.
    save_->setAutoDefault(false);
    delete_ = new QPushButton(QStringLiteral("Löschen"), this);
    delete_->setAutoDefault(false);
    buttons->addWidget(save_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    keyColumn->addLayout(buttons);
    keyNote_ = note(QString(), this);
    keyColumn->addWidget(keyNote_);

    // Connection test.
    QVBoxLayout* testColumn = section(block);
    auto* testRow = new QHBoxLayout;
    testRow->setSpacing(8);
    test_ = new QPushButton(QStringLiteral("Verbindung testen"), this);
    test_->setAutoDefault(false);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0); // busy
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 8);
    testRow->addWidget(test_);
    testRow->addWidget(spinner_);
    testRow->addStretch();
    testColumn->addLayout(testRow);
    statusRow_ = new QWidget(this);
    auto* statusLine = new QHBoxLayout(statusRow_);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(4);
    statusSymbol_ = new QLabel(statusRow_);
    status_ = new QLabel(statusRow_);
    status_->setWordWrap(true);
    status_->setFont(scaled(font(), 0.92));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLine->addWidget(statusSymbol_, 0, Qt::AlignTop);
    statusLine->addWidget(status_, 1);
    testColumn->addWidget(statusRow_);

    // A footer passed in becomes a child of the block and is deleted with it; null leaves the
    // block without one.
    if (footer) {
        footer->setParent(this);
        block->addWidget(footer);
    }

    // The warning judges what the user typed once they pause or leave the
    // field, not each half-typed address on the way (it would come and go,
    // and the fields below with it). A text set from outside is judged at once.
    warningPause_ = new QTimer(this);
    // Starting a running timer begins its interval anew, so a burst of typing is judged once: with
    // keys at 0, 300 and 600 ms the warning is refreshed at 1300 ms.
    warningPause_->setSingleShot(true);
    warningPause_->setInterval(warningPause);
    connect(warningPause_, &QTimer::timeout, this, &RemoteAPIFieldsBlock::refreshWarning);
    // Judging now makes a pending pause pointless, so it is stopped first and the same text is not
    // judged a second time.
    connect(endpoint_->field(), &QLineEdit::editingFinished, this, [this] {
        warningPause_->stop();
        refreshWarning();
    });
    // The caller hears of the edit first, then an old result is cleared.
    connect(endpoint_, &BorderedTextField::textEdited, this, [this](const QString& text) {
        if (endpoint_->field()->isModified()) { // typed (setText clears the flag)
            warningPause_->start();
        } else {
            warningPause_->stop();
            refreshWarning();
        }
        Q_EMIT endpointCommitted(text);
        controller_.resetConnectionTest();
    });
    connect(model_, &BorderedTextField::textEdited, this, [this](const QString& text) {
        Q_EMIT modelChanged(text);
        controller_.resetConnectionTest();
    });
    // Filled before the connection below exists, so that taking over the controller's pending key
    // does not send it straight back.
    key_->setText(controller_.pendingAPIKey());
    connect(key_, &BorderedTextField::textEdited, this,
            [this](const QString& text) { controller_.setPendingAPIKey(text); });
    // The controller can change the pending key as well, so the field follows it. While the user
    // types, the text that comes back equals the field's; the comparison then skips setText, which
    // would otherwise rewrite the field under the cursor and could set off another round.
    connect(&controller_, &RemoteAPIBackendController::pendingAPIKeyChanged, this, [this] {
        if (key_->text() != controller_.pendingAPIKey()) {
            key_->setText(controller_.pendingAPIKey());
        }
        save_->setEnabled(!controller_.pendingAPIKey().isEmpty());
    });
    connect(save_, &QPushButton::clicked, &controller_, &RemoteAPIBackendController::saveAPIKey);
    // Nothing is deleted here. The flag makes the controller signal, refreshConfirmation opens the
    // dialog, and its answer decides.
    connect(delete_, &QPushButton::clicked, this,
            [this] { controller_.setShowDeleteAPIKeyConfirmation(true); });
    connect(test_, &QPushButton::clicked, &controller_, &RemoteAPIBackendController::runConnectionTest);
    connect(&controller_, &RemoteAPIBackendController::storedAPIKeyStateChanged, this,
            &RemoteAPIFieldsBlock::refreshKeyState);
    connect(&controller_, &RemoteAPIBackendController::connectionTestStatusChanged, this,
            &RemoteAPIFieldsBlock::refreshTest);
    // Shares refreshTest with the status signal, because that method sets the button's enabled
    // state along with the status line.
    connect(&controller_, &RemoteAPIBackendController::canRunConnectionTestChanged, this,
            &RemoteAPIFieldsBlock::refreshTest);
    connect(&controller_, &RemoteAPIBackendController::showDeleteAPIKeyConfirmationChanged, this,
            &RemoteAPIFieldsBlock::refreshConfirmation);

    // The signals report only later changes, so the state the controller already has is fetched
    // once by hand. If its confirmation flag is already set, the last call opens the dialog right
    // away.
    save_->setEnabled(!controller_.pendingAPIKey().isEmpty());
    refreshWarning();
    refreshKeyState();
    refreshTest();
    refreshConfirmation();
}

RemoteAPIFieldsBlock::~RemoteAPIFieldsBlock() {
    // A field that has the keyboard reports its end of editing while the
    // children go, after this block's own part is gone: it must reach nothing here.
    disconnect(endpoint_->field(), nullptr, this, nullptr);
    // With no signal and no slot named, every connection from that field to this block is cut,
    // lambdas included, since they were connected with the block as their context.
    disconnect(endpoint_, nullptr, this, nullptr);
    disconnect(model_, nullptr, this, nullptr);
    disconnect(key_, nullptr, this, nullptr);
}

void RemoteAPIFieldsBlock::refreshWarning() {
    const auto warning = RemoteAPIFieldsTexts::endpointWarning(endpoint_->text());
    warning_->setText(warning.value_or(QString()));
    warningRow_->setVisible(warning.has_value());
}

// Example: while a check runs and a key was known before, the row reads "wird geprüft …", the mask
// is hidden, and "Löschen" stays visible. Once the keyring has answered that there is no key, both
// check and mask are empty, so the row and "Löschen" disappear and the placeholder is the one from
// the config.
void RemoteAPIFieldsBlock::refreshKeyState() {
    const bool stored = controller_.hasStoredAPIKey();
    // While the keyring is asked, or gave no answer, the row says so in
    // place of the mask; the rest shows the state it last answered.
    const auto check = RemoteAPIFieldsTexts::storedKeyCheck(controller_.storedAPIKeyCheck(),
                                                            controller_.storedAPIKeyProblem());
    storedCheck_->setText(check.value_or(QString()));
    storedCheck_->setVisible(check.has_value());
    storedMask_->setText(controller_.storedAPIKeyMask().value_or(QString()));
    storedMask_->setVisible(!check);
    storedRow_->setVisible(check || controller_.storedAPIKeyMask().has_value());
    key_->setPlaceholder(RemoteAPIFieldsTexts::keyPlaceholder(stored, config_.apiKeyPlaceholderEmpty));
    delete_->setVisible(stored);
    keyNote_->setText(RemoteAPIFieldsTexts::keyNote(stored));
}

// An idle test has no status line: the row is hidden and the method ends early, leaving the old
// symbol in place but out of sight. A running test has a line without a symbol, so only the symbol
// label is hidden and the spinner shows the activity.
void RemoteAPIFieldsBlock::refreshTest() {
    const RemoteAPIConnectionTestStatus& status = controller_.connectionTestStatus();
    test_->setEnabled(controller_.canRunConnectionTest());
    spinner_->setVisible(status.state == RemoteAPIConnectionTestStatus::Case::running);
    const auto line = RemoteAPIFieldsTexts::statusLine(status);
    statusRow_->setVisible(line.has_value());
    if (!line) {
        status_->clear();
        return;
    }
    using Tone = RemoteAPIFieldsTexts::StatusLine::Tone;
    const PaletteColor color = line->tone == Tone::green ? Palette::green
                               : line->tone == Tone::red ? Palette::red
                                                         : ControlColors::secondary;
    status_->setText(line->text);
    tint(status_, color);
    // A pixmap does not tell which symbol it holds, so the label's object name carries it.
    statusSymbol_->setObjectName(line->symbol);
    statusSymbol_->setVisible(!line->symbol.isEmpty());
    if (!line->symbol.isEmpty()) {
        // The colour is baked into the pixmap, so it is made anew for each status, as high as a
        // line of the status text.
        statusSymbol_->setPixmap(
            tintedSymbol(line->symbol, toQColor(color, palette()), status_->fontMetrics().height()));
    }
}

// Brings the dialog in line with the controller's flag: cleared closes an open one, set opens one
// unless it is already there. `confirmation_` is a QPointer and turns null when the box deletes
// itself after closing, so neither test meets a dangling pointer.
void RemoteAPIFieldsBlock::refreshConfirmation() {
    if (!controller_.showDeleteAPIKeyConfirmation()) {
        if (confirmation_) {
            confirmation_->close();
        }
        return;
    }
    if (confirmation_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("API-Key löschen?"),
                                QStringLiteral("API-Key löschen?"), QMessageBox::NoButton, this);
    box->setInformativeText(config_.deleteConfirmationMessage);
    QPushButton* remove = box->addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    // As the only button with the reject role it is also the escape button, so Escape or closing
    // the window counts as "Abbrechen".
    box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    // However the dialog closes, the flag goes back; only "Löschen" deletes.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Read before the flag is reset, because the reset can lead back into refreshConfirmation,
        // which closes the box again.
        const bool confirmed = box->clickedButton() == remove;
        controller_.setShowDeleteAPIKeyConfirmation(false);
        if (confirmed) {
            controller_.deleteAPIKey();
        }
    });
    // Returns at once instead of waiting for the answer, which arrives through the finished
    // handler above.
    box->open();
}

} // namespace wf
