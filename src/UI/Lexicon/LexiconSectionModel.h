#pragma once

#include "Lexicon/LexiconLibrary.h"
#include "UI/Lexicon/LexiconBackendRules.h"
#include "UI/Lexicon/LexiconImportModels.h"
#include "UI/Lexicon/LexiconSheetRules.h"

#include <QObject>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class LexiconBackendWatch;
class LexiconImportFlow;
class LexiconStore;
class Scheduler;
class SpellChecker;
struct LexiconSectionServices;

// What a page of the lexicon section reads and changes: the libraries, the
// state of the Layer-3 backend that uses them, and the lexicon's edits (a
// built-in library stays as it is). GUI thread.
class LexiconSectionModel : public QObject {
    Q_OBJECT

public:
    // `services.store` is required; `services.spellChecker` unset: the
    // system's hunspell dictionaries.
    explicit LexiconSectionModel(const LexiconSectionServices& services, QObject* parent = nullptr);
    ~LexiconSectionModel() override;

    const std::vector<LexiconLibrary>& libraries() const;
    // The library `libId` as it is now; none when it is gone or unset.
    std::optional<LexiconLibrary> library(const std::optional<QUuid>& libId) const;
    // The name a pushed page of `element` shows.
    QString libraryName(const QUuid& element) const;
    LexiconBackendState backendState() const;
    // Whether the switch of `library` may be turned on under `cap`.
    bool switchUsable(const LexiconLibrary& library, std::optional<int> cap) const;
    const std::shared_ptr<const SpellChecker>& spellChecker() const { return spellChecker_; }

    void setLibraryEnabled(const QUuid& libId, bool enabled);
    // The store changes the entries of user libraries only.
    void setEntryEnabled(const QUuid& libId, const QUuid& entryId, bool enabled);
    void removeEntry(const QUuid& libId, const QUuid& entryId);
    // The new library's id; none when the store refuses the name.
    std::optional<QUuid> addLibrary(const QString& name);
    void renameLibrary(const QUuid& libId, const QString& name);
    void removeLibrary(const QUuid& libId);

    // The entry sheets: a new entry for `libId`, and editing `entry` of it.
    LexiconEntrySheetConfig addEntrySheet(const std::optional<QUuid>& libId) const;
    LexiconEntrySheetConfig editEntrySheet(const QUuid& libId, const LexiconEntry& entry) const;

    // The import of files into the lexicon, its banner delays on `scheduler`
    // (null: Qt timers of the model's own). Made on first use.
    LexiconImportFlow& importFlow(Scheduler* scheduler);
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

private:
    LexiconStore& store_;
    std::shared_ptr<const SpellChecker> spellChecker_;
    LexiconBackendWatch* watch_ = nullptr;
    std::unique_ptr<Scheduler> ownScheduler_;
    LexiconImportFlow* importFlow_ = nullptr;
};

} // namespace wf
