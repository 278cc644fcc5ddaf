/*
 * Converts exchange documents, a single library or a bundle of several, to JSON and back. Reading
 * goes from the outside in: first the preamble shared by both document types, then the library
 * header or the list, then each element through its own fromJSON. The first failure ends the read,
 * and each level puts its position in front of the reason on the way out. Writing uses the same
 * preamble helper, so both types keep the same leading keys.
 */
#include "Lexicon/LexiconLibraryDocument.h"

#include "Lexicon/LexiconJSON.h"

namespace wf {
namespace {

// The error side holds a German reason fit to be shown, which callers pass on or extend with
// within().
template <class T> using Read = std::expected<T, QString>;

// Nested calls build a path. A reason X in the second entry of a bundle's first library comes out
// as "Wörterbuch 1: Eintrag 2: X".
QString within(const QString& context, const QString& reason) {
    return context + QStringLiteral(": ") + reason;
}

// A required key of any type, present and not null.
Read<const nlohmann::json*> required(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // A null value is reported exactly like a missing key. On a JSON value that is not an object,
    // find() also returns end(), so that case ends here too.
    if (it == object.end() || it->is_null()) {
        return std::unexpected(LexiconJSON::keyed(key, QStringLiteral("fehlt")));
    }
    // Points into the caller's JSON and copies nothing; it is valid only while that object lives
    // unchanged.
    return &*it;
}

Read<QString> requiredString(const nlohmann::json& object, const char* key) {
    const auto value = required(object, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_string()) {
        return std::unexpected(LexiconJSON::keyed(key, QStringLiteral("ist kein Text")));
    }
    return LexiconJSON::string(**value);
}

// An empty list passes, so a library without entries or a bundle without libraries is readable. An
// error from required() is handed on as it is.
Read<const nlohmann::json*> requiredArray(const nlohmann::json& object, const char* key) {
    const auto value = required(object, key);
    if (value && !(*value)->is_array()) {
        return std::unexpected(LexiconJSON::keyed(key, QStringLiteral("ist keine Liste")));
    }
    return value;
}

// The keys both document types share.
struct Preamble {
    QString format;
    qint64 formatVersion = 0;
    ReferenceDate exportedAt;
    std::optional<QString> appVersion;
};

// Checks the keys in a fixed order and reports just the first problem. The values of format and
// version are returned as found; judging them is left to the caller of fromJSON.
Read<Preamble> readPreamble(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::unexpected(QStringLiteral("kein JSON-Objekt"));
    }
    Preamble preamble;
    auto format = requiredString(object, "format");
    if (!format) {
        return std::unexpected(format.error());
    }
    preamble.format = *format;
    auto version = required(object, "formatVersion");
    if (!version) {
        return std::unexpected(version.error());
    }
    const auto number = LexiconJSON::integer(**version);
    if (!number) {
        return std::unexpected(LexiconJSON::keyed("formatVersion", QStringLiteral("ist keine ganze Zahl")));
    }
    preamble.formatVersion = *number;
    auto exportedAt = required(object, "exportedAt");
    if (!exportedAt) {
        return std::unexpected(exportedAt.error());
    }
    // The date reader's own reason does not have to name the key; keyed() ties it to "exportedAt".
    // A value that fails the ISO 8601 form fails the whole document.
    auto exported =
        LexiconJSON::keyed("exportedAt", LexiconJSON::date(**exportedAt, LexiconDateForm::iso8601));
    if (!exported) {
        return std::unexpected(exported.error());
    }
    preamble.exportedAt = *exported;
    // The one optional key: missing and null both leave it unset, but a value of another type is
    // still an error rather than being ignored.
    if (const auto app = object.find("appVersion"); app != object.end() && !app->is_null()) {
        if (!app->is_string()) {
            return std::unexpected(LexiconJSON::keyed("appVersion", QStringLiteral("ist kein Text")));
        }
        preamble.appVersion = LexiconJSON::string(*app);
    }
    return preamble;
}

// Expects an object it can add keys to, and must write what readPreamble() requires, or exported
// documents could not be read back.
void writePreamble(nlohmann::json& object, const QString& format, qint64 formatVersion,
                   ReferenceDate exportedAt, const std::optional<QString>& appVersion) {
    object["format"] = LexiconJSON::string(format);
    object["formatVersion"] = formatVersion;
    object["exportedAt"] = LexiconJSON::date(exportedAt, LexiconDateForm::iso8601);
    // An absent version leaves the key out instead of writing null.
    if (appVersion) {
        object["appVersion"] = LexiconJSON::string(*appVersion);
    }
}

// Reads the nested "library" object. Reasons about keys inside it get the „library“ prefix through
// the lambda; a missing or wrongly typed "library" names that key itself and needs no prefix.
Read<LexiconLibraryDocument::LibraryHeader> readHeader(const nlohmann::json& object) {
    auto header = required(object, "library");
    if (!header) {
        return std::unexpected(header.error());
    }
    const nlohmann::json& value = **header;
    const auto context = [](const QString& reason) { return within(QStringLiteral("„library“"), reason); };
    if (!value.is_object()) {
        return std::unexpected(LexiconJSON::keyed("library", QStringLiteral("ist kein JSON-Objekt")));
    }
    LexiconLibraryDocument::LibraryHeader result;
    auto rawId = required(value, "id");
    if (!rawId) {
        return std::unexpected(context(rawId.error()));
    }
    auto id = LexiconJSON::keyed("id", LexiconJSON::uuid(**rawId));
    if (!id) {
        return std::unexpected(context(id.error()));
    }
    result.id = *id;
    auto name = requiredString(value, "name");
    if (!name) {
        return std::unexpected(context(name.error()));
    }
    result.name = *name;
    auto enabled = required(value, "isEnabled");
    if (!enabled) {
        return std::unexpected(context(enabled.error()));
    }
    // The type is tested first because get<bool>() throws on any other type, while this reader
    // reports failures through its return value.
    if (!(*enabled)->is_boolean()) {
        return std::unexpected(
            context(LexiconJSON::keyed("isEnabled", QStringLiteral("ist kein Wahrheitswert"))));
    }
    result.isEnabled = (*enabled)->get<bool>();
    auto kind = requiredString(value, "kindKey");
    if (!kind) {
        return std::unexpected(context(kind.error()));
    }
    result.kindKey = *kind;
    return result;
}

} // namespace

