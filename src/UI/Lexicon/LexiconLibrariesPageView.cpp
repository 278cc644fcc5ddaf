/*
 * Shows the libraries page: figures on top, actions below, then notices, a search field and the
 * list of libraries with matching entries. The page keeps no copy of the data; it reads the
 * section model and redraws when the model signals a change. Typing in the search field rebuilds
 * only the list, and changes of the import flow touch only the import notice and its error alert.
 * Edits go the other way, through row callbacks and sheets into the model. Sheets and the delete
 * question are handed to one sheet holder, while the failure alerts are opened directly.
 */
#include "UI/Lexicon/LexiconLibrariesPageView.h"

#include "UI/Components/FlowRowLayout.h"
#include "UI/Components/ListKeyboard.h"
#include "UI/Components/Palette.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Lexicon/LexiconBackendRules.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconExportFile.h"
#include "UI/Lexicon/LexiconImportFiles.h"
#include "UI/Lexicon/LexiconImportFlow.h"
#include "UI/Lexicon/LexiconImportSheets.h"
#include "UI/Lexicon/LexiconImportTexts.h"
#include "UI/Lexicon/LexiconPageTexts.h"
#include "UI/Lexicon/LexiconRows.h"
#include "UI/Lexicon/LexiconSearch.h"
#include "UI/Lexicon/LexiconSheets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace {

QString progressStyle(LexiconBackendRules::CapTile::Tint tint) {
    const char* colour = tint == LexiconBackendRules::CapTile::Tint::red      ? "#d92d20"
                         : tint == LexiconBackendRules::CapTile::Tint::orange ? "#f08c00"
                                                                              : "palette(highlight)";
    return QStringLiteral(
               "QProgressBar { border: none; border-radius: 3px; background: rgba(127,127,127,0.25); "
               "max-height: 6px; } QProgressBar::chunk { border-radius: 3px; background: %1; }")
        .arg(QLatin1String(colour));
}

} // namespace

