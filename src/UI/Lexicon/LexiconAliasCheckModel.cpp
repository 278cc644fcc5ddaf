#include "UI/Lexicon/LexiconAliasCheckModel.h"

#include "Lexicon/LexiconStore.h"

namespace wf {

LexiconAliasCheckModel::LexiconAliasCheckModel(LexiconStore& store,
                                               std::shared_ptr<const SpellChecker> checker, QObject* parent)
    : QObject(parent)
    , store_(store)
    , checker_(std::move(checker)) {
    warnings_ = LexiconAliasLinter::audit(*checker_, store_.libraries());
}

void LexiconAliasCheckModel::refresh() {
    warnings_ = LexiconAliasLinter::audit(*checker_, store_.libraries());
    Q_EMIT warningsChanged();
}

std::optional<LexiconEntrySheetConfig> LexiconAliasCheckModel::editSheet(const LexiconAliasWarning& warning) {
    const LexiconEntry* entry = nullptr;
    for (const LexiconLibrary& library : store_.libraries()) {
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
    LexiconEntrySheetConfig config = LexiconEntrySheetConfig::edit(store_, *checker_, warning.libId, *entry);
    config.onConfirm = [this, save = config.onConfirm](const QString& term,
                                                       const std::optional<QString>& soundsLike,
                                                       const std::optional<QString>& ipa, bool isProtected) {
        save(term, soundsLike, ipa, isProtected);
        refresh();
    };
    return config;
}

void LexiconAliasCheckModel::removeEntry(const LexiconAliasWarning& warning) {
    store_.remove(warning.libId, warning.entryID);
    refresh();
}

void LexiconAliasCheckModel::markIntended(const LexiconAliasWarning& warning) {
    store_.setSuppressRealWordWarning(warning.libId, warning.entryID, true);
    refresh();
}

} // namespace wf
