/*
 * Builds the correction and rating sheet and keeps its widgets in step with a
 * CorrectionSheetModel. The constructor fills the editors and thumbs from the model and only then
 * connects their change signals; from there each edit is written to the model first, and refresh()
 * derives button states and the rating icon from it. The sheet ends through saveAndClose(),
 * reject() or a choice in askDelete(), and each runs its model step before the dialog closes. The
 * lexicon offer is attached separately with setLexiconNudge() and starts once the sheet is
 * visible.
 */
#include "UI/History/CorrectionSheet.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/LexiconNudgeView.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    return makeHistoryLabel(text, ControlColors::primary, 1.0, true, parent);
}

QLabel* hint(const QString& text, QWidget* parent) {
    QLabel* label = makeHistoryLabel(text, ControlColors::secondary, 0.95, false, parent);
    label->setWordWrap(true);
    return label;
}

// An inline picture of a bundled symbol in the label's text colour, for a
// rich-text label.
QString inlineSymbol(const QString& symbolName, const QLabel* label) {
    // The picture is as tall as a line of the label's font and is embedded as a base64 PNG, so the
    // rich text needs no external resource. Size and colour are fixed at this moment: a later font
    // or palette change doesn't redraw it. The second arg() fills both places of %2, width and
    // height.
    const int pixels = label->fontMetrics().height();
    const QPixmap pixmap = tintedSymbol(symbolName, label->palette().color(QPalette::WindowText), pixels);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\" "
                          "style=\"vertical-align: middle\">")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(pixels);
}

// The rating tip, with the thumbs drawn as the row's own symbols.
QLabel* ratingTip(QWidget* parent) {
    // The label is created empty because inlineSymbol reads the font and text colour from it
    // before the text can be put together.
    QLabel* label = hint(QString(), parent);
    label->setTextFormat(Qt::RichText);
    const QString rest = QStringLiteral(" markierst Du Diktate als gut oder problematisch — das hilft später "
                                        "beim Modell-Tuning. Bewertungen bleiben lokal und verschlüsselt.");
    // Only the sentence is escaped. The image tags have to stay markup, or the label would show
    // them as text.
    label->setText(QStringLiteral("Mit ") + inlineSymbol(QStringLiteral("hand.thumbsup"), label) +
                   QStringLiteral(" / ") + inlineSymbol(QStringLiteral("hand.thumbsdown"), label) +
                   rest.toHtmlEscaped());
    // The spoken name replaces the two pictures with words, as a screen reader gets nothing useful
    // from them.
    label->setAccessibleName(QStringLiteral("Mit Daumen hoch / Daumen runter") + rest);
    return label;
}

QPlainTextEdit* editor(const QString& name, const QString& text, int minHeight, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setPlainText(text);
    edit->setMinimumHeight(minHeight);
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave the editor.
    edit->setTabChangesFocus(true);
    edit->setAccessibleName(name);
    return edit;
}

QString clearLabel(CorrectionSheetModel::Clear what) {
    switch (what) {
    case CorrectionSheetModel::Clear::correction:
        return QStringLiteral("Korrektur und Korrektur-Kommentar");
    case CorrectionSheetModel::Clear::rating:
        return QStringLiteral("Bewertung und Bewertungs-Notiz");
    case CorrectionSheetModel::Clear::both:
        return QStringLiteral("Beides");
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a new choice has no label.
    return {};
}

} // namespace

