#pragma once

#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconSectionModel.h"
#include "UI/Lexicon/LexiconViewMakers.h"

#include <QPointer>
#include <QWidget>
#include <optional>

#include <QDialog>
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace wf {

class ClearableSearchField;
class InlineNotice;
class LexiconEntryRow;

// The page of one library: header with name, kind, entry count, export and
// "Hinzufügen", the search, the capability notice and the entries sorted by
// term. A built-in library is read-only; a library that no longer exists
// shows an empty page. Drawn again after every change. `model` (the
// section's) must outlive the page.
class LexiconPageView : public QWidget {
    Q_OBJECT

public:
    LexiconPageView(LexiconSectionModel& model, const LexiconViewMakers& views, std::optional<QUuid> libId,
                    QWidget* parent = nullptr);
    ~LexiconPageView() override;

    ClearableSearchField* searchField() const { return search_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* addButton() const { return add_; }
    QToolButton* renameButton() const { return rename_; }
    QLabel* countLabel() const { return count_; }
    // Null while not shown.
    QWidget* titleRow() const { return titleRow_; }
    InlineNotice* capabilityNotice() const { return notice_; }
    QLabel* noHitsLabel() const { return noHits_; }
    QList<LexiconEntryRow*> rows() const;
    QDialog* activeSheet() const { return sheets_.current(); }

    void presentAddSheet();
    void presentEditSheet(const LexiconEntry& entry);
    void presentRenameSheet();
    void exportLibrary();

private:
    void refresh();
    void refreshList();
    std::optional<LexiconLibrary> current() const;
    bool isUserLibrary() const;

    LexiconViewMakers views_;
    std::optional<QUuid> libId_;
    LexiconSectionModel* model_;
    QVBoxLayout* titleSlot_;
    QWidget* titleRow_ = nullptr;
    QToolButton* rename_ = nullptr;
    QLabel* count_;
    QLabel* description_;
    QPushButton* export_;
    QPushButton* add_;
    ClearableSearchField* search_;
    QVBoxLayout* noticeSlot_;
    InlineNotice* notice_ = nullptr;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* noHits_ = nullptr;
    LexiconSheetSlot sheets_;
};

} // namespace wf
