#pragma once

#include "Lexicon/LexiconLibraryDocument.h"

#include <QByteArray>
#include <optional>
#include <vector>

namespace wf {

// The version the exchange documents name as "appVersion".
struct LexiconExportAppVersion {
    // The build's stamped short version; absent when the build has none.
    static std::optional<QString> current();
};

// Builds exchange documents from libraries and turns them into bytes. Pure:
// no state, callable from any thread. Writing the file (atomically) and the
// file dialog belong to the exporting views.
struct LexiconExporter {
    // One library, its entries unchanged, stamped now.
    static LexiconLibraryDocument
    document(const LexiconLibrary& library,
             const std::optional<QString>& appVersion = LexiconExportAppVersion::current());
    // One document per library in the given order, each stamped as it is
    // built; the bundle's own stamp is taken after the last one.
    static LexiconLibraryBundle
    bundle(const std::vector<LexiconLibrary>& libraries,
           const std::optional<QString>& appVersion = LexiconExportAppVersion::current());

    // UTF-8 JSON, pretty-printed with the keys sorted at every level. Text
    // that is not valid UTF-8 cannot occur in a QString-built value, so
    // encoding does not fail.
    static QByteArray encode(const LexiconLibraryDocument& document);
    static QByteArray encode(const LexiconLibraryBundle& bundle);
};

} // namespace wf
