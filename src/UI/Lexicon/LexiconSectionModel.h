#pragma once

#include "Lexicon/LexiconLibrariesPort.h"
#include "Lexicon/LexiconLibrary.h"
#include "UI/Lexicon/LexiconBackendRules.h"
#include "UI/Lexicon/LexiconImportModels.h"
#include "UI/Lexicon/LexiconNavigation.h"
#include "UI/Lexicon/LexiconSheetRules.h"

#include <QObject>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class LexiconBackendWatch;
class LexiconImportFlow;
class Scheduler;
class SmoothingHealthMonitor;
class SpellChecker;

// The Layer-3 backend whose cap and capability the lexicon pages show:
// without a health monitor no backend counts as active, without the
// prompt-style settings their defaults apply.
struct LexiconBackendSources {
    SmoothingHealthMonitor* health = nullptr;
    std::optional<LexiconPromptStyleSettings> promptStyles = {};
};

// What the pages of the lexicon section read and change: the libraries, the
// state of the Layer-3 backend that uses them, the lexicon's edits (a
// built-in library stays as it is), the import, and the section's navigation
// path. One per section, made by its assembly; GUI thread.
class LexiconSectionModel : public QObject {
    Q_OBJECT

public:
    // The store behind `lexicon` (and the backend's monitor) must outlive the model;
    // `spellChecker` unset: the system's hunspell dictionaries; the import's
    // banner delays run on `importScheduler` (null: Qt timers of the model's own).
    LexiconSectionModel(LexiconLibrariesPort lexicon, LexiconNavigation navigation,
                        LexiconBackendSources backend = {},
                        std::shared_ptr<const SpellChecker> spellChecker = {},
                        Scheduler* importScheduler = nullptr, QObject* parent = nullptr);
    ~LexiconSectionModel() override;

    // The path as the pages use it; every change also signals `pathChanged`.
    const LexiconNavigation& navigation() const { return navigation_; }

    const std::vector<LexiconLibrary>& libraries() const;
    // Why the list is empty when the lexicon file could not be read at start.
    std::optional<QString> unreadableNote() const;
    // The library `libId` as it is now; none when it is gone or unset.
    std::optional<LexiconLibrary> library(const std::optional<QUuid>& libId) const;
    // The name a pushed page of `element` shows.
    QString libraryName(const QUuid& element) const;
    LexiconBackendState backendState() const;
    // Whether the switch of `library` may be turned on under `cap`.
    bool switchUsable(const LexiconLibrary& library, std::optional<int> cap) const;
    const std::shared_ptr<const SpellChecker>& spellChecker() const { return spellChecker_; }

    void setLibraryEnabled(const QUuid& libId, bool enabled);
    // Only the entries of user libraries change.
    void setEntryEnabled(const QUuid& libId, const QUuid& entryId, bool enabled);
    void removeEntry(const QUuid& libId, const QUuid& entryId);
    // The new library's id; none for a refused name.
    std::optional<QUuid> addLibrary(const QString& name);
    void renameLibrary(const QUuid& libId, const QString& name);
    void removeLibrary(const QUuid& libId);

    // The entry sheets: a new entry for `libId`, and editing `entry` of it.
    LexiconEntrySheetConfig addEntrySheet(const std::optional<QUuid>& libId) const;
    LexiconEntrySheetConfig editEntrySheet(const QUuid& libId, const LexiconEntry& entry) const;

    // The import of files into the lexicon. Made on first use.
    LexiconImportFlow& importFlow();
    std::unique_ptr<LexiconImportPreviewModel> importPreview(LexiconImportPlan plan,
                                                             LexiconImportReport::OnClose onClose) const;
    std::unique_ptr<LexiconBundleImportModel> bundleImport(std::vector<LexiconImportPlan> plans,
                                                           const QString& fileName,
                                                           LexiconBundleImportModel::OnClose onClose) const;

Q_SIGNALS:
    // The lexicon, the backend's health or the Layer-3 settings changed.
    void changed();
    // A library was added, renamed, moved or removed.
    void librariesChanged();
    // A page pushed or popped an element of the path.
    void pathChanged();

private:
    LexiconLibrariesPort lexicon_;
    LexiconNavigation navigation_;
    std::shared_ptr<const SpellChecker> spellChecker_;
    LexiconBackendWatch* watch_ = nullptr;
    Scheduler* importScheduler_;
    std::unique_ptr<Scheduler> ownScheduler_;
    LexiconImportFlow* importFlow_ = nullptr;
};

} // namespace wf
