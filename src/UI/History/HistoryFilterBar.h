#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QShortcut;
class QToolButton;

namespace wf {

class ClearableSearchField;
class HistoryListModel;
class HistoryPopup;

// The controls over the history list: search, application picker and, on the
// history page, the favourites and Layer-2 toggles, "Mehr" with the rating
// and Layer-3 filters in a popup, and the reset (Ctrl+Alt+R while a filter is
// active). Holds no state of its own: everything is the list model's. Where
// the width does not hold the search field beside the other controls, the
// field stands on a line of its own above them.
class HistoryFilterBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int appPickerMaxWidth = 220;

    HistoryFilterBar(HistoryListModel& model, QWidget* parent = nullptr);

    ClearableSearchField* searchField() const { return search_; }
    QComboBox* appPicker() const { return apps_; }
    QToolButton* favoritesToggle() const { return favorites_; }
    QToolButton* layer2Toggle() const { return layer2_; }
    QToolButton* moreButton() const { return more_; }
    QToolButton* resetButton() const { return reset_; }
    QShortcut* resetShortcut() const { return shortcut_; }
    HistoryPopup* morePopup() const { return popup_; }
    QCheckBox* thumbsUpBox() const { return thumbsUp_; }
    QCheckBox* thumbsDownBox() const { return thumbsDown_; }
    QCheckBox* layer3Box() const { return layer3_; }

    // Fills the picker from the model's choices, keeping its selection.
    void refreshApps();
    // Mirrors the model's filters into the controls.
    void refreshState();

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildPopup();
    // The picker's narrowest width: its first choice whole.
    void fitPicker();

    HistoryListModel& model_;
    ClearableSearchField* search_;
    QComboBox* apps_;
    QToolButton* favorites_ = nullptr;
    QToolButton* layer2_ = nullptr;
    QToolButton* more_ = nullptr;
    QToolButton* reset_ = nullptr;
    QShortcut* shortcut_ = nullptr;
    HistoryPopup* popup_ = nullptr;
    QCheckBox* thumbsUp_ = nullptr;
    QCheckBox* thumbsDown_ = nullptr;
    QCheckBox* layer3_ = nullptr;
    bool syncing_ = false;
};

} // namespace wf
