/*
 * Keeps the decisions about alias suggestions in a map by id and mirrors them to a JSON file.
 * Reading is separate from construction, so it can run on another thread and its contents be
 * handed in later. Each change updates the map first and then rewrites the whole file. A file that
 * exists but could not be read or decoded sets a flag, and the next write has to move it aside
 * before it may put a new one in its place. The store takes no locks, so its calls must not
 * overlap.
 */
#include "Lexicon/AliasSuggestionDecisionStore.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Paths.h"
#include "Lexicon/CodePointOrder.h"
#include "Lexicon/LexiconJSON.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <sys/stat.h>

namespace wf {
namespace {

const QString fileLabel = QStringLiteral("alias-suggestion-decisions.json");
// Passed both to the name in the log message and to the backup itself, so the two must keep using
// the same value.
constexpr qint64 unreadableMarker = -1;

// The file format has no fractions of a second. Cutting them here keeps the time in memory equal
// to the one read back later: 10:15:00.700 becomes 10:15:00.
QDateTime wholeSecondsUTC(const QDateTime& time) {
    const QDateTime utc = time.toUTC();
    return QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch(), Qt::UTC);
}

QDateTime systemNow() {
    return QDateTime::currentDateTimeUtc();
}

// An internet date-time: "2026-03-01T10:15:00Z" or with an offset; no fraction.
std::optional<QDateTime> parseDate(const nlohmann::json& value) {
    // Checked before Qt parses, because Qt's ISO parser also accepts other forms, such as a date
    // alone. The pattern tests only the shape: month 13 gets through it and is caught by the
    // validity test below. "2026-03-01T11:15:00+01:00" ends up as 10:15 UTC.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = LexiconJSON::string(value);
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toUTC();
}

// "at" is required; the other two fields may be missing or null, which both leave the optional
// empty. A field of the wrong type fails the whole decision instead of being skipped. Unknown keys
// are ignored and therefore not written back.
std::optional<AliasSuggestionDecisionStore::Decision> decodeDecision(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    AliasSuggestionDecisionStore::Decision decision;
    const auto at = object.find("at");
    if (at == object.end()) {
        return std::nullopt;
    }
    auto date = parseDate(*at);
    if (!date) {
        return std::nullopt;
    }
    decision.at = *date;
    if (const auto rejected = object.find("rejected"); rejected != object.end() && !rejected->is_null()) {
        if (!rejected->is_boolean()) {
            return std::nullopt;
        }
        decision.rejected = rejected->get<bool>();
    }
    if (const auto variants = object.find("dismissedVariants");
        variants != object.end() && !variants->is_null()) {
        if (!variants->is_array()) {
            return std::nullopt;
        }
        std::vector<QString> list;
        for (const auto& variant : *variants) {
            if (!variant.is_string()) {
                return std::nullopt;
            }
            list.push_back(LexiconJSON::string(variant));
        }
        decision.dismissedVariants = std::move(list);
    }
    return decision;
}

// All or nothing: one bad decision makes the whole file count as unreadable. Loading only the good
// entries would let the next write erase the others. An empty object is valid and gives no
// decisions.
std::optional<std::map<QString, AliasSuggestionDecisionStore::Decision>> decodeFile(const QByteArray& bytes) {
    const auto root = LexiconJSON::parse(bytes);
    if (!root || !root->is_object()) {
        return std::nullopt;
    }
    std::map<QString, AliasSuggestionDecisionStore::Decision> decisions;
    for (const auto& [id, value] : root->items()) {
        auto decision = decodeDecision(value);
        if (!decision) {
            return std::nullopt;
        }
        decisions.emplace(QString::fromStdString(id), std::move(*decision));
    }
    return decisions;
}

// Empty optionals are left out and not written as null or false, so a decision loaded without
// "rejected" is also saved without it.
nlohmann::json encodeDecision(const AliasSuggestionDecisionStore::Decision& decision) {
    nlohmann::json object{{"at", decision.at.toUTC().toString(Qt::ISODate).toStdString()}};
    if (decision.rejected) {
        object["rejected"] = *decision.rejected;
    }
    if (decision.dismissedVariants) {
        nlohmann::json variants = nlohmann::json::array();
        for (const QString& variant : *decision.dismissedVariants) {
            variants.push_back(LexiconJSON::string(variant));
        }
        object["dismissedVariants"] = std::move(variants);
    }
    return object;
}

// Uses lstat, which does not follow symbolic links: a link whose target is missing still counts as
// something in place.
bool pathExists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

std::set<QString> AliasSuggestionDecisionStore::Decision::dismissed() const {
    if (!dismissedVariants) {
        return {};
    }
    return {dismissedVariants->begin(), dismissedVariants->end()};
}

// Reads the file on the calling thread; the other constructor takes contents that were read
// elsewhere.
AliasSuggestionDecisionStore::AliasSuggestionDecisionStore(const QString& fileURL, Clock now)
    : AliasSuggestionDecisionStore(fileURL, read(fileURL), std::move(now)) {}

AliasSuggestionDecisionStore::AliasSuggestionDecisionStore(QString fileURL, Contents contents, Clock now)
    : fileURL_(std::move(fileURL))
    , now_(now ? std::move(now) : Clock(systemNow))
    , decisions_(std::move(contents.decisions))
    , unreadableFileInPlace_(contents.unreadable) {}

// Creates only the folder; the file itself first appears when a decision is saved.
std::unique_ptr<AliasSuggestionDecisionStore>
AliasSuggestionDecisionStore::loadOrSeed(const QString& fileURL) {
    QDir().mkpath(QFileInfo(fileURL).absolutePath());
    return std::make_unique<AliasSuggestionDecisionStore>(fileURL);
}

std::unique_ptr<AliasSuggestionDecisionStore> AliasSuggestionDecisionStore::loadOrSeed() {
    return loadOrSeed(defaultFile());
}

QString AliasSuggestionDecisionStore::defaultFile() {
    return Paths::appSupport() + QLatin1Char('/') + fileLabel;
}

// Touches no store, which lets it run on a worker. The result is either decoded decisions or an
// empty map, whose flag tells a missing file (false) from one that is there but unusable (true).
AliasSuggestionDecisionStore::Contents AliasSuggestionDecisionStore::read(const QString& fileURL) {
    const auto bytes =
        ConfigFileIO::read(fileURL, fileLabel, AppLog::Category::settings, ConfigFileIO::lexiconFileLimit);
    if (!bytes) {
        // Missing is silent; a file that is there but could not be read was
        // logged by the reader and must survive the next write.
        return {{}, pathExists(fileURL)};
    }
    if (auto decoded = decodeFile(*bytes)) {
        return {std::move(*decoded), false};
    }
    const QString message = fileLabel +
                            QStringLiteral(" nicht lesbar — ohne Entscheidungen gestartet; wird vor "
                                           "dem nächsten Schreiben gesichert als ") +
                            JSONSchemaGuard::backupName(fileLabel, unreadableMarker);
    // The file is only reported here and stays where it is; `persist` moves it when there is
    // something to write.
    AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error, message);
    AppLog::fileSink::settings(message);
    return {{}, true};
}

