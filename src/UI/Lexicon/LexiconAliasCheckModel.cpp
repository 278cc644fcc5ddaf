/*
 * Keeps the list of alias warnings in step with the lexicon by running the whole audit again after
 * each change made here. Editing, removing and marking as intended write through the lexicon port,
 * then call refresh, which replaces the list and signals it.
 */
#include "UI/Lexicon/LexiconAliasCheckModel.h"

namespace wf {

LexiconAliasCheckModel::LexiconAliasCheckModel(LexiconLibrariesPort lexicon,
                                               std::shared_ptr<const SpellChecker> checker, QObject* parent)
    : QObject(parent)
    , lexicon_(std::move(lexicon))
    , checker_(std::move(checker)) {
    // Uses the members because both parameters have been moved from; no signal is needed, as
    // nobody can be connected yet.
    warnings_ = LexiconAliasLinter::audit(*checker_, lexicon_.libraries());
}

void LexiconAliasCheckModel::refresh() {
    warnings_ = LexiconAliasLinter::audit(*checker_, lexicon_.libraries());
    Q_EMIT warningsChanged();
}

// A warning holds only ids, so the entry is looked up again and the form starts from its current
// values.
std::optional<LexiconEntrySheetConfig> LexiconAliasCheckModel::editSheet(const LexiconAliasWarning& warning) {
    const LexiconEntry* entry = nullptr;
    for (const LexiconLibrary& library : lexicon_.libraries()) {
        if (library.id == warning.libId) {
            for (const LexiconEntry& candidate : library.entries) {
                if (candidate.id == warning.entryID) {
                    entry = &candidate;
                }
            }
        }
    }
    if (entry == nullptr) {
        refresh(); // the entry went away meanwhile: nothing to edit
        return std::nullopt;
    }
    LexiconEntrySheetConfig config =
        LexiconEntrySheetConfig::edit(lexicon_, *checker_, warning.libId, *entry);
    // Wraps the config's own save, so that the audit runs after the write and sees the edited
    // entry.
    config.onConfirm = [this, save = config.onConfirm](const QString& term,
                                                       const std::optional<QString>& soundsLike,
                                                       const std::optional<QString>& ipa, bool isProtected) {
        save(term, soundsLike, ipa, isProtected);
        refresh();
    };
    return config;
}

void LexiconAliasCheckModel::removeEntry(const LexiconAliasWarning& warning) {
    lexicon_.remove(warning.libId, warning.entryID);
    refresh();
}

// Leaves the entry in place and only sets its suppress flag.
void LexiconAliasCheckModel::markIntended(const LexiconAliasWarning& warning) {
    lexicon_.setSuppressRealWordWarning(warning.libId, warning.entryID, true);
    refresh();
}

} // namespace wf