CorrectionSheet::CorrectionSheet(CorrectionSheetInput input, CorrectionSheetActions actions,
                                 RatingAutoOpenSession& session, UserDefaults* defaults, QWidget* parent)
    : QDialog(parent)
    , model_(std::move(input), std::move(actions), session, defaults) {
    QVBoxLayout* column =
        makeHistorySheetColumn(*this, QStringLiteral("Korrektur & Bewertung"), QSize(540, 560));
    QWidget* content = column->parentWidget();
    // The cast is unchecked: it relies on makeHistorySheetColumn having given the dialog a
    // QVBoxLayout. The footer goes into this outer layout, the form into the content widget's
    // column.
    auto* outer = static_cast<QVBoxLayout*>(layout());

    column->addWidget(makeHistoryLabel(QStringLiteral("Korrektur & Bewertung"), ControlColors::primary, 1.3,
                                       true, content));

    onboarding_ = new QFrame(content);
    auto* tip = new QHBoxLayout(onboarding_);
    tip->setContentsMargins(8, 8, 8, 8);
    tip->addWidget(makeSymbolLabel(QStringLiteral("lightbulb"), Palette::yellow, 14, onboarding_), 0,
                   Qt::AlignTop);
    auto* tipTexts = new QVBoxLayout();
    tipTexts->addWidget(heading(QStringLiteral("Neu: Diktate bewerten"), onboarding_));
    tipTexts->addWidget(ratingTip(onboarding_));
    tip->addLayout(tipTexts, 1);
    auto* closeTip = makeHistoryIconButton(QStringLiteral("xmark"), ControlColors::secondary,
                                           QStringLiteral("Hinweis ausblenden"), {}, onboarding_);
    connect(closeTip, &QToolButton::clicked, this, [this] {
        // The model records the dismissal in the user defaults if it has any; hiding the frame
        // only affects this sheet.
        model_.dismissOnboarding();
        onboarding_->hide();
    });
    tip->addWidget(closeTip, 0, Qt::AlignTop);
    onboarding_->setStyleSheet(
        QStringLiteral("QFrame { background: rgba(255, 204, 0, 26); border-radius: 6px; }"));
    onboarding_->setVisible(model_.showsOnboarding());
    column->addWidget(onboarding_);

    auto* correction = new QVBoxLayout();
    correction->addWidget(heading(QStringLiteral("Korrigierter Text"), content));
    correction->addWidget(
        hint(QStringLiteral("Passe den Text so an, wie er eigentlich hätte erscheinen sollen. Der "
                            "ursprüngliche Eintrag bleibt unverändert."),
             content));
    text_ = editor(QStringLiteral("Korrigierter Text"), model_.text, 160, content);
    correction->addWidget(text_);
    column->addLayout(correction);

    auto* commentBlock = new QVBoxLayout();
    commentBlock->addWidget(heading(QStringLiteral("Korrektur-Kommentar (optional)"), content));
    commentBlock->addWidget(
        hint(QStringLiteral("Was war gemeint, was hat die Pipeline missverstanden?"), content));
    comment_ = editor(QStringLiteral("Korrektur-Kommentar"), model_.comment, 60, content);
    commentBlock->addWidget(comment_);
    column->addLayout(commentBlock);

    auto* ratingBlock = new QVBoxLayout();
    auto* ratingHeader = new QHBoxLayout();
    ratingIcon_ = new QLabel(content);
    ratingHeader->addWidget(ratingIcon_);
    ratingHeader->addWidget(heading(QStringLiteral("Bewertung"), content));
    ratingHeader->addStretch(1);
    thumbs_ = new RatingThumbsControl(RatingThumbsControl::Size::large, content);
    // The model keeps the rating as a 64-bit integer and the control takes an int, so it is
    // converted here and back in valueChanged. No rating stays nullopt and doesn't become 0.
    thumbs_->setValue(model_.rating ? std::optional<int>(static_cast<int>(*model_.rating)) : std::nullopt);
    ratingHeader->addWidget(thumbs_);
    ratingBlock->addLayout(ratingHeader);
    ratingBlock->addWidget(hint(
        QStringLiteral("Wie gut war das Ergebnis insgesamt? Optional eine Notiz zur Begründung."), content));
    ratingComment_ = editor(QStringLiteral("Bewertungs-Notiz"), model_.ratingComment, 60, content);
    // A sheet opened for rating marks the note editor with a green border and, at the end of the
    // constructor, gives it the focus instead of the text editor.
    if (model_.input().focusOnRating) {
        ratingComment_->setStyleSheet(
            QStringLiteral("QPlainTextEdit { border: 2px solid %1; border-radius: 6px; }")
                .arg(toQColor(Palette::green).name()));
    }
    ratingBlock->addWidget(ratingComment_);
    takeComment_ = new QToolButton(content);
    takeComment_->setText(QStringLiteral("Korrektur-Kommentar als Bewertungs-Notiz übernehmen"));
    takeComment_->setAutoRaise(true);
    connect(takeComment_, &QToolButton::clicked, this, [this] {
        model_.takeCommentAsNote();
        // Setting the text fires textChanged, which writes the same note back to the model and
        // calls refresh(). With a note present the button is no longer offered and hides itself.
        ratingComment_->setPlainText(model_.ratingComment);
    });
    ratingBlock->addWidget(takeComment_, 0, Qt::AlignLeft);
    column->addLayout(ratingBlock);

    // Stays empty until setLexiconNudge() puts its view here, which fixes the offer's place
    // between the rating and the privacy line.
    nudgeSlot_ = new QVBoxLayout();
    nudgeSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(nudgeSlot_);

    column->addWidget(makeHistoryLabel(QStringLiteral("Bleibt verschlüsselt auf diesem Gerät — wird nicht "
                                                      "hochgeladen."),
                                       ControlColors::secondary, 0.8, false, content));
    column->addStretch(1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(24, 8, 24, 16);
    delete_ = new QPushButton(QStringLiteral("Löschen…"), this);
    // Push buttons in a dialog are auto-default unless told otherwise and would become the default
    // button on focus. Turning that off here and for "Abbrechen" keeps Return on "Speichern".
    delete_->setAutoDefault(false);
    delete_->setVisible(model_.hasAnyExisting());
    footer->addWidget(delete_);
    footer->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(QStringLiteral("Speichern"), this);
    save_->setDefault(true);
    footer->addWidget(cancel_);
    footer->addWidget(save_);
    outer->addLayout(footer);

    connect(delete_, &QPushButton::clicked, this, &CorrectionSheet::askDelete);
    connect(cancel_, &QPushButton::clicked, this, &CorrectionSheet::reject);
    connect(save_, &QPushButton::clicked, this, &CorrectionSheet::saveAndClose);
    auto* saveShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        // The shortcut doesn't go through the save button, so its disabled state wouldn't stop it.
        // The model has to be asked here.
        if (model_.canSave()) {
            saveAndClose();
        }
    });
    // Qt reports the keypad's Enter as a different key from Return. This shortcut forwards to the
    // first one, so both run the same check.
    auto* saveShortcutEnter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    connect(saveShortcutEnter, &QShortcut::activated, saveShortcut, &QShortcut::activated);

    // The model must be updated before the refreshes, which read from it and not from the editor.
    // Only this editor also refreshes the lexicon offer, because the offer compares the corrected
    // text with the original.
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        model_.text = text_->toPlainText();
        refresh();
        refreshNudge();
    });
    connect(comment_, &QPlainTextEdit::textChanged, this, [this] {
        model_.comment = comment_->toPlainText();
        refresh();
    });
    connect(ratingComment_, &QPlainTextEdit::textChanged, this, [this] {
        model_.ratingComment = ratingComment_->toPlainText();
        refresh();
    });
    connect(thumbs_, &RatingThumbsControl::valueChanged, this, [this](std::optional<int> value) {
        model_.rating = value ? std::optional<std::int64_t>(*value) : std::nullopt;
        refresh();
    });
    // Filling the widgets above triggered no refresh because nothing was connected yet, so the
    // first one is made by hand.
    refresh();
    (model_.input().focusOnRating ? ratingComment_ : text_)->setFocus();
}

