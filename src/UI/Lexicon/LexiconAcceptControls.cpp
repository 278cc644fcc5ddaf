/*
 * Provides the small widgets around accepting a suggestion: text escaping for menus, a tool button
 * whose menu opens from the keyboard, and the dialog that confirms a real-word alias. The button
 * handles key press and key release as a pair, so that one keystroke opens the menu and does
 * nothing else. The dialog stores a choice before it closes and reports it from the single place
 * where closing ends.
 */
#include "UI/Lexicon/LexiconAcceptControls.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Lexicon/LexiconControls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

// Qt menus draw "&&" as one ampersand, so "R&D" becomes "R&&D" here and shows as "R&D".
QString plainMenuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

LexiconMenuButton::LexiconMenuButton(QWidget* parent)
    : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

// Opens at the button's lower left corner in global coordinates; a button without a menu does
// nothing.
void LexiconMenuButton::openMenu() {
    if (menu() != nullptr) {
        menu()->popup(mapToGlobal(QPoint(0, height())));
    }
}

void LexiconMenuButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
        LexiconControls::isContextMenuKey(event)) {
        // A held key repeats its press event; only the first one opens the menu, but repeats are
        // still accepted so the base class never sees them.
        if (!event->isAutoRepeat()) {
            openMenu();
        }
        event->accept();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void LexiconMenuButton::keyReleaseEvent(QKeyEvent* event) {
    // The button would take Space's release as a click.
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    QToolButton::keyReleaseEvent(event);
}

LexiconRealWordConfirmation::LexiconRealWordConfirmation(const QString& title, const QString& message,
                                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("realWordConfirmation"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    // The title names a heard form: "[*]" in it stays text, no modified-marker.
    setWindowTitle(QString(title).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
    setMinimumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    QLabel* heading = LexiconControls::plainLabel(title, this, 1.15, true);
    heading->setObjectName(QStringLiteral("confirmationTitle"));
    heading->setWordWrap(true);
    column->addWidget(heading);
    QLabel* text = LexiconControls::plainLabel(message, this, 0.95);
    text->setObjectName(QStringLiteral("confirmationMessage"));
    text->setWordWrap(true);
    column->addWidget(text);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    edit_ = new QPushButton(QStringLiteral("Bearbeiten…"), this);
    accept_ = new QPushButton(QStringLiteral("Trotzdem annehmen"), this);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    QPalette destructive = accept_->palette();
    destructive.setColor(QPalette::ButtonText, toQColor(Palette::red, destructive));
    accept_->setPalette(destructive);
    // Return takes the recommended way; accepting a real word needs a deliberate choice.
    edit_->setDefault(true);
    // Push buttons in a dialog are auto-default, so a focused one would take Return from the edit
    // button.
    accept_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    for (QPushButton* button : {edit_, accept_, cancel_}) {
        row->addWidget(button);
    }
    column->addLayout(row);
    // The choice must be set before accept(), because accept() emits finished and that handler
    // reads it.
    connect(edit_, &QPushButton::clicked, this, [this] {
        choice_ = Choice::edit;
        accept();
    });
    connect(accept_, &QPushButton::clicked, this, [this] {
        choice_ = Choice::acceptAnyway;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Hooked to finished, so Escape and the cancel button report too; they leave the choice at its
    // initial cancel.
    connect(this, &QDialog::finished, this, [this] { Q_EMIT chosen(choice_); });
}

} // namespace wf