// flow_ is initialised from model_, so model_ has to be declared before it in the class. The
// widgets are built before the first refresh at the end, because refresh and refreshList write to
// them without null checks.
LexiconLibrariesPageView::LexiconLibrariesPageView(LexiconSectionModel& model, const LexiconViewMakers& views,
                                                   QWidget* parent)
    : QWidget(parent)
    , views_(views)
    , model_(&model)
    , flow_(&model_->importFlow()) {
    setObjectName(QStringLiteral("lexiconLibrariesPage"));
    column_ = LexiconControls::scrollingColumn(this, QMargins(24, 24, 39, 24));
    QWidget* content = column_->parentWidget();

    column_->addWidget(buildStats());

    // The actions at the right, continued on a further line on a narrow page.
    auto* actionsRow = new QHBoxLayout;
    actionsRow->addStretch(1);
    auto* actions = new FlowRowLayout(nullptr, 8, 8);
    actionsRow->addLayout(actions);
    const auto action = [content, actions](const QString& symbol, const QString& title, const QString& name,
                                           const QString& tooltip) {
        auto* button = new QPushButton(SymbolIcons::icon(symbol), title, content);
        button->setObjectName(name);
        button->setToolTip(tooltip);
        actions->addWidget(button);
        return button;
    };
    export_ =
        action(QStringLiteral("square.and.arrow.up"), QStringLiteral("Exportieren"),
               QStringLiteral("exportAllButton"), QStringLiteral("Wörterbücher als JSON-Datei exportieren"));
    auto* exportMenu = new QMenu(export_);
    connect(exportMenu->addAction(QStringLiteral("Alles exportieren")), &QAction::triggered, this,
            &LexiconLibrariesPageView::exportAll);
    // A button with a menu opens it on a press, so the export button has no clicked connection of
    // its own.
    export_->setMenu(exportMenu);
    import_ = action(QStringLiteral("square.and.arrow.down"), QStringLiteral("Importieren"),
                     QStringLiteral("importButton"), QStringLiteral("Wörterbuch-JSON-Datei importieren"));
    connect(import_, &QPushButton::clicked, this, &LexiconLibrariesPageView::importFromFile);
    newLibrary_ =
        action(QStringLiteral("plus"), QStringLiteral("Neues Wörterbuch"), QStringLiteral("newLibraryButton"),
               QStringLiteral("Neues, leeres Wörterbuch anlegen"));
    connect(newLibrary_, &QPushButton::clicked, this, &LexiconLibrariesPageView::presentNewLibrarySheet);
    column_->addLayout(actionsRow);

    // Empty for now; it keeps the place above the other banners where refreshImportState later
    // puts the notice.
    importInfoSlot_ = new QVBoxLayout;
    column_->addLayout(importInfoSlot_);

    bannerSlot_ = new QVBoxLayout;
    bannerSlot_->setSpacing(24);
    column_->addLayout(bannerSlot_);
    if (views_.toolBanners) {
        if (QWidget* banners = views_.toolBanners(content)) {
            column_->addWidget(banners);
        }
    }

    search_ = new ClearableSearchField(QStringLiteral("Wörterbuch oder Eintrag suchen…"), content);
    search_->field()->setAccessibleName(QStringLiteral("Wörterbuch oder Eintrag suchen"));
    // Wired to refreshList rather than refresh: the figures and the capability banner do not
    // depend on the search text.
    connect(search_->field(), &QLineEdit::textChanged, this, &LexiconLibrariesPageView::refreshList);
    column_->addWidget(search_);

    list_ = new QWidget(content);
    list_->setObjectName(QStringLiteral("libraryList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    column_->addWidget(list_);
    column_->addStretch(1);

    connect(model_, &LexiconSectionModel::changed, this, &LexiconLibrariesPageView::refresh);
    connect(flow_, &LexiconImportFlow::changed, this, &LexiconLibrariesPageView::refreshImportState);
    refresh();
}

// The sheet is deleted in the destructor body, since members and child widgets are destroyed only
// after it; with no open sheet the delete does nothing.
LexiconLibrariesPageView::~LexiconLibrariesPageView() {
    // An import sheet still open reports its cancel while the page is whole.
    delete sheets_.current();
}

QWidget* LexiconLibrariesPageView::buildStats() {
    auto* stats = new QWidget(this);
    auto* row = new QHBoxLayout(stats);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto tile = [stats, row](const QString& title, QLabel** value, QLabel** subtitle) {
        auto* card = new LexiconCard(stats, 0.06);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(4);
        QLabel* heading = LexiconControls::plainLabel(title, card, 0.85);
        heading->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(heading);
        *value = LexiconControls::plainLabel(QString(), card, 1.5, true);
        column->addWidget(*value);
        if (subtitle != nullptr) {
            *subtitle = LexiconControls::plainLabel(QString(), card, 0.8);
            (*subtitle)->setForegroundRole(QPalette::PlaceholderText);
            (*subtitle)->setWordWrap(true);
            column->addWidget(*subtitle);
        }
        row->addWidget(card, 1);
        return card;
    };
    tile(QStringLiteral("Wörterbücher"), &statValues_[0], &statSubtitles_[0]);
    tile(QStringLiteral("Einträge"), &statValues_[1], &statSubtitles_[1]);
    capTile_ = tile(QStringLiteral("Cap-Auslastung"), &capValue_, &capNote_);
    capTile_->setObjectName(QStringLiteral("capTile"));
    capBar_ = new QProgressBar(capTile_);
    capBar_->setRange(0, 1000);
    capBar_->setTextVisible(false);
    capBar_->setAccessibleName(QStringLiteral("Cap-Auslastung"));
    // Index 2 puts the bar between the value (1) and the note; the heading is at 0. The cast holds
    // because tile gives its cards a QVBoxLayout.
    static_cast<QVBoxLayout*>(capTile_->layout())->insertWidget(2, capBar_);
    // refresh casts this effect back without a check to dim the tile, so another kind of effect
    // must not replace it.
    capTile_->setGraphicsEffect(new QGraphicsOpacityEffect(capTile_));
    return stats;
}

void LexiconLibrariesPageView::refresh() {
    const auto& libraries = model_->libraries();
    const LexiconBackendState state = model_->backendState();
    // The order must match statValues_ and statSubtitles_ as buildStats fills them: 0 for
    // dictionaries, 1 for entries.
    const auto tiles = {LexiconPageTexts::librariesTile(libraries),
                        LexiconPageTexts::entriesTile(libraries, state.activeTermCount)};
    int index = 0;
    for (const auto& stat : tiles) {
        statValues_[index]->setText(stat.value);
        statSubtitles_[index]->setText(stat.subtitle);
        ++index;
    }
    // A file that could not be read holds dictionaries nobody has seen: no
    // count of them is shown as if there were none.
    if (libraries.empty() && model_->unreadableNote()) {
        for (int tile = 0; tile < 2; ++tile) {
            statValues_[tile]->setText(QStringLiteral("–"));
            statSubtitles_[tile]->setText(QStringLiteral("Datei nicht lesbar"));
        }
    }

    const auto cap = LexiconBackendRules::capTile(state);
    capValue_->setText(cap.value);
    capValue_->setForegroundRole(cap.dimmed ? QPalette::PlaceholderText : QPalette::WindowText);
    capNote_->setText(cap.note);
    capNote_->setVisible(!cap.note.isEmpty());
    capBar_->setVisible(cap.progress.has_value());
    if (cap.progress) {
        // The bar counts in thousandths and the cast cuts off: 0.5 becomes 500 and 0.9996 becomes
        // 999, so the maximum is reached only at 1.0. The fraction has to lie within 0 to 1, as
        // QProgressBar ignores a value outside its range.
        capBar_->setValue(static_cast<int>(*cap.progress * 1000));
        capBar_->setStyleSheet(progressStyle(cap.tint));
        capBar_->setProperty("tint", static_cast<int>(cap.tint));
    }
    static_cast<QGraphicsOpacityEffect*>(capTile_->graphicsEffect())->setOpacity(cap.dimmed ? 0.65 : 1.0);
    export_->setEnabled(LexiconImportTexts::canExport(libraries));

    // The returned pointer has to be kept, because the next call needs it to replace the current
    // notice.
    capabilityBanner_ =
        LexiconControls::replaceNotice(capabilityBanner_, LexiconBackendRules::librariesBanner(state),
                                       InlineNotice::Style::banner, bannerSlot_, this);
    refreshList();
}

// Rebuilds the whole list from the model and the search text instead of patching it. The order
// matters: note the focus, clear, add rows, hits and notes, show them, chain the Tab stops, and
// only then restore the focus by name on the new widgets.
void LexiconLibrariesPageView::refreshList() {
    const QString focusName = LexiconControls::focusedName(list_);
    LexiconControls::clearLayout(listLayout_);
    // The label belonged to the cleared layout, so the pointer must not survive.
    noHits_ = nullptr;

    const auto cap = LexiconBackendRules::cap(model_->backendState());
    const QString searchText = search_->field()->text();
    const auto rows = LexiconSearch::filteredLibraries(model_->libraries(), searchText);
    // rows is local and gone when a click arrives, so the callbacks capture the id or a copy of
    // the library, never a reference.
    for (const LexiconLibrary& library : rows) {
        const QUuid id = library.id;
        LexiconLibraryRow::Actions actions{
            .open = [this, id] { model_->navigation().push(id); },
            .setEnabled = [this, id](bool on) { model_->setLibraryEnabled(id, on); },
            .rename = [this, library] { presentRenameSheet(library); },
            .remove = [this, library] { confirmDelete(library); },
        };
        listLayout_->addWidget(
            new LexiconLibraryRow(library, model_->switchUsable(library, cap), actions, list_));
    }
    const auto hits = LexiconSearch::entryHits(model_->libraries(), searchText);
    if (hits && !hits->empty()) {
        auto* section = new QWidget(list_);
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, 8, 0, 0);
        column->setSpacing(6);
        QLabel* header =
            LexiconControls::plainLabel(QStringLiteral("Treffer in Einträgen"), section, 0.85, true);
        header->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(header);
        for (const auto& hit : *hits) {
            auto* button =
                new QPushButton(LexiconPageTexts::hitLabel(hit.library.name, hit.entry.term), section);
            button->setObjectName(QStringLiteral("entryHit"));
            button->setFlat(true);
            button->setIcon(SymbolIcons::icon(QStringLiteral("chevron.right")));
            button->setLayoutDirection(Qt::RightToLeft);
            button->setStyleSheet(QStringLiteral("text-align: right; padding: 4px 0;"));
            connect(button, &QPushButton::clicked, this,
                    [this, id = hit.library.id] { model_->navigation().push(id); });
            column->addWidget(button);
        }
        listLayout_->addWidget(section);
    }
    // Shown whatever the search text is, and only with no libraries, the same condition under
    // which refresh puts dashes in the figures.
    if (const auto note = model_->unreadableNote(); note && model_->libraries().empty()) {
        QLabel* unreadable = LexiconControls::plainLabel(*note, list_);
        unreadable->setObjectName(QStringLiteral("lexiconUnreadable"));
        unreadable->setWordWrap(true);
        listLayout_->addWidget(unreadable);
    }
    // An empty list without a search gets no such label: there must be a search text, no row and
    // no hit.
    if (rows.empty() && (!hits || hits->empty()) && !searchText.isEmpty()) {
        noHits_ = LexiconControls::noHitsLabel(searchText, list_);
        listLayout_->addWidget(noHits_);
    }
    LexiconControls::showAll(listLayout_);
    // The rows, then the hits in entries, where the list stands in the Tab chain.
    ListKeyboard::markList(list_, QStringLiteral("Wörterbücher"));
    // Only library rows are taken from the layout; the cast skips the hit section and the labels.
    // The hit buttons sit inside that section and are therefore added separately.
    QList<QWidget*> stops;
    for (int i = 0; i < listLayout_->count(); ++i) {
        if (auto* libraryRow = qobject_cast<LexiconLibraryRow*>(listLayout_->itemAt(i)->widget())) {
            stops << libraryRow;
        }
    }
    for (QPushButton* button : hitButtons()) {
        stops << button;
    }
    ListKeyboard::chainRows(list_, stops);
    LexiconControls::restoreFocus(list_, focusName);
}

// Finds a row by its object name, the prefix plus the id in capitals without braces. Widgets
// removed by a rebuild can still be children of list_ under the same name, so retired ones are
// passed over, as in hitButtons. Null when the library is not in the list.
LexiconLibraryRow* LexiconLibrariesPageView::row(const QUuid& libraryId) const {
    const QString name = QStringLiteral("libraryRow-") + libraryId.toString(QUuid::WithoutBraces).toUpper();
    for (auto* candidate : list_->findChildren<LexiconLibraryRow*>(name)) {
        if (!LexiconControls::isRetired(candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

QList<QPushButton*> LexiconLibrariesPageView::hitButtons() const {
    QList<QPushButton*> shown;
    for (auto* button : list_->findChildren<QPushButton*>(QStringLiteral("entryHit"))) {
        if (!LexiconControls::isRetired(button)) {
            shown << button;
        }
    }
    return shown;
}

// The lambda receives the name from the sheet. With a new id the sheet is closed first and the new
// library opened after it.
void LexiconLibrariesPageView::presentNewLibrarySheet() {
    sheets_.present(new LexiconNameSheet(
        LexiconNameSheet::Kind::newLibrary, QString(),
        [this](const QString& name) {
            // The sheet stays open when the store refuses the name.
            if (const auto id = model_->addLibrary(name)) {
                sheets_.accept();
                model_->navigation().push(*id);
            }
        },
        this));
}

void LexiconLibrariesPageView::presentRenameSheet(const LexiconLibrary& library) {
    sheets_.present(LexiconNameSheet::renaming(*model_, library, sheets_, this));
}

// Only a click on "Löschen" removes the library. The handler holds a copy of the id, so it does
// not depend on the reference passed in. The box deletes itself when closed.
void LexiconLibrariesPageView::confirmDelete(const LexiconLibrary& library) {
    auto* box = new QMessageBox(QMessageBox::Warning, LexiconPageTexts::deleteTitle(library),
                                LexiconPageTexts::deleteTitle(library), QMessageBox::NoButton, this);
    box->setInformativeText(LexiconPageTexts::deleteMessage(library));
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Cancel answers both Return and Escape, so a key pressed by habit leaves the library in
    // place.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(remove, &QPushButton::clicked, this, [this, id = library.id] { model_->removeLibrary(id); });
    sheets_.present(box);
}

void LexiconLibrariesPageView::exportAll() {
    const QString suggested = LexiconImportTexts::exportAllFileName();
    // A chooser supplied in views_ takes the place of the built-in file dialog; an empty path
    // means that nothing was chosen.
    const QString path =
        views_.chooseExportFile
            ? views_.chooseExportFile(this, suggested)
            : LexiconImportFiles::chooseSavePath(this, QStringLiteral("Wörterbücher exportieren"), suggested);
    if (path.isEmpty()) {
        return;
    }
    if (const auto written = LexiconExportFile::writeAll(model_->libraries(), path); !written) {
        QMessageBox* box =
            LexiconImportFiles::failureAlert(this, QStringLiteral("Export fehlgeschlagen"), written.error());
        box->setObjectName(QStringLiteral("exportFailure"));
        box->open();
    }
}

void LexiconLibrariesPageView::importFromFile() {
    const QString path =
        views_.chooseImportFile ? views_.chooseImportFile(this) : LexiconImportFiles::chooseOpenPath(this);
    if (!path.isEmpty()) {
        importFile(path);
    }
}

// Opens the file through the flow, shows the sheet that fits it and hands the outcome back to the
// flow. A bundle goes to the bundle sheet with all its plans; otherwise the first plan goes to the
// preview.
void LexiconLibrariesPageView::importFile(const QString& path) {
    auto request = flow_->open(path);
    if (!request) {
        return; // the alert shows the reason
    }
    // The sheet reports once; the page then closes it and shows the result.
    auto sheet = std::make_shared<QPointer<QDialog>>();
    // closeThen is built before the sheet exists, as the sheet's model needs it, so it shares a
    // slot that is filled afterwards. Both QPointers turn null when their object is gone, so a
    // late report finds no dangling pointer.
    QPointer<LexiconImportFlow> flow(flow_);
    const auto closeThen = [sheet, flow](LexiconImportOutcome outcome, int libCount) {
        // A sheet already hidden or deleted is not accepted again, but the outcome still goes to
        // the flow.
        if (QDialog* shown = *sheet; shown != nullptr && shown->isVisible()) {
            shown->accept();
        }
        if (flow) {
            flow->handleImportOutcome(outcome, libCount);
        }
    };
    // front() needs at least one plan in a request that is not a bundle. The preview reports no
    // count, so its outcome is passed on as one library.
    if (request->isBundle()) {
        *sheet = new LexiconBundleImportSheet(
            model_->bundleImport(std::move(request->plans), request->fileName, closeThen), this);
    } else {
        *sheet = new LexiconImportPreviewSheet(
            model_->importPreview(std::move(request->plans.front()),
                                  [closeThen](LexiconImportOutcome outcome) { closeThen(outcome, 1); }),
            this);
    }
    sheets_.present(*sheet);
}

// Brings the notice in line with the flow in three cases: info gone removes it, new info builds
// it, and changed info only replaces the text, which keeps the widget. The error alert is handled
// apart from it.
void LexiconLibrariesPageView::refreshImportState() {
    const auto& info = flow_->importInfo();
    if (importInfoBanner_ != nullptr && !info) {
        importInfoBanner_->hide();
        // Deleted later, not at once: the notice's own close button can lead here through the
        // flow, and its click is still being handled then. The hide before it takes the notice off
        // the page right away.
        importInfoBanner_->deleteLater();
        importInfoBanner_ = nullptr;
        importInfo_ = nullptr;
        importInfoClose_ = nullptr;
    }
    if (info && importInfoBanner_ == nullptr) {
        QWidget* content = column_->parentWidget();
        importInfo_ = LexiconControls::plainLabel(*info, content, 0.95);
        importInfo_->setObjectName(QStringLiteral("importInfo"));
        importInfo_->setWordWrap(true);
        importInfoClose_ = LexiconControls::symbolButton(QStringLiteral("xmark"),
                                                         QStringLiteral("Hinweis schließen"), content);
        connect(importInfoClose_, &QToolButton::clicked, flow_, &LexiconImportFlow::clearImportInfo);
        importInfoBanner_ = new SettingsBannerShell(Palette::green, QStringLiteral("checkmark.circle.fill"),
                                                    importInfo_, importInfoClose_, content);
        importInfoBanner_->setAccessibleName(*info);
        importInfoSlot_->addWidget(importInfoBanner_);
    } else if (info) {
        importInfo_->setText(*info);
        importInfoBanner_->setAccessibleName(*info);
    }

    const auto& error = flow_->importError();
    if (error && !importErrorAlert_) {
        importErrorAlert_ =
            LexiconImportFiles::failureAlert(this, QStringLiteral("Import fehlgeschlagen"), *error);
        importErrorAlert_->setObjectName(QStringLiteral("importFailure"));
        // Closing the alert clears the error in the flow, so a later change does not bring the
        // same alert up again.
        connect(importErrorAlert_, &QDialog::finished, flow_, &LexiconImportFlow::clearImportError);
        importErrorAlert_->open();
    }
}

} // namespace wf
