#pragma once

#include "Lexicon/LexiconImportPlan.h"

#include <QByteArray>
#include <QString>
#include <expected>
#include <optional>
#include <vector>

namespace wf {

class LexiconStore;

// Turns the bytes of an exchange file into import plans: one per library,
// with its target among the user's libraries and a delta per entry. Pure and
// synchronous: no state, no logging; callable from any thread (the store
// overload of `buildPlan` reads the store, so it runs on the GUI thread).
struct LexiconImporter {
    struct ImportError {
        enum class Kind { decodingFailed, unsupportedFormat, empty, fileTooLarge, fileUnreadable };
        Kind kind = Kind::decodingFailed;
        QString underlying; // decodingFailed, fileUnreadable: the German reason

        // German, for the user.
        QString description() const;
        bool operator==(const ImportError&) const = default;
    };
    template <class T> using Result = std::expected<T, ImportError>;

    // Files above this are refused before they are read.
    static constexpr qint64 maximumFileSize = 10 * 1024 * 1024;

    // The top-level "format" string, when the bytes are a JSON object that
    // has one; absent in every other case.
    static std::optional<QString> peekFormatIdentifier(const QByteArray& data);

    // The libraries of a bundle or single-library file, in file order. The
    // format identifiers are compared exactly; a document that does not read
    // as a whole is refused as a whole.
    static Result<std::vector<LexiconLibraryDocument>> parse(const QByteArray& data);
    // Reads a file for `parse`: refuses anything over `maximumFileSize` (and
    // anything that is not a regular file) without reading it.
    static Result<std::vector<LexiconLibraryDocument>> parseFile(const QString& path);

    // Among user libraries only: the first with the document's library id,
    // else the first whose lower-cased name equals the document's (untrimmed).
    static std::optional<LexiconLibrary> findTargetLibrary(const LexiconLibraryDocument& document,
                                                           const std::vector<LexiconLibrary>& libraries);
    // The plan against the store's libraries as they are now.
    static LexiconImportPlan buildPlan(const LexiconLibraryDocument& document, const LexiconStore& store);
    // A fresh plan for a chosen target (absent: a new library), with every
    // add and update selected.
    static LexiconImportPlan buildPlan(const LexiconLibraryDocument& document,
                                       const std::optional<LexiconLibrary>& targetLibrary);

    // One delta per source entry: matched by id, else by lower-cased term
    // (of several target entries the later one wins); no match is `add`.
    static std::vector<LexiconImportPlan::EntryDelta> computeDeltas(const std::vector<LexiconEntry>& source,
                                                                    const std::vector<LexiconEntry>& target);
    // Term exactly; sounds-like and IPA with absent = ""; both switches.
    // Ids, the suppressed warning and the dates do not count.
    static bool isIdentical(const LexiconEntry& a, const LexiconEntry& b);
};

} // namespace wf
