/*
 * Turns one library or a list of them into encoded bytes and passes these to one shared writer, so
 * both forms get the same file permissions and the same error wording.
 */
#include "UI/Lexicon/LexiconExportFile.h"

#include "Foundation/AtomicFile.h"
#include "Lexicon/LexiconExporter.h"

namespace wf::LexiconExportFile {

namespace {

std::expected<void, QString> writePrivate(const QString& path, const QByteArray& bytes) {
    auto written = AtomicFile::write(path, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The writer's own reason goes in brackets inside the German sentence; an empty expected means
    // success.
    if (!written) {
        return std::unexpected(QStringLiteral("Die Datei konnte nicht geschrieben werden (") +
                               written.error() + QStringLiteral(")."));
    }
    return {};
}

} // namespace

std::expected<void, QString> write(const LexiconLibrary& library, const QString& path) {
    return writePrivate(path, LexiconExporter::encode(LexiconExporter::document(library)));
}

std::expected<void, QString> writeAll(const std::vector<LexiconLibrary>& libraries, const QString& path) {
    return writePrivate(path, LexiconExporter::encode(LexiconExporter::bundle(libraries)));
}

} // namespace wf::LexiconExportFile
