/*
 * Builds the window-modal dialogs for library names and lexicon entries and ties their fields to
 * the widget-free rules. Each constructor fills a shared column from top to bottom, adds the
 * button row last and then runs its `refresh`, so the confirm button is right before the first
 * keystroke; later text edits take the same route. They end differently: the name sheet calls its
 * callback and leaves closing to it, while the entry sheet closes itself once its model accepts
 * the term.
 */
#include "UI/Lexicon/LexiconSheets.h"

#include "UI/Lexicon/LexiconSectionModel.h"

#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconControls.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace wf {

namespace {

// Sets up what both sheets share and returns the column for the caller to extend. With
// `WA_DeleteOnClose` the dialog deletes itself when it closes, so it must be created with `new`
// and not be used afterwards.
QVBoxLayout* sheetColumn(QDialog* sheet, const QString& title, const QString& explanation) {
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(title);
    sheet->setMinimumWidth(420);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(LexiconControls::plainLabel(title, sheet, 1.3, true));
    QLabel* intro = LexiconControls::plainLabel(explanation, sheet, 0.95);
    intro->setWordWrap(true);
    intro->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(intro);
    return column;
}

// "Abbrechen" (Escape) and the confirm button (Return), at the trailing end.
std::pair<QPushButton*, QPushButton*> buttonRow(QDialog* sheet, QVBoxLayout* column,
                                                const QString& confirmTitle) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), sheet);
    // In a dialog a focused auto-default button takes over Return. With that off, Return still
    // goes to the confirm button while "Abbrechen" has the focus.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(confirmTitle, sheet);
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    // Only cancelling is wired here. Each sheet connects its own confirm step, because that one
    // has to check the input before anything closes.
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    return {cancel, confirm};
}

QLineEdit* field(const QString& placeholder, const QString& label, const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setPlaceholderText(placeholder);
    // The accessible name tells a screen reader what the field is for; in the entry sheet the
    // placeholder is just a sample word.
    edit->setAccessibleName(label);
    return edit;
}

} // namespace

// ---- name sheets ----

LexiconNameSheet::LexiconNameSheet(Kind kind, const QString& initialName,
                                   std::function<void(const QString&)> onConfirm, QWidget* parent)
    : QDialog(parent)
    , kind_(kind)
    , initialName_(initialName)
    , onConfirm_(std::move(onConfirm)) {
    setObjectName(kind == Kind::newLibrary ? QStringLiteral("newLibrarySheet")
                                           : QStringLiteral("renameLibrarySheet"));
    const auto texts = LexiconNameSheetRules::texts(kind, initialName);
    QVBoxLayout* column = sheetColumn(this, texts.title, texts.explanation);
    field_ = field(QStringLiteral("Name"), QStringLiteral("Name"),
                   kind == Kind::rename ? initialName : QString(), this);
    column->addWidget(field_);
    // The pair comes back as cancel, then confirm. Both have the same type, so a swapped order
    // would compile and wire the wrong button.
    std::tie(cancel_, confirm_) = buttonRow(this, column, texts.confirmTitle);
    connect(field_, &QLineEdit::textChanged, this, &LexiconNameSheet::refresh);
    connect(confirm_, &QPushButton::clicked, this, &LexiconNameSheet::confirm);
    // Confirm starts disabled: a new library begins with an empty field, and a rename begins with
    // the current name, which does not count as a change.
    refresh();
}

void LexiconNameSheet::refresh() {
    confirm_->setEnabled(
        LexiconNameSheetRules::confirmedName(kind_, field_->text(), initialName_).has_value());
}

// Applies the same rule as `refresh` once more and passes on the trimmed name. It does not close
// the dialog, so `onConfirm_` must be set and has to see to that.
void LexiconNameSheet::confirm() {
    if (const auto name = LexiconNameSheetRules::confirmedName(kind_, field_->text(), initialName_)) {
        onConfirm_(*name);
    }
}

LexiconNameSheet* LexiconNameSheet::renaming(LexiconSectionModel& model, const LexiconLibrary& library,
                                             LexiconSheetSlot& slot, QWidget* parent) {
    // `model` and `slot` are captured by reference and must outlive the sheet. The library is
    // remembered by id and its name is copied, so `library` itself may go away while the sheet is
    // open.
    return new LexiconNameSheet(
        Kind::rename, library.name,
        [&model, &slot, id = library.id](const QString& name) {
            model.renameLibrary(id, name);
            slot.accept();
        },
        parent);
}

// ---- entry sheet ----