void CorrectionSheet::refresh() {
    save_->setEnabled(model_.canSave());
    takeComment_->setVisible(model_.offersCommentAsNote());
    // An empty optional equals neither 1 nor -1, so an unrated entry gets the secondary colour.
    const PaletteColor tint = model_.rating == 1    ? Palette::green
                              : model_.rating == -1 ? ControlColors::orange
                                                    : ControlColors::secondary;
    setTintedSymbol(ratingIcon_, model_.ratingIcon(), tint, 16);
}

void CorrectionSheet::setLexiconNudge(CorrectionLexiconNudge hooks, LexiconNudgeSession& session) {
    // Only the first call counts. A later one is ignored along with its hooks, so signals aren't
    // connected twice and no second view appears.
    if (nudgeModel_ != nullptr) {
        return;
    }
    nudgeModel_ = new LexiconNudgeModel(std::move(hooks), session, this);
    nudgeView_ = new LexiconNudgeView(*nudgeModel_, this);
    nudgeSlot_->addWidget(nudgeView_);
    // Its buttons come after the rating in the Tab order, before the footer.
    QWidget* previous = takeComment_;
    // Each call places one widget directly after the previous one, so the list has to be in
    // visiting order: take-over button, accept, later, close, delete.
    for (QWidget* next :
         {static_cast<QWidget*>(nudgeView_->acceptButton()), static_cast<QWidget*>(nudgeView_->laterButton()),
          static_cast<QWidget*>(nudgeView_->closeButton()), static_cast<QWidget*>(delete_)}) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
    connect(nudgeModel_, &LexiconNudgeModel::changed, this, &CorrectionSheet::refreshNudge);
    // finished is emitted for accepting and rejecting alike, so the nudge model is closed however
    // the sheet ends.
    connect(this, &QDialog::finished, nudgeModel_, &LexiconNudgeModel::close);
    refreshNudge();
    // If the sheet is already on screen, its showEvent has passed and the start must happen here.
    // Otherwise showEvent does it.
    if (isVisible()) {
        nudgeModel_->start();
    }
}

void CorrectionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (nudgeModel_ != nullptr) {
        // A dialog can get more than one show event, for instance after being hidden and shown
        // again, so start() has to cope with repeated calls.
        nudgeModel_->start();
    }
}

void CorrectionSheet::refreshNudge() {
    // The text editor calls this on each change, even when no lexicon offer was ever attached.
    if (nudgeView_ != nullptr) {
        nudgeView_->showFor(model_.text, model_.input().originalProcessed);
    }
}

// Escape, the window's close button and "Abbrechen" all arrive here. The model's cancel step comes
// first because QDialog::reject() emits finished, and listeners may act on it.
void CorrectionSheet::reject() {
    model_.cancel();
    QDialog::reject();
}

// Doesn't check canSave() itself; the save button is disabled and the shortcut tests it
// beforehand. Closing with accept() keeps the cancel step from running after a save.
void CorrectionSheet::saveAndClose() {
    model_.save();
    accept();
}

void CorrectionSheet::askDelete() {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Was löschen?"),
                                QStringLiteral("Was löschen?"), QMessageBox::NoButton, this);
    box->setWindowModality(Qt::WindowModal);
    // Remembers which button stands for which choice, since buttonClicked reports only the button.
    std::vector<std::pair<QAbstractButton*, CorrectionSheetModel::Clear>> choices;
    for (const auto what : model_.clearChoices()) {
        choices.emplace_back(box->addButton(clearLabel(what), QMessageBox::DestructiveRole), what);
    }
    QAbstractButton* keep = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Escape and Return both land on "Abbrechen", so deleting takes a deliberate click or a move
    // of the focus.
    box->setEscapeButton(keep);
    box->setDefaultButton(qobject_cast<QPushButton*>(keep));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The list is captured by value because open() returns at once and the local vector is gone
    // before the user answers. "Abbrechen" isn't in the list, so it matches nothing and the sheet
    // stays open with its edits.
    connect(box, &QMessageBox::buttonClicked, this, [this, choices](QAbstractButton* clicked) {
        for (const auto& [button, what] : choices) {
            if (button == clicked) {
                model_.clear(what);
                accept();
                return;
            }
        }
    });
    // Doesn't block, unlike exec(). The box lives on the heap for that reason and deletes itself
    // on closing.
    box->open();
}

} // namespace wf
