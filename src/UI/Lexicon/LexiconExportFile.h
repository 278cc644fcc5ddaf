#pragma once

#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <expected>

namespace wf {

// Writes one library as an exchange document: atomically (the old file stays
// whole until the new one is complete) and readable by the owner only.
namespace LexiconExportFile {

// The German reason on failure.
std::expected<void, QString> write(const LexiconLibrary& library, const QString& path);

} // namespace LexiconExportFile
} // namespace wf