// Rejecting an id again renews its time. An empty id is ignored.
void AliasSuggestionDecisionStore::reject(const QString& id) {
    if (id.isEmpty()) {
        return;
    }
    // The entry is replaced as a whole below, so variants dismissed earlier have to be carried
    // over or they would be lost.
    std::optional<std::vector<QString>> variants;
    if (const auto current = decisions_.find(id); current != decisions_.end()) {
        variants = current->second.dismissedVariants;
    }
    decisions_[id] = Decision{wholeSecondsUTC(now_()), true, std::move(variants)};
    persist();
}

// Adds to the variants already dismissed and leaves the time of an existing decision alone. It
// saves even if all the variants were known before.
void AliasSuggestionDecisionStore::dismissVariants(const QString& id, const std::vector<QString>& variants) {
    if (id.isEmpty() || variants.empty()) {
        return;
    }
    const auto current = decisions_.find(id);
    const Decision* previous = current == decisions_.end() ? nullptr : &current->second;

    std::vector<QString> merged =
        previous && previous->dismissedVariants ? *previous->dismissedVariants : std::vector<QString>{};
    merged.insert(merged.end(), variants.begin(), variants.end());
    // `std::unique` removes only neighbouring duplicates, so the sort must come first; it also
    // gives the file a stable order. {b, a} plus {b, c} becomes a, b, c.
    std::sort(merged.begin(), merged.end(),
              [](const QString& a, const QString& b) { return codePointLess(a, b); });
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());

    // A decision of an earlier release without "rejected" is a rejection and stays one.
    Decision next{previous ? previous->at : wholeSecondsUTC(now_()), previous ? previous->isReject() : false,
                  std::move(merged)};
    decisions_[id] = std::move(next);
    persist();
}

// Forgets the decision entirely, dismissed variants included. For an unknown id the file is not
// rewritten.
void AliasSuggestionDecisionStore::restore(const QString& id) {
    if (decisions_.erase(id) == 0) {
        return;
    }
    persist();
}

std::set<QString> AliasSuggestionDecisionStore::rejectedIDs() const {
    std::set<QString> ids;
    for (const auto& [id, decision] : decisions_) {
        if (decision.isReject()) {
            ids.insert(id);
        }
    }
    return ids;
}

// Ids without dismissed variants are left out, so no set in the result is empty.
std::map<QString, std::set<QString>> AliasSuggestionDecisionStore::dismissedVariantsByID() const {
    std::map<QString, std::set<QString>> byID;
    for (const auto& [id, decision] : decisions_) {
        auto dismissed = decision.dismissed();
        if (!dismissed.empty()) {
            byID.emplace(id, std::move(dismissed));
        }
    }
    return byID;
}

// Returns whether the path is now free. This is judged by looking at the path again after the
// backup attempt; while something is still there the flag stays set, and the next save tries
// again.
bool AliasSuggestionDecisionStore::moveUnreadableFileAside() {
    if (pathExists(fileURL_)) {
        JSONSchemaGuard::backupMismatchedFile(fileURL_, unreadableMarker);
    }
    unreadableFileInPlace_ = pathExists(fileURL_);
    return !unreadableFileInPlace_;
}

// The order matters: the folder first, then the unreadable file out of the way, then the write. A
// failure is logged and not reported to the caller, and the change stays in memory. As each save
// writes the whole map, a later successful one includes it.
void AliasSuggestionDecisionStore::persist() {
    const auto fail = [](const QString& reason) {
        AppLog::fileSink::settings(QStringLiteral("AliasSuggestionDecisionStore.persist failed: ") + reason,
                                   {});
    };
    if (!QDir().mkpath(QFileInfo(fileURL_).absolutePath())) {
        fail(QStringLiteral("could not create the folder of ") + fileURL_);
        return;
    }
    if (unreadableFileInPlace_ && !moveUnreadableFileAside()) {
        fail(QStringLiteral("the unreadable ") + fileLabel + QStringLiteral(" could not be moved aside"));
        return;
    }
    // Starts as an object so that an empty map is saved as {}; a default JSON value would be null,
    // which `decodeFile` rejects.
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [id, decision] : decisions_) {
        root[id.toStdString()] = encodeDecision(decision);
    }
    if (auto written = AtomicFile::write(fileURL_, LexiconJSON::dump(root)); !written) {
        fail(written.error());
    }
}

} // namespace wf