// Part of the exchange format: the constructor puts it into new documents, and exported files
// carry it.
QString LexiconLibraryDocument::formatIdentifier() {
    return QStringLiteral("wort-funk-lexicon-library");
}

QString LexiconLibraryBundle::formatIdentifier() {
    return QStringLiteral("wort-funk-lexicon-bundle");
}

LexiconLibraryDocument::LibraryHeader
LexiconLibraryDocument::LibraryHeader::fromLibrary(const LexiconLibrary& library) {
    // Aggregate initialisation, so the values must stay in the order in which the header declares
    // its fields.
    return {library.id, library.name, library.isEnabled, library.kind.kindKey()};
}

// The format version comes from the member's default initialiser. Inside the parentheses the names
// mean the parameters, not the members they share their names with.
LexiconLibraryDocument::LexiconLibraryDocument(LibraryHeader library, std::vector<LexiconEntry> entries,
                                               ReferenceDate exportedAt, std::optional<QString> appVersion)
    : format(formatIdentifier())
    , exportedAt(exportedAt)
    , appVersion(std::move(appVersion))
    , library(std::move(library))
    , entries(std::move(entries)) {}

nlohmann::json LexiconLibraryDocument::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    // Writes the format and version this object holds, not the current constants, so a document
    // read with version 5 is written as version 5 again.
    writePreamble(object, format, formatVersion, exportedAt, appVersion);
    // Each inner pair starts with a string, which makes nlohmann build an object here and not an
    // array of arrays.
    object["library"] = {{"id", LexiconJSON::uuid(library.id)},
                         {"name", LexiconJSON::string(library.name)},
                         {"isEnabled", library.isEnabled},
                         {"kindKey", LexiconJSON::string(library.kindKey)}};
    nlohmann::json list = nlohmann::json::array();
    for (const LexiconEntry& entry : entries) {
        list.push_back(entry.toJSON(LexiconDateForm::iso8601));
    }
    object["entries"] = std::move(list);
    return object;
}

std::expected<LexiconLibraryDocument, QString>
LexiconLibraryDocument::fromJSON(const nlohmann::json& object) {
    auto preamble = readPreamble(object);
    if (!preamble) {
        return std::unexpected(preamble.error());
    }
    auto header = readHeader(object);
    if (!header) {
        return std::unexpected(header.error());
    }
    auto list = requiredArray(object, "entries");
    if (!list) {
        return std::unexpected(list.error());
    }
    // The constructor fills in our own identifier and version; the two assignments after it put
    // back what the document really said, so the caller can tell a foreign or newer one.
    LexiconLibraryDocument document(std::move(*header), {}, preamble->exportedAt, preamble->appVersion);
    document.format = preamble->format;
    document.formatVersion = preamble->formatVersion;
    document.entries.reserve((*list)->size());
    // Order is kept and one bad entry rejects the whole document, so no partial library is
    // returned. Positions in reasons count from 1: index 0 is "Eintrag 1".
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        auto entry = LexiconEntry::fromJSON((**list)[i], LexiconDateForm::iso8601);
        if (!entry) {
            return std::unexpected(within(QStringLiteral("Eintrag %1").arg(i + 1), entry.error()));
        }
        document.entries.push_back(std::move(*entry));
    }
    return document;
}

LexiconLibraryBundle::LexiconLibraryBundle(std::vector<LexiconLibraryDocument> libraries,
                                           ReferenceDate exportedAt, std::optional<QString> appVersion)
    : format(formatIdentifier())
    , exportedAt(exportedAt)
    , appVersion(std::move(appVersion))
    , libraries(std::move(libraries)) {}

// Each library is written as a complete document with its own preamble, so an element of the list
// has the same form as a single-library export.
nlohmann::json LexiconLibraryBundle::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    writePreamble(object, format, formatVersion, exportedAt, appVersion);
    nlohmann::json list = nlohmann::json::array();
    for (const LexiconLibraryDocument& document : libraries) {
        list.push_back(document.toJSON());
    }
    object["libraries"] = std::move(list);
    return object;
}

std::expected<LexiconLibraryBundle, QString> LexiconLibraryBundle::fromJSON(const nlohmann::json& object) {
    auto preamble = readPreamble(object);
    if (!preamble) {
        return std::unexpected(preamble.error());
    }
    auto list = requiredArray(object, "libraries");
    if (!list) {
        return std::unexpected(list.error());
    }
    // As with a single document, the values read replace those the constructor set.
    LexiconLibraryBundle bundle({}, preamble->exportedAt, preamble->appVersion);
    bundle.format = preamble->format;
    bundle.formatVersion = preamble->formatVersion;
    bundle.libraries.reserve((*list)->size());
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        // The nested preamble is required as well. It is read separately, so its date and version
        // may differ from the bundle's.
        auto document = LexiconLibraryDocument::fromJSON((**list)[i]);
        if (!document) {
            return std::unexpected(within(QStringLiteral("Wörterbuch %1").arg(i + 1), document.error()));
        }
        bundle.libraries.push_back(std::move(*document));
    }
    return bundle;
}

} // namespace wf
