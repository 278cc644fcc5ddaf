/*
 * Shows one lexicon library with its title, entry counter, search field and entry rows, and opens
 * the sheets and the export for it. The constructor builds the fixed frame once; refresh fills in
 * what depends on the library each time the model reports a change, and ends by calling
 * refreshList. Typing in the search field goes straight to refreshList. The library is fetched
 * through current() for each action instead of being stored, so handlers work on the model's
 * present state and must cope with a library that is not there.
 */
#include "UI/Lexicon/LexiconPageView.h"

#include "UI/Components/ListKeyboard.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconBackendRules.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconExportFile.h"
#include "UI/Lexicon/LexiconImportFiles.h"
#include "UI/Lexicon/LexiconPageTexts.h"
#include "UI/Lexicon/LexiconRows.h"
#include "UI/Lexicon/LexiconSearch.h"
#include "UI/Lexicon/LexiconSheets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

// Only the model's address is kept, so the model must outlive the page. The view makers are
// copied.
LexiconPageView::LexiconPageView(LexiconSectionModel& model, const LexiconViewMakers& views,
                                 std::optional<QUuid> libId, QWidget* parent)
    : QWidget(parent)
    , views_(views)
    , libId_(libId)
    , model_(&model) {
    setObjectName(QStringLiteral("lexiconLibraryPage"));
    QVBoxLayout* column = LexiconControls::scrollingColumn(this, QMargins(24, 24, 24, 24));
    QWidget* content = column->parentWidget();

    auto* header = new QVBoxLayout;
    header->setSpacing(16);
    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // Stays an empty slot here, because refresh replaces the whole title row and needs a fixed
    // place to put it.
    titleSlot_ = new QVBoxLayout;
    texts->addLayout(titleSlot_);
    count_ = LexiconControls::plainLabel(QString(), content, 1.3, true);
    count_->setObjectName(QStringLiteral("entryCount"));
    count_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(count_);
    description_ = LexiconControls::plainLabel(QString(), content, 0.95);
    description_->setWordWrap(true);
    description_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(description_);
    top->addLayout(texts, 1);
    export_ = new QPushButton(SymbolIcons::icon(QStringLiteral("square.and.arrow.up")),
                              QStringLiteral("Exportieren"), content);
    export_->setObjectName(QStringLiteral("exportButton"));
    connect(export_, &QPushButton::clicked, this, &LexiconPageView::exportLibrary);
    top->addWidget(export_, 0, Qt::AlignTop);
    add_ = new QPushButton(SymbolIcons::icon(QStringLiteral("plus")), QStringLiteral("Hinzufügen"), content);
    add_->setObjectName(QStringLiteral("addButton"));
    connect(add_, &QPushButton::clicked, this, &LexiconPageView::presentAddSheet);
    top->addWidget(add_, 0, Qt::AlignTop);
    header->addLayout(top);
    search_ = new ClearableSearchField(QStringLiteral("Suchen…"), content);
    search_->field()->setAccessibleName(QStringLiteral("Einträge suchen"));
    // Typing redraws only the rows; title, counter and notice do not depend on the search text.
    connect(search_->field(), &QLineEdit::textChanged, this, &LexiconPageView::refreshList);
    header->addWidget(search_);
    column->addLayout(header);

    noticeSlot_ = new QVBoxLayout;
    column->addLayout(noticeSlot_);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    list_ = new QWidget(content);
    list_->setObjectName(QStringLiteral("entryList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    column->addWidget(list_);
    column->addStretch(1);

    connect(model_, &LexiconSectionModel::changed, this, &LexiconPageView::refresh);
    // Has to come last: refresh writes to the labels, buttons, slots and list created above
    // without null checks.
    refresh();
}

LexiconPageView::~LexiconPageView() = default;

std::optional<LexiconLibrary> LexiconPageView::current() const {
    return model_->library(libId_);
}

// False for a built-in library and also when there is no library.
bool LexiconPageView::isUserLibrary() const {
    const auto library = current();
    return library && !library->isBuiltIn();
}

void LexiconPageView::refresh() {
    const auto library = current();
    // A missing library is not read-only, so the add button stays visible then, while the title
    // row is left out.
    const bool readOnly = library && library->isBuiltIn();
    if (titleRow_ != nullptr) {
        // Hidden at once because deleteLater removes the row only after control is back in the
        // event loop, and old and new titles would otherwise show together. Deleting directly
        // could destroy the rename button while its own click is still being handled. That button
        // is a child of the row, so rename_ is cleared too and stays null for a built-in library.
        titleRow_->hide();
        titleRow_->deleteLater();
        titleRow_ = nullptr;
        rename_ = nullptr;
    }
    if (library) {
        titleRow_ = new QWidget(this);
        titleRow_->setObjectName(QStringLiteral("titleRow"));
        auto* row = new QHBoxLayout(titleRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        QLabel* name = LexiconControls::plainLabel(library->name, titleRow_, 1.6, true);
        name->setObjectName(QStringLiteral("libraryTitle"));
        // A long name wraps rather than widening the page past a narrow window.
        name->setWordWrap(true);
        row->addWidget(name, 1);
        if (!readOnly) {
            rename_ = LexiconControls::symbolButton(QStringLiteral("pencil"),
                                                    QStringLiteral("Wörterbuch umbenennen"), titleRow_);
            rename_->setObjectName(QStringLiteral("renameButton"));
            connect(rename_, &QToolButton::clicked, this, &LexiconPageView::presentRenameSheet);
            row->addWidget(rename_);
        }
        row->addWidget(new EngineBadge(LexiconPageTexts::kindBadge(*library),
                                       readOnly ? ControlColors::secondary : ControlColors::accent,
                                       titleRow_));
        titleSlot_->addWidget(titleRow_);
    }
    count_->setText(LexiconPageTexts::entryCountHeader(library));
    description_->setText(LexiconPageTexts::pageDescription(library));
    // An empty library cannot be exported from here, and neither can a missing one.
    export_->setEnabled(library && !library->entries.empty());
    add_->setVisible(!readOnly);

    notice_ = LexiconControls::replaceNotice(notice_,
                                             LexiconBackendRules::libraryPageNotice(model_->backendState()),
                                             InlineNotice::Style::banner, noticeSlot_, this);
    refreshList();
}

// Rebuilds all rows from the current library and search text. The order matters: remember the
// focus, clear, build, link the rows for the keyboard, then put the focus back.
void LexiconPageView::refreshList() {
    // Must be read before the layout is cleared, as the focused widget may be one of the rows
    // about to go. A name is kept instead of a pointer because the new rows are different objects.
    const QString focusName = LexiconControls::focusedName(list_);
    LexiconControls::clearLayout(listLayout_);
    noHits_ = nullptr;

    const auto library = current();
    const bool readOnly = library && library->isBuiltIn();
    const QString searchText = search_->field()->text();
    const auto entries =
        LexiconSearch::filteredEntries(library ? library->entries : std::vector<LexiconEntry>{}, searchText);
    // An empty library without a search shows no such label; it is meant for a search that found
    // nothing.
    if (!searchText.isEmpty() && entries.empty()) {
        noHits_ = LexiconControls::noHitsLabel(searchText, list_);
        listLayout_->addWidget(noHits_);
    }
    bool first = true;
    for (const LexiconEntry& entry : entries) {
        // Dividers go between rows only, so three entries get two.
        if (!first) {
            auto* divider = new QFrame(list_);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Sunken);
            listLayout_->addWidget(divider);
        }
        first = false;
        // The handlers outlive this loop, so they capture copies of the id and the entry, not the
        // loop reference.
        const QUuid entryId = entry.id;
        LexiconEntryRow::Actions actions{
            .edit = [this, entry] { presentEditSheet(entry); },
            .remove =
                [this, entryId] {
                    if (libId_) {
                        model_->removeEntry(*libId_, entryId);
                    }
                },
            .setEnabled =
                [this, entryId](bool on) {
                    if (libId_) {
                        model_->setEntryEnabled(*libId_, entryId, on);
                    }
                },
        };
        listLayout_->addWidget(new LexiconEntryRow(entry, readOnly, actions, list_));
    }
    LexiconControls::showAll(listLayout_);
    ListKeyboard::markList(list_, QStringLiteral("Einträge"));
    const QList<LexiconEntryRow*> shownRows = rows();
    ListKeyboard::chainRows(list_, {shownRows.begin(), shownRows.end()});
    LexiconControls::restoreFocus(list_, focusName);
}

// Rows replaced by a redraw can still be children of the list for a while. Filtering out the
// retired ones keeps the keyboard chain and other callers on the rows now shown.
QList<LexiconEntryRow*> LexiconPageView::rows() const {
    QList<LexiconEntryRow*> shown;
    for (auto* row : list_->findChildren<LexiconEntryRow*>()) {
        if (!LexiconControls::isRetired(row)) {
            shown << row;
        }
    }
    return shown;
}

void LexiconPageView::presentAddSheet() {
    // If the library can no longer be found, the sheet is opened without an id instead of with one
    // that leads nowhere.
    sheets_.present(new LexiconEntrySheet(model_->addEntrySheet(current() ? libId_ : std::nullopt), this));
}

// The entry is the copy captured when its row was drawn, but the library is looked up again. If it
// has gone or is built-in, no sheet opens.
void LexiconPageView::presentEditSheet(const LexiconEntry& entry) {
    const auto library = current();
    if (!library || library->isBuiltIn()) {
        return;
    }
    sheets_.present(new LexiconEntrySheet(model_->editEntrySheet(library->id, entry), this));
}

void LexiconPageView::presentRenameSheet() {
    if (const auto library = current(); library && !library->isBuiltIn()) {
        sheets_.present(LexiconNameSheet::renaming(*model_, *library, sheets_, this));
    }
}

// The library is copied before the file dialog opens, so the file holds the content from the
// moment of the click, even if the model changes while the dialog is up.
void LexiconPageView::exportLibrary() {
    const auto library = current();
    if (!library) {
        return;
    }
    const QString suggested = LexiconPageTexts::exportFileName(library->name);
    const QString path =
        views_.chooseExportFile
            ? views_.chooseExportFile(this, suggested)
            : LexiconImportFiles::chooseSavePath(this, QStringLiteral("Wörterbuch exportieren"), suggested);
    // An empty path means no file was chosen, so the export ends without a message.
    if (path.isEmpty()) {
        return;
    }
    if (const auto written = LexiconExportFile::write(*library, path); !written) {
        QMessageBox* box =
            LexiconImportFiles::failureAlert(this, QStringLiteral("Export fehlgeschlagen"), written.error());
        box->setObjectName(QStringLiteral("exportFailure"));
        // Unlike exec(), open() returns at once, so no nested event loop runs inside this handler.
        box->open();
    }
}

} // namespace wf
