/*
 * Wraps libraries in exchange documents and serialises these to bytes. A bundle is built from the
 * same single-library documents, and both kinds go through one formatter, so their layout is
 * identical.
 */
#include "Lexicon/LexiconExporter.h"

#include "Diagnostics/BuildConstants.h"

#include <nlohmann/json.hpp>

namespace wf {
namespace {

// Indents by two blanks and leaves letters such as "ä" as UTF-8 instead of escaping them. The
// `replace` handler puts U+FFFD in place of invalid bytes, where the default handler would throw.
// The text ends with a line feed.
QByteArray pretty(const nlohmann::json& value) {
    // nlohmann's objects keep their keys sorted, at every level.
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())) + '\n';
}

} // namespace

// An empty stamp becomes an absent value, so an empty version text never reaches a document.
std::optional<QString> LexiconExportAppVersion::current() {
    const QString stamped = QString::fromUtf8(BuildConstants::shortVersion());
    if (stamped.isEmpty()) {
        return std::nullopt;
    }
    return stamped;
}

LexiconLibraryDocument LexiconExporter::document(const LexiconLibrary& library,
                                                 const std::optional<QString>& appVersion) {
    return LexiconLibraryDocument(LexiconLibraryDocument::LibraryHeader::fromLibrary(library),
                                  library.entries, ReferenceDate::now(), appVersion);
}

// The same version goes into every document and the bundle itself. An empty list gives a bundle
// without documents.
LexiconLibraryBundle LexiconExporter::bundle(const std::vector<LexiconLibrary>& libraries,
                                             const std::optional<QString>& appVersion) {
    std::vector<LexiconLibraryDocument> documents;
    documents.reserve(libraries.size());
    for (const LexiconLibrary& library : libraries) {
        documents.push_back(document(library, appVersion));
    }
    return LexiconLibraryBundle(std::move(documents), ReferenceDate::now(), appVersion);
}

QByteArray LexiconExporter::encode(const LexiconLibraryDocument& document) {
    return pretty(document.toJSON());
}

QByteArray LexiconExporter::encode(const LexiconLibraryBundle& bundle) {
    return pretty(bundle.toJSON());
}

} // namespace wf
