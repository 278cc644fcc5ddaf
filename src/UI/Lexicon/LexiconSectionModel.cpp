/*
 * Gives the lexicon pages one object to talk to, over the library port, the backend watch, the
 * spell checker and the navigation path. Edits are passed straight to the port; pages hear of
 * changes through librariesChanged, changed and pathChanged and then read again. The import flow
 * is created once and kept, while the import models are made anew for each call.
 */
#include "UI/Lexicon/LexiconSectionModel.h"

#include "Foundation/Scheduler.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "UI/Lexicon/LexiconImportFlow.h"
#include "UI/Lexicon/LexiconPageTexts.h"

namespace wf {

// Without a spell checker a Hunspell one is created, so spellChecker_ is not null when the entry
// sheets dereference it. The watch is built from the member lexicon_, because the parameter has
// been moved from; lexicon_ must therefore be declared before watch_.
LexiconSectionModel::LexiconSectionModel(LexiconLibrariesPort lexicon, LexiconNavigation navigation,
                                         LexiconBackendSources backend,
                                         std::shared_ptr<const SpellChecker> spellChecker,
                                         Scheduler* importScheduler, QObject* parent)
    : QObject(parent)
    , lexicon_(std::move(lexicon))
    , spellChecker_(spellChecker ? std::move(spellChecker) : std::make_shared<HunspellSpellChecker>())
    , watch_(new LexiconBackendWatch(backend.health, backend.promptStyles, lexicon_, this))
    , importScheduler_(importScheduler) {
    navigation_.path = std::move(navigation.path);
    // Wraps the caller's setter so that pathChanged goes out after the path was set, and listeners
    // that read it see the new one. The signal is sent even without a setter. The lambda holds
    // this, so it must not be called after the model is gone.
    navigation_.setPath = [this, setPath = std::move(navigation.setPath)](std::vector<QUuid> path) {
        if (setPath) {
            setPath(std::move(path));
        }
        Q_EMIT pathChanged();
    };
    // A missing getter is replaced by one that returns an empty path, so readers can call it
    // without a check.
    if (!navigation_.path) {
        navigation_.path = [] { return std::vector<QUuid>{}; };
    }
    connect(watch_, &LexiconBackendWatch::changed, this, &LexiconSectionModel::changed);
    lexicon_.librariesChanged(this, [this] { Q_EMIT librariesChanged(); });
}

// Left to the QObject parent, the flow would be deleted only after the model's members,
// ownScheduler_ among them. If no import was ever started the pointer is null and the delete does
// nothing.
LexiconSectionModel::~LexiconSectionModel() {
    // The flow goes before the timers it may have pending.
    delete importFlow_;
}

const std::vector<LexiconLibrary>& LexiconSectionModel::libraries() const {
    return lexicon_.libraries();
}

// The port may come without this function; that reads the same as having no note.
std::optional<QString> LexiconSectionModel::unreadableNote() const {
    return lexicon_.unreadableNote ? lexicon_.unreadableNote() : std::nullopt;
}

// Returns a copy, so it stays usable after the store changes but does not show the change.
std::optional<LexiconLibrary> LexiconSectionModel::library(const std::optional<QUuid>& libId) const {
    return LexiconPageTexts::currentLibrary(lexicon_.libraries(), libId);
}

QString LexiconSectionModel::libraryName(const QUuid& element) const {
    return LexiconPageTexts::libraryName(lexicon_.libraries(), element);
}

LexiconBackendState LexiconSectionModel::backendState() const {
    return watch_->state();
}

bool LexiconSectionModel::switchUsable(const LexiconLibrary& library, std::optional<int> cap) const {
    return LexiconPageTexts::switchUsable(lexicon_, library, cap);
}

void LexiconSectionModel::setLibraryEnabled(const QUuid& libId, bool enabled) {
    lexicon_.setEnabled(libId, enabled);
}

void LexiconSectionModel::setEntryEnabled(const QUuid& libId, const QUuid& entryId, bool enabled) {
    lexicon_.setEntryEnabled(libId, entryId, enabled);
}

void LexiconSectionModel::removeEntry(const QUuid& libId, const QUuid& entryId) {
    lexicon_.remove(libId, entryId);
}

std::optional<QUuid> LexiconSectionModel::addLibrary(const QString& name) {
    return lexicon_.addLibrary(name);
}

void LexiconSectionModel::renameLibrary(const QUuid& libId, const QString& name) {
    lexicon_.renameLibrary(libId, name);
}

void LexiconSectionModel::removeLibrary(const QUuid& libId) {
    lexicon_.removeLibrary(libId);
}

LexiconEntrySheetConfig LexiconSectionModel::addEntrySheet(const std::optional<QUuid>& libId) const {
    return LexiconEntrySheetConfig::add(lexicon_, *spellChecker_, libId);
}

LexiconEntrySheetConfig LexiconSectionModel::editEntrySheet(const QUuid& libId,
                                                            const LexiconEntry& entry) const {
    return LexiconEntrySheetConfig::edit(lexicon_, *spellChecker_, libId, entry);
}

// Creates the flow on the first call and returns the same one afterwards. A scheduler given to the
// constructor is preferred and must outlive the model; otherwise the model makes its own and keeps
// it in ownScheduler_.
LexiconImportFlow& LexiconSectionModel::importFlow() {
    if (importFlow_ == nullptr) {
        Scheduler* scheduler = importScheduler_;
        if (scheduler == nullptr) {
            ownScheduler_ = std::make_unique<QtScheduler>();
            scheduler = ownScheduler_.get();
        }
        importFlow_ = new LexiconImportFlow(lexicon_, *scheduler, this);
    }
    return *importFlow_;
}

// The caller owns the returned model, and the plan is moved into it. Each call makes a separate
// model working on the section's port.
std::unique_ptr<LexiconImportPreviewModel>
LexiconSectionModel::importPreview(LexiconImportPlan plan, LexiconImportReport::OnClose onClose) const {
    return std::make_unique<LexiconImportPreviewModel>(lexicon_, std::move(plan), std::move(onClose));
}

// Same ownership as importPreview, but for several plans at once, together with the file name.
std::unique_ptr<LexiconBundleImportModel>
LexiconSectionModel::bundleImport(std::vector<LexiconImportPlan> plans, const QString& fileName,
                                  LexiconBundleImportModel::OnClose onClose) const {
    return std::make_unique<LexiconBundleImportModel>(lexicon_, std::move(plans), fileName,
                                                      std::move(onClose));
}

} // namespace wf
