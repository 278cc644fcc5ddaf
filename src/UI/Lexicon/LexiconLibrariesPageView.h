#pragma once

#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconSectionModel.h"
#include "UI/Lexicon/LexiconViewMakers.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace wf {

class ClearableSearchField;
class InlineNotice;
class LexiconImportFlow;
class LexiconLibraryRow;

// The root of the lexicon section: statistics, cap use, the actions row
// ("Exportieren", "Importieren", "Neues Wörterbuch"), the import-result
// banner, the capability banner, the search and the library list with its
// entry hits. Drawn again after every change of the lexicon, the health or
// the Layer-3 settings; its search text, sheet and confirmation live as long
// as the section is shown. `model` (the section's) must outlive the page.
class LexiconLibrariesPageView : public QWidget {
    Q_OBJECT

public:
    LexiconLibrariesPageView(LexiconSectionModel& model, const LexiconViewMakers& views,
                             QWidget* parent = nullptr);
    ~LexiconLibrariesPageView() override;

    ClearableSearchField* searchField() const { return search_; }
    QPushButton* newLibraryButton() const { return newLibrary_; }
    // "Exportieren": a menu with "Alles exportieren".
    QPushButton* exportButton() const { return export_; }
    QPushButton* importButton() const { return import_; }
    LexiconImportFlow* importFlow() const { return flow_; }
    // The import-result banner's text and close button; null while not shown.
    QLabel* importInfoLabel() const { return importInfo_; }
    QToolButton* importInfoCloseButton() const { return importInfoClose_; }
    LexiconLibraryRow* row(const QUuid& libraryId) const;
    QList<QPushButton*> hitButtons() const;
    // Null when not shown.
    QLabel* noHitsLabel() const { return noHits_; }
    InlineNotice* capabilityBanner() const { return capabilityBanner_; }
    QLabel* capValue() const { return capValue_; }
    QLabel* capNote() const { return capNote_; }
    QProgressBar* capBar() const { return capBar_; }
    QWidget* capTile() const { return capTile_; }
    QLabel* statValue(int tile) const { return statValues_[tile]; }
    QLabel* statSubtitle(int tile) const { return statSubtitles_[tile]; }
    // The sheet or confirmation on show; null when none.
    QDialog* activeSheet() const { return sheets_.current(); }

    void presentNewLibrarySheet();
    void presentRenameSheet(const LexiconLibrary& library);
    void confirmDelete(const LexiconLibrary& library);
    // Every library, in store order, to one file chosen in a save dialog.
    void exportAll();
    // A file chosen in an open dialog, read and handed to an import sheet.
    void importFromFile();
    // The sheets for a file already chosen.
    void importFile(const QString& path);

private:
    QWidget* buildStats();
    void refresh();
    void refreshList();
    void refreshImportState();

    LexiconViewMakers views_;
    LexiconSectionModel* model_;
    LexiconImportFlow* flow_;
    QVBoxLayout* column_;
    QWidget* capTile_ = nullptr;
    QLabel* capValue_ = nullptr;
    QLabel* capNote_ = nullptr;
    QProgressBar* capBar_ = nullptr;
    std::array<QLabel*, 2> statValues_{};
    std::array<QLabel*, 2> statSubtitles_{};
    QPushButton* export_;
    QPushButton* import_;
    QPushButton* newLibrary_;
    QVBoxLayout* importInfoSlot_;
    QWidget* importInfoBanner_ = nullptr;
    QLabel* importInfo_ = nullptr;
    QToolButton* importInfoClose_ = nullptr;
    QPointer<QMessageBox> importErrorAlert_;
    QVBoxLayout* bannerSlot_;
    InlineNotice* capabilityBanner_ = nullptr;
    ClearableSearchField* search_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* noHits_ = nullptr;
    LexiconSheetSlot sheets_;
};

} // namespace wf
