/*
 * Reads an exchange file into library documents and compares a document with the user's libraries
 * to get an import plan. This happens in two stages that the caller joins. First parseFile checks
 * and reads the file and hands its bytes to parse, which picks the reader by the format
 * identifier. Then buildPlan settles the target, has computeDeltas match the entries and
 * preselects the changes. Expected failures travel as ImportError values, and the plan holds its
 * own copies of the entries.
 */
#include "Lexicon/LexiconImporter.h"

#include "Lexicon/LexiconJSON.h"
#include "Lexicon/LexiconStore.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

using ImportError = LexiconImporter::ImportError;

// The std::unexpected converts to a Result of whatever type the caller returns. The reason stays
// empty for kinds whose message is fixed.
std::unexpected<ImportError> failure(ImportError::Kind kind, const QString& underlying = {}) {
    return std::unexpected(ImportError{kind, underlying});
}

QString unreadableReason(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("Die Datei wurde nicht gefunden.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Keine Berechtigung, die Datei zu lesen.");
    case EISDIR:
        return QStringLiteral("Das ist ein Ordner, keine Datei.");
    default:
        return QStringLiteral("Lesefehler (%1).").arg(QString::fromLocal8Bit(::strerror(error)));
    }
}

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        // A failed open leaves a negative number here, and then there is nothing to close.
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

QString LexiconImporter::ImportError::description() const {
    switch (kind) {
    case Kind::decodingFailed:
        return QStringLiteral("JSON konnte nicht gelesen werden: ") + underlying;
    case Kind::unsupportedFormat:
        return QStringLiteral("Diese Datei ist kein Wortfunk-Wörterbuch.");
    case Kind::empty:
        return QStringLiteral("Die Datei enthält keine Wörterbücher.");
    case Kind::fileTooLarge:
        return QStringLiteral("Die Datei ist größer als 10 MiB und wird nicht importiert.");
    case Kind::fileUnreadable:
        return QStringLiteral("Die Datei konnte nicht gelesen werden: ") + underlying;
    }
    // Reached only if kind holds none of the listed values. The switch has no default, so a
    // compiler can warn when a new kind lacks a message.
    return {};
}

std::optional<QString> LexiconImporter::peekFormatIdentifier(const QByteArray& data) {
    const auto root = LexiconJSON::parse(data);
    if (!root || !root->is_object()) {
        return std::nullopt;
    }
    const auto format = root->find("format");
    if (format == root->end() || !format->is_string()) {
        return std::nullopt;
    }
    return LexiconJSON::string(*format);
}

LexiconImporter::Result<std::vector<LexiconLibraryDocument>> LexiconImporter::parse(const QByteArray& data) {
    const auto identifier = peekFormatIdentifier(data);
    // Malformed JSON, a root that is not an object and a missing or non-text "format" all end as
    // unsupportedFormat. decodingFailed is left for files whose identifier matched but whose
    // content did not read.
    if (!identifier) {
        return failure(ImportError::Kind::unsupportedFormat);
    }
    // The peek has shown that the bytes are a JSON object.
    const nlohmann::json root = *LexiconJSON::parse(data);
    if (*identifier == LexiconLibraryBundle::formatIdentifier()) {
        auto bundle = LexiconLibraryBundle::fromJSON(root);
        if (!bundle) {
            return failure(ImportError::Kind::decodingFailed, bundle.error());
        }
        // A bundle may be well formed and still hold no library; refusing it here means a
        // successful parse returns at least one document.
        if (bundle->libraries.empty()) {
            return failure(ImportError::Kind::empty);
        }
        return std::move(bundle->libraries);
    }
    if (*identifier == LexiconLibraryDocument::formatIdentifier()) {
        auto document = LexiconLibraryDocument::fromJSON(root);
        if (!document) {
            return failure(ImportError::Kind::decodingFailed, document.error());
        }
        // A single library is wrapped in a list of one, so callers treat both file forms alike.
        return std::vector<LexiconLibraryDocument>{std::move(*document)};
    }
    return failure(ImportError::Kind::unsupportedFormat);
}

LexiconImporter::Result<std::vector<LexiconLibraryDocument>> LexiconImporter::parseFile(const QString& path) {
    // Non-blocking, so that a named pipe chosen by mistake cannot hang the open.
    Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        return failure(ImportError::Kind::fileUnreadable, unreadableReason(errno));
    }
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        // errno is read while the result is being built, before the descriptor's destructor calls
        // close, which could change it.
        return failure(ImportError::Kind::fileUnreadable, unreadableReason(errno));
    }
    // Opening a directory read-only succeeds, so it has to be caught here; EISDIR is passed by
    // hand to reuse its message.
    if (S_ISDIR(info.st_mode)) {
        return failure(ImportError::Kind::fileUnreadable, unreadableReason(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(ImportError::Kind::fileUnreadable, QStringLiteral("Das ist keine gewöhnliche Datei."));
    }
    if (info.st_size > maximumFileSize) {
        return failure(ImportError::Kind::fileTooLarge);
    }
    // Read at most one byte more than allowed, in case the file grows meanwhile.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        // Room must be made before the read: with a full buffer, read would be asked for 0 bytes
        // and return 0, which looks like the end of the file. The buffer starts one byte larger
        // than the reported size. For 100 reported bytes it holds 101; if all of them fill, it
        // grows to 202. Growth stops at one byte past the limit, and once that byte is filled the
        // file is refused.
        if (filled == bytes.size()) {
            if (filled > maximumFileSize) {
                return failure(ImportError::Kind::fileTooLarge);
            }
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, maximumFileSize + 1));
        }
        const ssize_t got =
            ::read(file.fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0) {
            // A signal interrupted the call before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            return failure(ImportError::Kind::fileUnreadable, unreadableReason(errno));
        }
        // A file of unchanged size ends here without growing the buffer, because the spare byte
        // leaves room for the read that returns 0.
        if (got == 0) {
            break;
        }
        filled += got;
    }
    // The buffer was never initialized, so the unused tail must be cut off before parsing.
    bytes.truncate(filled);
    return parse(bytes);
}

