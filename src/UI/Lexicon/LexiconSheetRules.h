#pragma once

#include "Lexicon/LexiconEntry.h"
#include "Lexicon/LexiconLibrariesPort.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace wf {

class SpellChecker;

// The new-library and rename-library sheets: texts and the name rules. A name
// is trimmed; a blank name is refused, and a rename must change the name
// (the trimmed field against the current name as it is, letter case counting).
namespace LexiconNameSheetRules {

enum class Kind { newLibrary, rename };

struct Texts {
    QString title;
    QString explanation;
    QString confirmTitle;
};
Texts texts(Kind kind, const QString& initialName = {});
// The name to hand over; absent while the confirm button is disabled.
std::optional<QString> confirmedName(Kind kind, const QString& field, const QString& initialName = {});

} // namespace LexiconNameSheetRules

// What a presenter gives the entry sheet.
struct LexiconEntrySheetConfig {
    using RealWordRisk = std::function<QStringList(const QString& term, const QString& soundsLike)>;
    using DuplicateTerm = std::function<std::optional<QString>(const QString& term)>;
    using Confirm = std::function<void(const QString& term, const std::optional<QString>& soundsLike,
                                       const std::optional<QString>& ipa, bool isProtected)>;

    QString title;
    QString confirmTitle;
    QString initialTerm;
    QString initialSoundsLike;
    QString initialIPA;
    bool initialIsProtected = false;
    RealWordRisk realWordRisk;
    DuplicateTerm duplicateTerm;
    Confirm onConfirm;

    // The library page's sheets: a new entry for the library `libId`, and
    // editing `entry` of it. Confirming changes a user library only.
    static LexiconEntrySheetConfig add(const LexiconLibrariesPort& lexicon, const SpellChecker& checker,
                                       const std::optional<QUuid>& libId);
    static LexiconEntrySheetConfig edit(const LexiconLibrariesPort& lexicon, const SpellChecker& checker,
                                        const std::optional<QUuid>& libId, const LexiconEntry& entry);
};

// The entry form's state and what it derives on every change. Both checks
// run on each evaluation; the warnings never block the confirm button, only
// a blank term does. Qt Core; GUI thread.
class LexiconEntrySheetModel {
public:
    explicit LexiconEntrySheetModel(LexiconEntrySheetConfig config);

    const LexiconEntrySheetConfig& config() const { return config_; }
    QString term;
    QString soundsLike;
    QString ipa;
    bool isProtected = false;

    // Everything derived from the fields, each check run once, in this order:
    // the real-word check, then the duplicate check.
    struct Evaluation {
        QStringList riskyAliases;
        std::optional<QString> duplicateLibrary;
        std::optional<QString> riskNotice;
        std::optional<QString> duplicateNotice;
        bool warning = false;
        QString confirmLabel;
    };
    Evaluation evaluate() const;

    QStringList riskyAliases() const;
    std::optional<QString> duplicateLibrary() const;
    // "»a«, »b« sind echte Wörter — …"; absent without a risky alias.
    std::optional<QString> riskNotice() const;
    // "Begriff existiert schon in »…« — …"; absent without a duplicate.
    std::optional<QString> duplicateNotice() const;
    bool hasWarning() const;
    // The confirm title, or "Trotzdem " + its lower-case form while a warning stands.
    QString confirmLabel() const;
    bool confirmEnabled() const;
    // Hands the trimmed values over (blank hints as none); false and nothing
    // called for a blank term.
    bool confirm() const;

    static QString riskText(const QStringList& aliases);

private:
    LexiconEntrySheetConfig config_;
};

} // namespace wf
