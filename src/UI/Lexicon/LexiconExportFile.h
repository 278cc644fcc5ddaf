#pragma once

#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <expected>
#include <vector>

namespace wf {

// Writes exchange documents: atomically (the old file stays whole until the
// new one is complete) and readable by the owner only.
namespace LexiconExportFile {

// One library as a library document. The German reason on failure.
std::expected<void, QString> write(const LexiconLibrary& library, const QString& path);
// Every library given, in order, as one bundle. The German reason on failure.
std::expected<void, QString> writeAll(const std::vector<LexiconLibrary>& libraries, const QString& path);

} // namespace LexiconExportFile
} // namespace wf
