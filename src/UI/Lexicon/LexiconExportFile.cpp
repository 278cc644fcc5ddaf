#include "UI/Lexicon/LexiconExportFile.h"

#include "Foundation/AtomicFile.h"
#include "Lexicon/LexiconExporter.h"

namespace wf::LexiconExportFile {

std::expected<void, QString> write(const LexiconLibrary& library, const QString& path) {
    return AtomicFile::write(path, LexiconExporter::encode(LexiconExporter::document(library)),
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace wf::LexiconExportFile
