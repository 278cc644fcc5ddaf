#pragma once

#include "Lexicon/LexiconImportDecisions.h"
#include "Lexicon/LexiconImportPlan.h"
#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace wf {

// The texts of the export and import on the libraries page and of the two
// import sheets. Names, terms and aliases from a file are inserted verbatim;
// the views show every text as plain text.
namespace LexiconImportTexts {

// The export's proposed file name.
QString exportAllFileName();
// "Exportieren" is offered while some library holds an entry.
bool canExport(const std::vector<LexiconLibrary>& libraries);

// The import-result banner after a sheet closed; absent for `cancelledAll`
// (the banner stays as it is).
std::optional<QString> resultText(LexiconImportOutcome outcome, int libCount);

// "klingt wie: … · IPA: … · geschützt · deaktiviert", or "—" when nothing applies.
QString hintLine(const LexiconEntry& entry);

// Preview sheet.
QString previewSourceLine(const LexiconLibraryDocument& document);
// "Wird als neues Wörterbuch angelegt." or "Wird mit „…“ zusammengeführt."
QString resolutionSubtitle(const LexiconImportPlan& plan, const std::vector<LexiconLibrary>& libraries);
// Only when everything in the document is already in the target.
std::optional<QString> identicalOnlyBanner(const LexiconImportPlan& plan);
QString sectionTitle(LexiconImportPlan::EntryDelta::Action action, int count);

// Bundle sheet.
QString bundleTitle(int rowCount);
QString bundleSourceLine(const QString& fileName);
QString entryCount(int count);
QString bundleImportButton(int activeRows);
// "Neu: a, b …" and "Aktualisiert: …", each naming at most 20 terms.
QStringList detailLines(const LexiconImportPlan& plan);

} // namespace LexiconImportTexts
} // namespace wf
