/*
 * Holds the rules of the name and entry sheets without any widgets: which name may be confirmed,
 * what the entry form warns about, and what it hands over. The two factories fill a config with
 * texts, start values and callbacks; the model copies the start values into its public fields and
 * reaches the checks and the lexicon only through those callbacks. The derived values are computed
 * afresh from the fields on each call, so nothing has to be invalidated when a field changes.
 */
#include "UI/Lexicon/LexiconSheetRules.h"

#include "Lexicon/LexiconAliasLinter.h"

namespace wf {

namespace LexiconNameSheetRules {

Texts texts(Kind kind, const QString& initialName) {
    if (kind == Kind::newLibrary) {
        return {QStringLiteral("Neues Wörterbuch anlegen"),
                QStringLiteral(
                    "Vergib einen Namen, der das Wörterbuch beschreibt — z. B. Branchenkürzel, Projekt "
                    "oder Kunde."),
                QStringLiteral("Anlegen")};
    }
    return {QStringLiteral("Wörterbuch umbenennen"),
            QStringLiteral("Vergib einen neuen Namen für „") + initialName + QStringLiteral("“."),
            QStringLiteral("Speichern")};
}

// For a rename of "Kunde", the field "  Kunde " trims to the same name and gives none, while
// "kunde" is passed on. A new library ignores `initialName`.
std::optional<QString> confirmedName(Kind kind, const QString& field, const QString& initialName) {
    const QString name = field.trimmed();
    if (name.isEmpty() || (kind == Kind::rename && name == initialName)) {
        return std::nullopt;
    }
    return name;
}

} // namespace LexiconNameSheetRules

namespace {

// Turns a blank hint into an absent one, so the lexicon is not handed an empty string for a field
// left open.
std::optional<QString> orNone(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The checker is captured by reference and must outlive every copy of the returned function,
// including those in a config or a sheet's model.
LexiconEntrySheetConfig::RealWordRisk systemRealWordRisk(const SpellChecker& checker) {
    return [&checker](const QString& term, const QString& soundsLike) {
        // The argument order flips here: the callback takes the term first, `realWordAliases`
        // takes the hint first. Both are strings, so a mix-up would still compile.
        return LexiconAliasLinter::realWordAliases(checker, soundsLike, term);
    };
}

// Looks the library up afresh on each call. A missing id, or one no longer in the list, counts as
// not a user library.
bool isUserLibrary(const LexiconLibrariesPort& lexicon, const std::optional<QUuid>& libId) {
    if (!libId) {
        return false;
    }
    for (const LexiconLibrary& library : lexicon.libraries()) {
        if (library.id == *libId) {
            return !library.isBuiltIn();
        }
    }
    return false;
}

} // namespace

LexiconEntrySheetConfig LexiconEntrySheetConfig::add(const LexiconLibrariesPort& lexicon,
                                                     const SpellChecker& checker,
                                                     const std::optional<QUuid>& libId) {
    LexiconEntrySheetConfig config;
    config.title = QStringLiteral("Zum Wörterbuch hinzufügen");
    config.confirmTitle = QStringLiteral("Hinzufügen");
    config.realWordRisk = systemRealWordRisk(checker);
    // The port is captured by copy, so the callback does not depend on the caller's object. A new
    // entry has no id of its own to pass to the lookup.
    config.duplicateTerm = [lexicon](const QString& term) {
        return lexicon.duplicateLibraryName(term, std::nullopt);
    };
    config.onConfirm = [lexicon, libId](const QString& term, const std::optional<QString>& soundsLike,
                                        const std::optional<QString>& ipa, bool isProtected) {
        // Checked on confirming, not when the sheet opens: if the library has gone in the
        // meantime, nothing is added. The check also guarantees that `libId` is set before it is
        // dereferenced.
        if (isUserLibrary(lexicon, libId)) {
            lexicon.add(*libId, term, soundsLike, ipa, isProtected);
        }
    };
    return config;
}

LexiconEntrySheetConfig LexiconEntrySheetConfig::edit(const LexiconLibrariesPort& lexicon,
                                                      const SpellChecker& checker,
                                                      const std::optional<QUuid>& libId,
                                                      const LexiconEntry& entry) {
    LexiconEntrySheetConfig config;
    config.title = QStringLiteral("Eintrag bearbeiten");
    config.confirmTitle = QStringLiteral("Speichern");
    config.initialTerm = entry.term;
    // An absent hint becomes an empty field, and `confirm` turns a blank field back into an absent
    // hint, so an entry without hints survives an unchanged save.
    config.initialSoundsLike = entry.soundsLike.value_or(QString());
    config.initialIPA = entry.ipa.value_or(QString());
    config.initialIsProtected = entry.isProtected;
    config.realWordRisk = systemRealWordRisk(checker);
    // Passes the entry's own id, so that the lookup can tell the edited entry from the others.
    // Only the id is kept; `entry` need not outlive this call.
    config.duplicateTerm = [lexicon, id = entry.id](const QString& term) {
        return lexicon.duplicateLibraryName(term, id);
    };
    config.onConfirm = [lexicon, libId, id = entry.id](const QString& term,
                                                       const std::optional<QString>& soundsLike,
                                                       const std::optional<QString>& ipa, bool isProtected) {
        if (isUserLibrary(lexicon, libId)) {
            lexicon.update(*libId, id, term, soundsLike, ipa, isProtected);
        }
    };
    return config;
}

// The fields are copied out of `config` before it is moved from. This relies on `config_` being
// declared last in the class, because members are initialised in the order of declaration.
LexiconEntrySheetModel::LexiconEntrySheetModel(LexiconEntrySheetConfig config)
    : term(config.initialTerm)
    , soundsLike(config.initialSoundsLike)
    , ipa(config.initialIPA)
    , isProtected(config.initialIsProtected)
    , config_(std::move(config)) {}

// An unset check reports nothing. The check gets the fields as typed; trimming happens only in
// `confirm`.
QStringList LexiconEntrySheetModel::riskyAliases() const {
    return config_.realWordRisk ? config_.realWordRisk(term, soundsLike) : QStringList();
}

std::optional<QString> LexiconEntrySheetModel::duplicateLibrary() const {
    return config_.duplicateTerm ? config_.duplicateTerm(term) : std::nullopt;
}

// An empty list would get the plural wording with no word in front, so `evaluate` calls this only
// when there is at least one alias.
QString LexiconEntrySheetModel::riskText(const QStringList& aliases) {
    QStringList wrapped;
    for (const QString& alias : aliases) {
        wrapped << QStringLiteral("»") + alias + QStringLiteral("«");
    }
    return wrapped.join(QStringLiteral(", ")) +
           (aliases.size() == 1 ? QStringLiteral(" ist ein echtes Wort")
                                : QStringLiteral(" sind echte Wörter")) +
           QStringLiteral(
               " — der Wörterbuch-Ersatz würde auch absichtlich diktierte Vorkommen treffen. Sicherer "
               "als Mehrwort-Eintrag (mit Kontext davor/danach).");
}

LexiconEntrySheetModel::Evaluation LexiconEntrySheetModel::evaluate() const {
    Evaluation e;
    e.riskyAliases = riskyAliases();
    e.duplicateLibrary = duplicateLibrary();
    if (!e.riskyAliases.isEmpty()) {
        e.riskNotice = riskText(e.riskyAliases);
    }
    if (e.duplicateLibrary) {
        e.duplicateNotice = QStringLiteral("Begriff existiert schon in »") + *e.duplicateLibrary +
                            QStringLiteral("« — beim Aufräumen werden die Einträge zusammengeführt.");
    }
    e.warning = e.riskNotice.has_value() || e.duplicateNotice.has_value();
    // "Hinzufügen" becomes "Trotzdem hinzufügen" while either notice is present.
    e.confirmLabel =
        e.warning ? QStringLiteral("Trotzdem ") + config_.confirmTitle.toLower() : config_.confirmTitle;
    return e;
}

// This getter and the three after it each run a full evaluation with both checks. A caller that
// needs several values should take them from one `evaluate` call.
std::optional<QString> LexiconEntrySheetModel::riskNotice() const {
    return evaluate().riskNotice;
}

std::optional<QString> LexiconEntrySheetModel::duplicateNotice() const {
    return evaluate().duplicateNotice;
}

bool LexiconEntrySheetModel::hasWarning() const {
    return evaluate().warning;
}

QString LexiconEntrySheetModel::confirmLabel() const {
    return evaluate().confirmLabel;
}

bool LexiconEntrySheetModel::confirmEnabled() const {
    return !term.trimmed().isEmpty();
}

bool LexiconEntrySheetModel::confirm() const {
    const QString trimmed = term.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    if (config_.onConfirm) {
        config_.onConfirm(trimmed, orNone(soundsLike), orNone(ipa), isProtected);
    }
    // True means that the term was accepted, not that something was stored: it is also returned
    // with no callback set, or when the callback finds no user library to change.
    return true;
}

} // namespace wf
