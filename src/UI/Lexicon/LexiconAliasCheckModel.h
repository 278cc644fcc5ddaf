#pragma once

#include "Lexicon/LexiconAliasLinter.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "UI/Lexicon/LexiconSheetRules.h"

#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class SpellChecker;

// The state of "Aliase prüfen": the entries whose sounds-like aliases are
// real words, audited on `refresh` (the page coming into view) and after
// each of its own changes, synchronously on the GUI thread.
class LexiconAliasCheckModel : public QObject {
    Q_OBJECT

public:
    LexiconAliasCheckModel(LexiconLibrariesPort lexicon, std::shared_ptr<const SpellChecker> checker,
                           QObject* parent = nullptr);

    const std::vector<LexiconAliasWarning>& warnings() const { return warnings_; }

    // Audits the lexicon again.
    void refresh();
    // The entry sheet for the warning's entry; its save audits again. None
    // when the entry went away meanwhile (the list is audited again then).
    std::optional<LexiconEntrySheetConfig> editSheet(const LexiconAliasWarning& warning);
    void removeEntry(const LexiconAliasWarning& warning);
    // "Ist Absicht": the warning stays away until the entry's aliases change.
    void markIntended(const LexiconAliasWarning& warning);

Q_SIGNALS:
    void warningsChanged();

private:
    LexiconLibrariesPort lexicon_;
    std::shared_ptr<const SpellChecker> checker_;
    std::vector<LexiconAliasWarning> warnings_;
};

} // namespace wf
