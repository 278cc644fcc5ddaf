#pragma once

#include "UI/Lexicon/LexiconAcceptFlow.h"

#include <QDialog>
#include <QToolButton>

class QMenu;
class QPushButton;

namespace wf {

// A menu title that shows `text` verbatim: an "&" from a name stays an "&"
// instead of marking a shortcut letter.
QString plainMenuText(const QString& text);

// A borderless button with a menu. The mouse opens the menu as the popup
// mode says (with `MenuButtonPopup` a click on the button itself is its
// primary action); the keyboard opens it with Space, Return or Enter and
// the Menu key (or Shift+F10).
class LexiconMenuButton : public QToolButton {
    Q_OBJECT

public:
    explicit LexiconMenuButton(QWidget* parent = nullptr);

    // Shows the menu below the button without waiting for it to close.
    void openMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// The question before a suggestion whose heard form is a real word is
// accepted: "Bearbeiten…" (Return), "Trotzdem annehmen", "Abbrechen"
// (Escape). Closing it any other way counts as "Abbrechen". Reports its
// choice once through `chosen`.
class LexiconRealWordConfirmation : public QDialog {
    Q_OBJECT

public:
    using Choice = LexiconAcceptFlow::RiskyChoice;

    LexiconRealWordConfirmation(const QString& title, const QString& message, QWidget* parent);

    QPushButton* editButton() const { return edit_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* cancelButton() const { return cancel_; }

Q_SIGNALS:
    void chosen(wf::LexiconAcceptFlow::RiskyChoice choice);

private:
    Choice choice_ = Choice::cancel;
    QPushButton* edit_;
    QPushButton* accept_;
    QPushButton* cancel_;
};

} // namespace wf
