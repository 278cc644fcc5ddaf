// Loading, migrating and writing "lexicon.json".
#include "Lexicon/LexiconStore.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Paths.h"
#include "Lexicon/LexiconJSON.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <sys/stat.h>

namespace wf {
namespace {

// Serves as the file name in defaultFile() and as the label handed to the reader in loadOrSeed().
const QString fileLabel = QStringLiteral("lexicon.json");
// Given to the backup helper in place of a schema version by both callers here, whatever number
// the file itself may contain.
constexpr qint64 unreadableMarker = -1;

// A library as the file holds it. It has no kind, because built-in libraries are not stored in
// this list; makeUserLibrary() adds the kind on load.
struct PersistedUserLibrary {
    QUuid id;
    QString name;
    bool isEnabled = true;
    std::vector<LexiconEntry> entries;
};

// The layout that versions 3 to 7 share. Built-in libraries appear only as switches by slug, since
// their entries come from the program.
struct LexiconLibraryEnvelope {
    qint64 schemaVersion = 0;
    std::vector<PersistedUserLibrary> userDictionaries;
    std::map<QString, bool> builtInActivation;
};

// The layout of versions 1 and 2: one flat list of entries without libraries.
struct LegacyEnvelopeV2 {
    qint64 schemaVersion = 0;
    std::vector<LexiconEntry> entries;
};

std::optional<qint64> integer(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    return LexiconJSON::integer(*it);
}

// All or nothing: one entry that cannot be read rejects the list, so a damaged file is set aside
// rather than loaded with gaps and then written back. An empty array is valid and gives an empty
// list, which is not the same as nullopt.
std::optional<std::vector<LexiconEntry>> decodeEntries(const nlohmann::json& array) {
    if (!array.is_array()) {
        return std::nullopt;
    }
    std::vector<LexiconEntry> entries;
    entries.reserve(array.size());
    for (const auto& item : array) {
        auto entry = LexiconEntry::fromJSON(item);
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<PersistedUserLibrary> decodeLibrary(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto id = object.find("id");
    const auto name = object.find("name");
    const auto enabled = object.find("isEnabled");
    const auto entries = object.find("entries");
    // The types are checked before the conversions further down, as get<bool>() throws on a value
    // that is not a boolean. Ids are not compared with those of other libraries.
    if (id == object.end() || name == object.end() || !name->is_string() || enabled == object.end() ||
        !enabled->is_boolean() || entries == object.end()) {
        return std::nullopt;
    }
    auto uuid = LexiconJSON::uuid(*id);
    auto decoded = decodeEntries(*entries);
    if (!uuid || !decoded) {
        return std::nullopt;
    }
    return PersistedUserLibrary{*uuid, LexiconJSON::string(*name), enabled->get<bool>(), std::move(*decoded)};
}

// Succeeds only when every library and every switch is well formed. The version may be any integer
// here; loadOrSeed() decides which ones it knows.
std::optional<LexiconLibraryEnvelope> decodeEnvelope(const nlohmann::json& root) {
    if (!root.is_object()) {
        return std::nullopt;
    }
    const auto version = integer(root, "schemaVersion");
    const auto libraries = root.find("userDictionaries");
    const auto activation = root.find("builtInActivation");
    if (!version || libraries == root.end() || !libraries->is_array() || activation == root.end() ||
        !activation->is_object()) {
        return std::nullopt;
    }
    LexiconLibraryEnvelope envelope;
    envelope.schemaVersion = *version;
    for (const auto& item : *libraries) {
        auto library = decodeLibrary(item);
        if (!library) {
            return std::nullopt;
        }
        envelope.userDictionaries.push_back(std::move(*library));
    }
    for (const auto& [slug, on] : activation->items()) {
        if (!on.is_boolean()) {
            return std::nullopt;
        }
        envelope.builtInActivation[QString::fromStdString(slug)] = on.get<bool>();
    }
    return envelope;
}

// Does not check the version's value; the caller accepts only 1 and 2.
std::optional<LegacyEnvelopeV2> decodeLegacyV2(const nlohmann::json& root) {
    if (!root.is_object()) {
        return std::nullopt;
    }
    const auto version = integer(root, "schemaVersion");
    const auto entries = root.find("entries");
    if (!version || entries == root.end()) {
        return std::nullopt;
    }
    auto decoded = decodeEntries(*entries);
    if (!decoded) {
        return std::nullopt;
    }
    return LegacyEnvelopeV2{*version, std::move(*decoded)};
}

LexiconLibrary makeUserLibrary(PersistedUserLibrary persisted) {
    return LexiconLibrary{persisted.id, persisted.name, LexiconLibraryKind::user(), persisted.isEnabled,
                          std::move(persisted.entries)};
}

// Wraps the entries of a file from before there were several libraries into one switched-on user
// library with a new id.
LexiconLibrary singleLibrary(std::vector<LexiconEntry> entries) {
    return LexiconLibrary{QUuid::createUuid(), QStringLiteral("Mein Wörterbuch"), LexiconLibraryKind::user(),
                          true, std::move(entries)};
}

// Takes two texts because the system log and the log file may word the same event differently, as
// the migration from version 4 does.
void logMigration(const QString& systemText, const QString& fileText) {
    AppLog::systemLog(AppLog::Category::migration, AppLog::Level::info, systemText);
    AppLog::fileSink::migration(fileText);
}

QString v7() {
    return QString::number(LexiconStore::currentSchemaVersion);
}

// Uses lstat, which does not follow links, so a symbolic link whose target is gone still counts as
// present and is not mistaken for a first start.
bool pathExists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

// Takes the libraries as they are, without a write or a signal; loadOrSeed() decides whether the
// new state has to be persisted.
LexiconStore::LexiconStore(QString fileURL, std::vector<LexiconLibrary> libraries, QObject* parent)
    : QObject(parent)
    , fileURL_(std::move(fileURL))
    , libraries_(std::move(libraries)) {}

QString LexiconStore::defaultFile() {
    return Paths::appSupport() + QLatin1Char('/') + fileLabel;
}

// Announces real changes only, and after the assignment, so an observer already reads the new
// list. It does not write the file; that is persist()'s part.
void LexiconStore::setLibraries(std::vector<LexiconLibrary> libraries) {
    if (libraries == libraries_) {
        return;
    }
    libraries_ = std::move(libraries);
    Q_EMIT librariesChanged();
}

std::vector<LexiconLibrary> LexiconStore::mergeBuiltIns(std::vector<LexiconLibrary> libraries,
                                                        const std::map<QString, bool>& activation) {
    // Copies each library because its switch is changed per store. The switch comes from the file,
    // else from the default table, else it is on. Appending keeps user libraries in front. A
    // stored switch whose slug is not in the catalogue has no library to land on, so the next
    // persist() no longer writes it.
    for (LexiconLibrary library : BuiltInLexiconLibrary::catalogue()) {
        if (const auto slug = library.builtInSlug()) {
            if (auto chosen = activation.find(*slug); chosen != activation.end()) {
                library.isEnabled = chosen->second;
            } else if (auto fallback = BuiltInLexiconLibrary::defaultActivation().find(*slug);
                       fallback != BuiltInLexiconLibrary::defaultActivation().end()) {
                library.isEnabled = fallback->second;
            } else {
                library.isEnabled = true;
            }
        }
        libraries.push_back(std::move(library));
    }
    return libraries;
}

// Tries to free the path for writing. False means the user's file is still there and must not be
// overwritten. A path that is already empty counts as success and leaves the note unchanged.
bool LexiconStore::moveUnreadableFileAside() {
    if (!pathExists(fileURL_)) {
        unreadableFileInPlace_ = false;
        return true;
    }
    const auto backup = JSONSchemaGuard::backupMismatchedFile(fileURL_, unreadableMarker);
    // Looks at the path again instead of relying on the backup's result, because a file still in
    // place is what a write would destroy.
    unreadableFileInPlace_ = pathExists(fileURL_);
    unreadableBackup_ = backup.value_or(QString());
    // Set in both outcomes, so the page can explain the empty list. The two-argument arg() fills
    // both places in one pass; a "%2" inside the path is therefore not taken for a placeholder.
    unreadableNote_ =
        backup
            ? QStringLiteral(
                  "Die Wörterbuch-Datei „%1“ konnte nicht gelesen werden; sie wurde beiseitegelegt "
                  "als „%2“. Bis sie wieder lesbar an ihrem Platz liegt, sind hier keine "
                  "Wörterbücher.")
                  .arg(QDir::toNativeSeparators(fileURL_),
                       QDir::toNativeSeparators(QFileInfo(fileURL_).absolutePath() + QLatin1Char('/') +
                                                *backup))
            : QStringLiteral("Die Wörterbuch-Datei „%1“ konnte nicht gelesen werden und bleibt, wie sie ist; "
                             "bis sie lesbar ist, sind hier keine Wörterbücher.")
                  .arg(QDir::toNativeSeparators(fileURL_));
    return !unreadableFileInPlace_;
}

// Writes the whole current state, not a difference. The revision is raised and announced before
// the write, so observers hear of failed writes too and cannot take the signal as proof that the
// file is on disk.
void LexiconStore::persist() {
    ++revision_;
    Q_EMIT revisionChanged(revision_);

    // Each call tries again to move the unreadable file away. While that fails, nothing is written
    // and changes live only in memory.
    if (unreadableFileInPlace_ && !moveUnreadableFileAside()) {
        qWarning("LexiconStore.persist failed: the unreadable lexicon.json could not be moved aside");
        return;
    }

    nlohmann::json libraries = nlohmann::json::array();
    nlohmann::json activation = nlohmann::json::object();
    for (const LexiconLibrary& library : libraries_) {
        if (const auto slug = library.builtInSlug()) {
            // For a built-in library just the switch is stored; its name and entries come from the
            // catalogue on the next load.
            activation[slug->toStdString()] = library.isEnabled;
            continue;
        }
        nlohmann::json entries = nlohmann::json::array();
        for (const LexiconEntry& entry : library.entries) {
            entries.push_back(entry.toJSON());
        }
        libraries.push_back({{"id", LexiconJSON::uuid(library.id)},
                             {"name", LexiconJSON::string(library.name)},
                             {"isEnabled", library.isEnabled},
                             {"entries", std::move(entries)}});
    }
    const nlohmann::json envelope{{"schemaVersion", currentSchemaVersion},
                                  {"userDictionaries", std::move(libraries)},
                                  {"builtInActivation", std::move(activation)}};

    // On a first start the folder may not exist yet.
    QDir().mkpath(QFileInfo(fileURL_).absolutePath());
    // A failed write is only logged. The state in memory stays as it is, and the next successful
    // call stores all of it.
    if (auto written = AtomicFile::write(fileURL_, LexiconJSON::dump(envelope)); !written) {
        qWarning("LexiconStore.persist failed: %s", qUtf8Printable(written.error()));
    }
}

// Tries the layouts from newest to oldest: the library envelope, the flat list of versions 1 and
// 2, then a bare array. Anything else is set aside and replaced by a fresh file. A migrated or
// fresh store is persisted at once, while a version-7 file is loaded without a write.
std::unique_ptr<LexiconStore> LexiconStore::loadOrSeed(const QString& fileURL) {
    const auto bytes =
        ConfigFileIO::read(fileURL, fileLabel, AppLog::Category::settings, ConfigFileIO::lexiconFileLimit);
    if (!bytes) {
        // No bytes can mean a missing file or one that could not be read. Only the missing one may
        // be seeded, since seeding writes to the path.
        if (pathExists(fileURL)) {
            // The file is there but could not be read (ConfigFileIO logged
            // why): start with no libraries and keep the user's file safe
            // from the next write.
            auto store = std::make_unique<LexiconStore>(fileURL, std::vector<LexiconLibrary>{});
            store->unreadableFileInPlace_ = true;
            // Nothing is persisted on this branch, so after a successful move the path stays empty
            // until the first change is saved.
            if (store->moveUnreadableFileAside()) {
                const QString message =
                    QStringLiteral("lexicon.json nicht lesbar — gesichert als ") + store->unreadableBackup_;
                AppLog::systemLog(AppLog::Category::migration, AppLog::Level::error, message);
                AppLog::fileSink::migration(message);
            }
            return store;
        }
        // First start: creates the file straight away, with no user libraries.
        auto store = std::make_unique<LexiconStore>(fileURL, mergeBuiltIns({}, {}));
        store->persist();
        return store;
    }

    const auto root = LexiconJSON::parse(*bytes);
    if (root) {
        if (auto envelope = decodeEnvelope(*root)) {
            std::vector<LexiconLibrary> libraries;
            for (auto& persisted : envelope->userDictionaries) {
                libraries.push_back(makeUserLibrary(std::move(persisted)));
            }
            const qint64 version = envelope->schemaVersion;
            // This literal must agree with currentSchemaVersion, the number persist() writes. If
            // only the constant were raised, the next start would treat the store's own file as an
            // unknown format and set it aside.
            if (version == 7) {
                return std::make_unique<LexiconStore>(
                    fileURL, mergeBuiltIns(std::move(libraries), envelope->builtInActivation));
            }
            // These versions share the envelope of version 7 and their entries have already been
            // decoded, so the upgrade consists of writing them again in the current form. Only the
            // log text differs.
            if (version == 6 || version == 5 || version == 4) {
                auto store = std::make_unique<LexiconStore>(
                    fileURL, mergeBuiltIns(std::move(libraries), envelope->builtInActivation));
                store->persist();
                if (version == 6) {
                    logMigration(
                        QStringLiteral("lexicon.json migriert von v6 zu v%1 (suppressRealWordWarning=false "
                                       "für Bestand)")
                            .arg(v7()),
                        QStringLiteral("lexicon.json migriert von v6 zu v") + v7() +
                            QStringLiteral(" (suppressRealWordWarning=false für Bestand)"));
                } else if (version == 5) {
                    logMigration(
                        QStringLiteral("lexicon.json migriert von v5 zu v%1 (Per-Eintrag isEnabled=true "
                                       "für Bestand)")
                            .arg(v7()),
                        QStringLiteral("lexicon.json migriert von v5 zu v") + v7() +
                            QStringLiteral(" (Per-Eintrag isEnabled=true für Bestand)"));
                } else {
                    logMigration(QStringLiteral("lexicon.json migriert von v4 zu v%1 (Audit-Felder "
                                                "createdAt/updatedAt = .distantPast für Bestand)")
                                     .arg(v7()),
                                 QStringLiteral("lexicon.json migriert von v4 zu v") + v7() +
                                     QStringLiteral(" (Audit-Felder für Bestand unbekannt)"));
                }
                return store;
            }
            // The former built-in libraries become ordinary user libraries behind the existing
            // ones. A file with "apple" set to false gets a library "Apple-Plattform" that is
            // switched off but can be edited.
            if (version == 3) {
                const auto templates = LegacyBuiltInTemplates::templates();
                for (const auto& legacy : templates) {
                    bool enabled = true;
                    if (auto chosen = envelope->builtInActivation.find(legacy.slug);
                        chosen != envelope->builtInActivation.end()) {
                        enabled = chosen->second;
                    } else if (auto fallback = LegacyBuiltInTemplates::defaultActivation().find(legacy.slug);
                               fallback != LegacyBuiltInTemplates::defaultActivation().end()) {
                        enabled = fallback->second;
                    }
                    // Each one gets a new id, as templates carry only a slug.
                    libraries.push_back(LexiconLibrary{QUuid::createUuid(), legacy.name,
                                                       LexiconLibraryKind::user(), enabled, legacy.entries});
                }
                // The old switches were used up above, so none are passed on. Writing now turns
                // the file into version 7; otherwise the next start would add the templates again.
                auto store = std::make_unique<LexiconStore>(fileURL, mergeBuiltIns(std::move(libraries), {}));
                store->persist();
                const QString count = QString::number(templates.size());
                logMigration(QStringLiteral("lexicon.json migriert von v3 zu v%1: %2 ehemalige Built-ins als "
                                            "User-Libs materialisiert")
                                 .arg(v7(), count),
                             QStringLiteral("lexicon.json migriert von v3 zu v") + v7() +
                                 QStringLiteral(": ") + count +
                                 QStringLiteral(" ehemalige Built-ins als User-Libs materialisiert"));
                return store;
            }
        }
        // Such a file has no "userDictionaries", so decodeEnvelope() has refused it before.
        // {"schemaVersion": 1, "entries": []} gives one library, switched on and empty.
        if (auto legacy = decodeLegacyV2(*root);
            legacy && (legacy->schemaVersion == 2 || legacy->schemaVersion == 1)) {
            auto store = std::make_unique<LexiconStore>(
                fileURL, mergeBuiltIns({singleLibrary(std::move(legacy->entries))}, {}));
            store->persist();
            const QString found = QString::number(legacy->schemaVersion);
            logMigration(
                QStringLiteral("lexicon.json migriert von v%1 zu v%2 (Multi-Wörterbuch)").arg(found, v7()),
                QStringLiteral("lexicon.json migriert von v") + found + QStringLiteral(" zu v") + v7() +
                    QStringLiteral(" (Multi-Wörterbuch)"));
            return store;
        }
        // The oldest layout is a bare array without a version. decodeEntries() refuses anything
        // that is not an array, so an object with an unknown version cannot match here.
        if (auto entries = decodeEntries(*root)) {
            auto store = std::make_unique<LexiconStore>(
                fileURL, mergeBuiltIns({singleLibrary(std::move(*entries))}, {}));
            store->persist();
            logMigration(QStringLiteral("lexicon.json migriert von Legacy-Array zu v%1").arg(v7()),
                         QStringLiteral("lexicon.json migriert von Legacy-Array zu v") + v7());
            return store;
        }
    }

    // Reached by text that is not JSON, by a known version with a damaged part, and by unknown
    // versions such as 8.
    JSONSchemaGuard::backupMismatchedFile(fileURL, unreadableMarker);
    const QString message = QStringLiteral("lexicon.json unbekanntes Format — gesichert, frisch geseedet");
    AppLog::systemLog(AppLog::Category::migration, AppLog::Level::error, message);
    AppLog::fileSink::migration(message);
    auto store = std::make_unique<LexiconStore>(fileURL, mergeBuiltIns({}, {}));
    // A backup that could not be made leaves the file in place: it must not be overwritten.
    store->unreadableFileInPlace_ = pathExists(fileURL);
    // Writes the fresh file when the path is free. If the old file is still there, persist() tries
    // once more to move it and otherwise writes nothing.
    store->persist();
    return store;
}

} // namespace wf