LexiconEntrySheet::LexiconEntrySheet(LexiconEntrySheetConfig config, QWidget* parent)
    : QDialog(parent)
    , model_(std::move(config)) {
    setObjectName(QStringLiteral("entrySheet"));
    QVBoxLayout* column = sheetColumn(
        this, model_.config().title,
        QStringLiteral("Füge ein Wort hinzu, das Wortfunk bei der Spracherkennung besonders beachten soll."));

    // Adds a caption, the field and a help line as one group. The group's layout is returned so
    // that a notice can later be placed within it; the IPA group drops it, as no check reports on
    // that field.
    auto block = [this, column](const QString& label, QLineEdit* edit, const QString& help) {
        auto* layout = new QVBoxLayout;
        layout->setSpacing(4);
        layout->addWidget(LexiconControls::plainLabel(label, this, 0.95, true));
        layout->addWidget(edit);
        QLabel* helpLabel = LexiconControls::plainLabel(help, this, 0.85);
        helpLabel->setWordWrap(true);
        helpLabel->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(helpLabel);
        column->addLayout(layout);
        return layout;
    };
    term_ = field(QStringLiteral("Kubernetes"), QStringLiteral("Korrektes Wort"), model_.term, this);
    termBlock_ = block(QStringLiteral("Korrektes Wort"), term_,
                       QStringLiteral("So soll das Wort geschrieben werden."));
    soundsLike_ =
        field(QStringLiteral("Kubontes"), QStringLiteral("Klingt wie (optional)"), model_.soundsLike, this);
    soundsLikeBlock_ =
        block(QStringLiteral("Klingt wie (optional)"), soundsLike_,
              QStringLiteral("So wird es oft von der Spracherkennung verstanden — als Hinweis für Whisper."));
    ipa_ =
        field(QStringLiteral("ku.bɐˈneː.tɛs"), QStringLiteral("IPA-Aussprache (optional)"), model_.ipa, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Gives the fixed-pitch font the size the field already had, so that only the typeface differs
    // from the other fields.
    mono.setPointSizeF(ipa_->font().pointSizeF());
    ipa_->setFont(mono);
    block(QStringLiteral("IPA-Aussprache (optional)"), ipa_,
          QStringLiteral(
              "Als Zusatzinformation für die LLM-Glättung. Format ist Freitext — IPA-Notation oder eigene "
              "Schreibhilfe."));

    auto* toggleRow = new QHBoxLayout;
    protected_ = new QCheckBox(this);
    // Set before `toggled` is connected; the model already holds this value, so nothing has to be
    // written back.
    protected_->setChecked(model_.isProtected);
    protected_->setAccessibleName(QStringLiteral("Geschützter Begriff"));
    auto* toggleText = new QVBoxLayout;
    toggleText->setSpacing(2);
    toggleText->addWidget(
        LexiconControls::plainLabel(QStringLiteral("Geschützter Begriff"), this, 0.95, true));
    QLabel* toggleHelp = LexiconControls::plainLabel(
        QStringLiteral("LLM-Glättung darf den Begriff nicht umformulieren oder ersetzen."), this, 0.85);
    toggleHelp->setWordWrap(true);
    toggleHelp->setForegroundRole(QPalette::PlaceholderText);
    toggleText->addWidget(toggleHelp);
    toggleRow->addWidget(protected_, 0, Qt::AlignTop);
    toggleRow->addLayout(toggleText, 1);
    column->addLayout(toggleRow);

    std::tie(cancel_, confirm_) = buttonRow(this, column, model_.config().confirmTitle);
    for (QLineEdit* edit : {term_, soundsLike_, ipa_}) {
        connect(edit, &QLineEdit::textChanged, this, &LexiconEntrySheet::refresh);
    }
    // Writes straight to the model without a `refresh`, because neither the checks nor the confirm
    // button depend on this switch.
    connect(protected_, &QCheckBox::toggled, this, [this](bool on) { model_.isProtected = on; });
    connect(confirm_, &QPushButton::clicked, this, &LexiconEntrySheet::confirm);
    refresh();
}

void LexiconEntrySheet::refresh() {
    // The fields go into the model first: both the evaluation and the later confirm read the
    // model, not the widgets.
    model_.term = term_->text();
    model_.soundsLike = soundsLike_->text();
    model_.ipa = ipa_->text();
    // One evaluation supplies both notices, the label and the warning state, so the two checks run
    // once per edit instead of once per value.
    const auto evaluation = model_.evaluate();
    const bool warning = evaluation.warning;
    // The returned notice is stored because the next refresh has to pass it in again as the one to
    // replace.
    duplicateNotice_ = LexiconControls::replaceNotice(duplicateNotice_, evaluation.duplicateNotice,
                                                      InlineNotice::Style::pill, termBlock_, this);
    riskNotice_ = LexiconControls::replaceNotice(riskNotice_, evaluation.riskNotice,
                                                 InlineNotice::Style::pill, soundsLikeBlock_, this);
    confirm_->setText(evaluation.confirmLabel);
    // A notice that appears while typing makes the sheet taller, never cut off.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop, after the current change is done, so that the layout is
        // measured with the new notices in it. With `this` as context the call is dropped if the
        // sheet is destroyed first.
        layout()->activate();
        // The labels wrap, so the height needed depends on the current width. The sheet only
        // grows: at a height of 400, a need of 430 resizes it, while a need of 380 leaves it
        // alone, and it does not jump when a notice goes away.
        const int needed = layout()->totalHeightForWidth(width());
        if (needed > height()) {
            resize(width(), needed);
        }
    });
    confirm_->setIcon(warning ? SymbolIcons::icon(QStringLiteral("exclamationmark.triangle.fill")) : QIcon());
    // An empty style sheet removes the warning colours and brings back the button's normal look.
    confirm_->setStyleSheet(warning ? QStringLiteral("QPushButton { background-color: #f08c00; color: white; "
                                                     "border-radius: 5px; padding: 4px 12px; }")
                                    : QString());
    confirm_->setEnabled(model_.confirmEnabled());
}

// The model passes the values on before the dialog closes. A blank term leaves the sheet open with
// its input intact.
void LexiconEntrySheet::confirm() {
    if (model_.confirm()) {
        accept();
    }
}

} // namespace wf