std::optional<LexiconLibrary>
LexiconImporter::findTargetLibrary(const LexiconLibraryDocument& document,
                                   const std::vector<LexiconLibrary>& libraries) {
    // The id pass runs over the whole list before any name is compared, so a library renamed since
    // the export is still found, even if an earlier one now bears the document's name.
    for (const LexiconLibrary& library : libraries) {
        if (library.kind.isUser() && library.id == document.library.id) {
            return library;
        }
    }
    const QString name = document.library.name.toLower();
    for (const LexiconLibrary& library : libraries) {
        if (library.kind.isUser() && library.name.toLower() == name) {
            return library;
        }
    }
    return std::nullopt;
}

LexiconImportPlan LexiconImporter::buildPlan(const LexiconLibraryDocument& document,
                                             const LexiconStore& store) {
    return buildPlan(document, findTargetLibrary(document, store.libraries()));
}

LexiconImportPlan LexiconImporter::buildPlan(const LexiconLibraryDocument& document,
                                             const std::optional<LexiconLibrary>& targetLibrary) {
    LexiconImportPlan plan;
    plan.sourceDocument = document;
    plan.resolution = targetLibrary ? LexiconImportPlan::Resolution::mergeInto(targetLibrary->id)
                                    : LexiconImportPlan::Resolution::createNew(document.library.name);
    // Without a target the comparison runs against an empty list, so every entry becomes an add.
    plan.entryDeltas =
        computeDeltas(document.entries, targetLibrary ? targetLibrary->entries : std::vector<LexiconEntry>{});
    // Identical entries go into neither set, as there is nothing to carry out for them.
    for (const auto& delta : plan.entryDeltas) {
        if (delta.action == LexiconImportPlan::EntryDelta::Action::add) {
            plan.selectedAddIds.insert(delta.id());
        } else if (delta.action == LexiconImportPlan::EntryDelta::Action::update) {
            plan.selectedUpdateIds.insert(delta.id());
        }
    }
    if (targetLibrary) {
        plan.preExistingTargetName = targetLibrary->name;
    }
    return plan;
}

std::vector<LexiconImportPlan::EntryDelta>
LexiconImporter::computeDeltas(const std::vector<LexiconEntry>& source,
                               const std::vector<LexiconEntry>& target) {
    // The maps point into target, which must stay unchanged while they are in use. The deltas
    // store copies, so they may outlive it. Inserting an existing key replaces its value, hence
    // the later entry wins.
    QHash<QUuid, const LexiconEntry*> byId;
    QHash<QString, const LexiconEntry*> byTerm;
    for (const LexiconEntry& entry : target) {
        byId.insert(entry.id, &entry);
        byTerm.insert(entry.term.toLower(), &entry);
    }
    using Action = LexiconImportPlan::EntryDelta::Action;
    std::vector<LexiconImportPlan::EntryDelta> deltas;
    deltas.reserve(source.size());
    for (const LexiconEntry& entry : source) {
        // The id goes first, so an entry whose term was edited counts as an update of the old one,
        // not as an add. The term helps when the ids differ: "Foo" in the file then matches "foo"
        // in the target, and the differing case makes it an update.
        const LexiconEntry* match = byId.value(entry.id, nullptr);
        if (match == nullptr) {
            match = byTerm.value(entry.term.toLower(), nullptr);
        }
        if (match == nullptr) {
            deltas.push_back({Action::add, entry, std::nullopt});
        } else {
            deltas.push_back(
                {isIdentical(entry, *match) ? Action::identical : Action::update, entry, *match});
        }
    }
    return deltas;
}

bool LexiconImporter::isIdentical(const LexiconEntry& a, const LexiconEntry& b) {
    // An absent text and an empty one compare equal, so that difference alone does not show up as
    // an update.
    return a.term == b.term && a.soundsLike.value_or(QString()) == b.soundsLike.value_or(QString()) &&
           a.ipa.value_or(QString()) == b.ipa.value_or(QString()) && a.isProtected == b.isProtected &&
           a.isEnabled == b.isEnabled;
}

} // namespace wf
