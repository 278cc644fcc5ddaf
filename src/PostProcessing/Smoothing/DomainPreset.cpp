/*
 * Gives each subject domain its raw string, its German label and its glossary, and turns raw
 * strings back into domains. The forward mappings are switches over the enum, while the way back
 * hands kAllDomainPresets to the shared lookup as its candidates. A new domain therefore needs a
 * place in that array as well as a case in each switch.
 */
#include "PostProcessing/Smoothing/DomainPreset.h"

#include "Storage/RawValueEnum.h"

namespace wf {

QString rawValue(DomainPreset value) {
    switch (value) {
    case DomainPreset::general:
        return QStringLiteral("general");
    case DomainPreset::it:
        return QStringLiteral("it");
    case DomainPreset::coding:
        return QStringLiteral("coding");
    case DomainPreset::medicine:
        return QStringLiteral("medicine");
    case DomainPreset::law:
        return QStringLiteral("law");
    }
    // Reached only by a value outside the enumerators, for example from a cast. Leaving out a
    // default label lets compilers warn here about a case that was forgotten.
    return {};
}

// Separate from rawValue, so a label can be reworded without touching the raw strings: medicine
// reads "Medizin" here but "medicine" there.
QString displayName(DomainPreset value) {
    switch (value) {
    case DomainPreset::general:
        return QStringLiteral("Allgemein");
    case DomainPreset::it:
        return QStringLiteral("IT");
    case DomainPreset::coding:
        return QStringLiteral("Coding");
    case DomainPreset::medicine:
        return QStringLiteral("Medizin");
    case DomainPreset::law:
        return QStringLiteral("Recht");
    }
    return {};
}

const std::vector<QString>& glossary(DomainPreset value) {
    // The lists are built once, on the first call for whichever domain, and live until the program
    // ends, so the returned references stay valid.
    static const std::vector<QString> none;
    static const std::vector<QString> it{"Default", "Hotkey", "Layer",  "API",     "LLM",     "GGUF",
                                         "SwiftUI", "Actor",  "Thread", "Runloop", "Parakeet"};
    static const std::vector<QString> coding{"Commit", "Repo",   "Push",     "Pull",  "Branch", "Merge",
                                             "Rebase", "PR",     "Refactor", "Diff",  "Stash",  "Boolean",
                                             "Null",   "Struct", "Enum",     "Async", "Await"};
    static const std::vector<QString> medicine{"Diagnose", "Anamnese", "Therapie",   "ICD",
                                               "EKG",      "MRT",      "CT",         "Differenzialdiagnose",
                                               "Symptom",  "Prognose", "Indikation", "Kontraindikation"};
    // QString decodes these plain literals as UTF-8, which the umlauts in "Kläger" and
    // "Verjährung" depend on.
    static const std::vector<QString> law{"BGB",      "StGB",      "ZPO",         "StPO",      "Urteil",
                                          "Klage",    "Beklagter", "Kläger",      "Paragraph", "Absatz",
                                          "Anspruch", "Frist",     "Widerspruch", "Verjährung"};
    switch (value) {
    case DomainPreset::general:
        return none;
    case DomainPreset::it:
        return it;
    case DomainPreset::coding:
        return coding;
    case DomainPreset::medicine:
        return medicine;
    case DomainPreset::law:
        return law;
    }
    return none;
}

std::optional<DomainPreset> domainPresetFromRaw(const QString& raw) {
    return enumFromRaw(kAllDomainPresets, raw);
}

} // namespace wf
