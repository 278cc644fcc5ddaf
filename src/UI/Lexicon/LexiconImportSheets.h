#pragma once

#include "UI/Lexicon/LexiconImportModels.h"

#include <QDialog>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace wf {

class LexiconImportBadgeRow;

// The preview of importing one library: the target (a new library or an
// existing user library), the counts, and the entries to add and to update
// with a tick each. Window-modal; Escape is "Abbrechen", Return "Importieren"
// while enabled. Reports exactly one outcome, also when the window manager
// closes it or it is deleted; the presenter closes it on that report.
class LexiconImportPreviewSheet : public QDialog {
    Q_OBJECT

public:
    LexiconImportPreviewSheet(std::unique_ptr<LexiconImportPreviewModel> model, QWidget* parent);
    ~LexiconImportPreviewSheet() override;

    LexiconImportPreviewModel* model() const { return model_; }
    QComboBox* targetPicker() const { return picker_; }
    QLineEdit* nameField() const { return nameField_; }
    QLabel* nameWarning() const { return nameWarning_; }
    QLabel* sourceLine() const { return source_; }
    QLabel* subtitle() const { return subtitle_; }
    // Null while not shown.
    QLabel* identicalBanner() const { return identicalBanner_; }
    LexiconImportBadgeRow* badges() const { return badges_; }
    QTreeWidget* entryList() const { return list_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* importButton() const { return import_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildList();
    void syncChecks();
    void itemChanged(QTreeWidgetItem* item);

    LexiconImportPreviewModel* model_;
    QLabel* source_;
    QLabel* subtitle_;
    LexiconImportBadgeRow* badges_;
    QComboBox* picker_;
    QWidget* nameRow_;
    QLineEdit* nameField_;
    QLabel* nameWarning_;
    QVBoxLayout* bannerSlot_;
    QLabel* identicalBanner_ = nullptr;
    QTreeWidget* list_;
    QPushButton* cancel_;
    QPushButton* import_;
    bool syncing_ = false;
    bool focusedOnce_ = false;
};

// The import of a file with several libraries: one card per library, each
// created as a new library, merged into a user library or skipped. Rows are
// told apart by position. Keys and the single report as for the preview.
class LexiconBundleImportSheet : public QDialog {
    Q_OBJECT

public:
    struct Card {
        QWidget* frame = nullptr;
        QComboBox* picker = nullptr;
        QWidget* nameRow = nullptr;
        QLineEdit* nameField = nullptr;
        QWidget* badgeLine = nullptr;
        LexiconImportBadgeRow* badges = nullptr;
        QPushButton* details = nullptr;
        QLabel* detailList = nullptr;
        QLabel* nameWarning = nullptr;
    };

    LexiconBundleImportSheet(std::unique_ptr<LexiconBundleImportModel> model, QWidget* parent);
    ~LexiconBundleImportSheet() override;

    LexiconBundleImportModel* model() const { return model_; }
    QLabel* title() const { return title_; }
    LexiconImportBadgeRow* totals() const { return totals_; }
    const std::vector<Card>& cards() const { return cards_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* importButton() const { return import_; }

private:
    Card buildCard(int index, QWidget* parent);
    void refresh();

    LexiconBundleImportModel* model_;
    QLabel* title_;
    LexiconImportBadgeRow* totals_;
    std::vector<Card> cards_;
    QPushButton* cancel_;
    QPushButton* import_;
};

// "Neu", "Aktualisiert" and "Identisch" with their counts, each on a
// lightly tinted capsule; shown also for a count of 0.
class LexiconImportBadgeRow : public QWidget {
    Q_OBJECT

public:
    explicit LexiconImportBadgeRow(QWidget* parent = nullptr);
    void setCounts(int adds, int updates, int identicals);
    // "3 Neu", as read out; for tests and screen readers.
    QStringList texts() const;

private:
    std::vector<std::pair<QLabel*, QLabel*>> badges_;
};

} // namespace wf
