#pragma once

#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconSearch.h"

#include <QPointer>
#include <functional>

class QCheckBox;
#include <QMenu>
class QToolButton;

namespace wf {

// One library on the libraries page: switch, name with kind badge, counters,
// delete (user libraries) and open. A click on the row or Return opens it;
// the context menu (right button, Menu key, Shift+F10) offers rename and
// delete for a user library and nothing for a built-in one.
class LexiconLibraryRow : public LexiconCard {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> open;
        std::function<void(bool)> setEnabled;
        std::function<void()> rename;
        std::function<void()> remove;
    };

    LexiconLibraryRow(const LexiconLibrary& library, bool switchUsable, Actions actions, QWidget* parent);

    QCheckBox* enableSwitch() const { return switch_; }
    QToolButton* deleteButton() const { return delete_; }
    QToolButton* openButton() const { return open_; }
    // The open context menu; null when none is open.
    QMenu* contextMenu() const { return menu_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showMenu(const QPoint* globalPos);

    bool builtIn_;
    Actions actions_;
    QCheckBox* switch_;
    QToolButton* delete_ = nullptr;
    QToolButton* open_;
    QPointer<QMenu> menu_;
};

// One entry on a library page: switch, term with the "geschützt" badge,
// aliases and pronunciation, edit and delete. Double-click or Return edits;
// the context menu toggles, edits and deletes. A read-only row (a built-in
// library) has none of these.
class LexiconEntryRow : public QFrame {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> edit;
        std::function<void()> remove;
        std::function<void(bool)> setEnabled;
    };

    LexiconEntryRow(const LexiconEntry& entry, bool readOnly, Actions actions, QWidget* parent);

    QCheckBox* enableSwitch() const { return switch_; }
    QToolButton* editButton() const { return edit_; }
    QToolButton* deleteButton() const { return delete_; }
    QMenu* contextMenu() const { return menu_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showMenu(const QPoint* globalPos);

    bool readOnly_;
    bool enabled_;
    Actions actions_;
    QCheckBox* switch_ = nullptr;
    QToolButton* edit_ = nullptr;
    QToolButton* delete_ = nullptr;
    QPointer<QMenu> menu_;
};

} // namespace wf
