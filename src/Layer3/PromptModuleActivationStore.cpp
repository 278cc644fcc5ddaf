/*
 * Loads, changes and saves the per-backend switches of the prompt modules as a versioned JSON
 * envelope. Reading is all or nothing: the state is decoded completely or replaced by the default
 * one. Changes go through update(), which edits a copy under lock_ and signals after releasing it;
 * setActive and stampCatalogVersion then run the autosave action, while setState does not. save()
 * takes saveLock_ first and lock_ inside it, so code holding lock_ must not start a save.
 */
#include "Layer3/PromptModuleActivationStore.h"

#include "Foundation/Paths.h"
#include "Layer3/PromptModuleCatalog.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"

namespace wf {
namespace {

using json = nlohmann::json;

// The side-file reader's label for this file (its read-error line names it so).
const QString kReadLabel = QStringLiteral("prompt-module-activation.json");
const QString kFileName = QStringLiteral("prompt-module-activations.json");

QString fromJSON(const std::string& text) {
    return QString::fromStdString(text);
}

std::string toJSON(const QString& text) {
    return text.toStdString();
}

// An object whose values all pass `decodeValue`; absent on any mismatch.
template <typename T, typename Decode>
std::optional<std::map<QString, T>> decodeObject(const json& node, Decode decodeValue) {
    if (!node.is_object()) {
        return std::nullopt;
    }
    std::map<QString, T> result;
    for (auto it = node.begin(); it != node.end(); ++it) {
        std::optional<T> value = decodeValue(it.value());
        // One bad value rejects the whole object, and through nested calls the whole state: in
        // {"remote":{"style.tone":1}} the 1 is not a boolean, so the inner object is absent and
        // therefore the outer one too.
        if (!value) {
            return std::nullopt;
        }
        result.emplace(fromJSON(it.key()), std::move(*value));
    }
    return result;
}

// Strict on purpose of type: 0, 1 or "true" count as a mismatch and are not converted. Testing the
// type first also keeps get() from throwing.
std::optional<bool> decodeBool(const json& node) {
    return node.is_boolean() ? std::optional(node.get<bool>()) : std::nullopt;
}

std::optional<QString> decodeString(const json& node) {
    return node.is_string() ? std::optional(fromJSON(node.get<std::string>())) : std::nullopt;
}

// Returns the JSON node itself, not a double, so an integer stays an integer when it is written
// back.
std::optional<json> decodeNumber(const json& node) {
    return node.is_number() ? std::optional(node) : std::nullopt;
}

std::optional<PromptModuleActivationState> decodeState(const json& state) {
    if (!state.is_object()) {
        return std::nullopt;
    }
    const auto activations = state.find("activations");
    const auto extensions = state.find("userExtensionValues");
    const auto perBackend = state.find("perBackendUserExtensionValues");
    const auto catalogVersion = state.find("catalogVersion");
    // These four keys are required even when their objects are empty. The version must be a JSON
    // integer; 1.0 parses as a floating-point number and is refused.
    if (activations == state.end() || extensions == state.end() || perBackend == state.end() ||
        catalogVersion == state.end() || !catalogVersion->is_number_integer()) {
        return std::nullopt;
    }
    PromptModuleActivationState result;
    auto decodedActivations = decodeObject<std::map<QString, bool>>(
        *activations, [](const json& n) { return decodeObject<bool>(n, decodeBool); });
    auto decodedExtensions = decodeObject<QString>(*extensions, decodeString);
    auto decodedPerBackend = decodeObject<std::map<QString, QString>>(
        *perBackend, [](const json& n) { return decodeObject<QString>(n, decodeString); });
    if (!decodedActivations || !decodedExtensions || !decodedPerBackend) {
        return std::nullopt;
    }
    // The parser stores non-negative integers as unsigned 64-bit values. Without this test
    // 9223372036854775808, one more than INT64_MAX, would turn negative in the conversion to
    // std::int64_t below.
    if (catalogVersion->is_number_unsigned() &&
        catalogVersion->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    result.activations = std::move(*decodedActivations);
    result.userExtensionValues = std::move(*decodedExtensions);
    result.perBackendUserExtensionValues = std::move(*decodedPerBackend);
    result.catalogVersion = catalogVersion->get<std::int64_t>();
    // The one optional key: missing and null both mean no dates, but any other value that is not
    // an object of numbers rejects the state.
    if (const auto dates = state.find("lastActivatedAt"); dates != state.end() && !dates->is_null()) {
        auto decodedDates = decodeObject<json>(*dates, decodeNumber);
        if (!decodedDates) {
            return std::nullopt;
        }
        result.lastActivatedAt = std::move(*decodedDates);
    }
    return result;
}

// The counterpart of decodeState. Each container starts as json::object() because a
// default-constructed node is null: an empty map would be written as null, and decodeState would
// refuse the file at the next load.
json encodeState(const PromptModuleActivationState& state) {
    json activations = json::object();
    for (const auto& [backend, overrides] : state.activations) {
        json inner = json::object();
        for (const auto& [id, on] : overrides) {
            inner[toJSON(id)] = on;
        }
        activations[toJSON(backend)] = std::move(inner);
    }
    json extensions = json::object();
    for (const auto& [id, text] : state.userExtensionValues) {
        extensions[toJSON(id)] = toJSON(text);
    }
    json perBackend = json::object();
    for (const auto& [backend, texts] : state.perBackendUserExtensionValues) {
        json inner = json::object();
        for (const auto& [id, text] : texts) {
            inner[toJSON(id)] = toJSON(text);
        }
        perBackend[toJSON(backend)] = std::move(inner);
    }
    json result{{"activations", std::move(activations)},
                {"userExtensionValues", std::move(extensions)},
                {"perBackendUserExtensionValues", std::move(perBackend)},
                {"catalogVersion", state.catalogVersion}};
    // Left out when absent, whereas a present but empty map is written as {}, so both cases
    // survive a round trip.
    if (state.lastActivatedAt) {
        json dates = json::object();
        for (const auto& [key, seconds] : *state.lastActivatedAt) {
            dates[toJSON(key)] = seconds;
        }
        result["lastActivatedAt"] = std::move(dates);
    }
    return result;
}

} // namespace

PromptModuleActivations
PromptModuleActivationState::effectiveActivations(SmoothingBackendKindKey backend,
                                                  const std::vector<PromptModule>& modules) const {
    // Gives the reference below something to bind to when the backend has no overrides, so neither
    // case copies a map.
    static const std::map<QString, bool> none;
    const auto stored = activations.find(rawValue(backend));
    const std::map<QString, bool>& overrides = stored == activations.end() ? none : stored->second;
    PromptModuleActivations result;
    for (const PromptModule& module : modules) {
        const auto override = overrides.find(module.id);
        // With the override "style.tone" = false stored for `remote`, that module yields false
        // although its default there is true; "core.quotes", without an override, keeps its
        // default of true.
        result[module.id] = override != overrides.end() ? override->second : module.defaultEnabled(backend);
    }
    return result;
}

// The file is read through the member because the parameter has been moved from by then. This
// relies on filePath_ being declared before state_, since members are initialised in declaration
// order.
PromptModuleActivationStore::PromptModuleActivationStore(QString filePath, QObject* parent)
    : QObject(parent)
    , filePath_(std::move(filePath))
    , state_(loadFromDisk(filePath_)) {}

QString PromptModuleActivationStore::defaultFile() {
    return Paths::settingsDir() + QLatin1Char('/') + kFileName;
}

std::shared_ptr<PromptModuleActivationStore>
PromptModuleActivationStore::openAtStartup(const QString& filePath, const LegacyStyleToggles& styles) {
    auto store = std::make_shared<PromptModuleActivationStore>(filePath);
    // The store owns this action, so capturing a shared_ptr would make the store keep itself alive
    // for good.
    store->setAutosave([weak = std::weak_ptr<PromptModuleActivationStore>(store)] {
        if (auto strong = weak.lock()) {
            strong->save();
        }
    });
    // Decided on the stamp, not on whether overrides exist: with all styles on
    // the migration stores none, and a later start must not turn a style the
    // user switched off since then into an override.
    if (store->state().catalogVersion == 0) {
        store->applyLegacyStyleToggles(styles.toneEnabled, styles.domainEnabled, styles.emojiEnabled);
        // Stamped after the overrides: if the run ends in between, the file still says 0 and the
        // next start repeats the migration.
        store->stampCatalogVersion(PromptModuleCatalog::kCatalogVersion);
        store->save();
    }
    return store;
}

PromptModuleActivationState PromptModuleActivationStore::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

void PromptModuleActivationStore::setState(const PromptModuleActivationState& state) {
    update([&](PromptModuleActivationState& current) { current = state; });
}

// The callback runs with the non-recursive lock_ held, so it must work on its argument alone;
// calling state() or another locking member from it would deadlock. The signal waits until the
// lock is released because directly connected slots may read the state. A change that leaves the
// state equal emits nothing.
void PromptModuleActivationStore::update(const std::function<void(PromptModuleActivationState&)>& change) {
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        PromptModuleActivationState next = state_;
        change(next);
        changed = next != state_;
        if (changed) {
            state_ = std::move(next);
        }
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
}

void PromptModuleActivationStore::setAutosave(std::function<void()> action) {
    std::lock_guard guard(lock_);
    autosave_ = std::move(action);
}

PromptModuleActivationState PromptModuleActivationStore::loadFromDisk(const QString& filePath) {
    const auto bytes =
        ConfigFileIO::read(filePath, kReadLabel, AppLog::Category::settings, ConfigFileIO::smallFileLimit);
    if (!bytes) {
        return {};
    }
    const json document = SideFileJSON::parse(*bytes);
    const std::optional<std::int64_t> version = SideFileJSON::schemaVersion(document);
    if (version == kSchemaVersion) {
        if (const auto state = document.find("state"); state != document.end()) {
            if (auto decoded = decodeState(*state)) {
                return *decoded;
            }
        }
    }
    // A file of the current schema whose state is missing or does not decode also ends up here,
    // and is then backed up under version 1. The default state returned below has catalog version
    // 0, so openAtStartup migrates again and writes a new file.
    const std::int64_t found = version.value_or(0);
    JSONSchemaGuard::backupMismatchedFile(filePath, found);
    SideFileJSON::logMigration(AppLog::Level::error, kFileName + QStringLiteral(" schemaVersion ") +
                                                         QString::number(found) +
                                                         QString::fromUtf8(" unrecognised — backed up"));
    return {};
}

void PromptModuleActivationStore::save() {
    std::lock_guard saving(saveLock_);
    // The snapshot is taken inside saveLock_; taken before it, a thread that waited here could
    // overwrite a newer file with its older copy.
    const json envelope{{"schemaVersion", kSchemaVersion}, {"state", encodeState(state())}};
    if (auto written = SideFileJSON::write(filePath_, envelope); !written) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                          QStringLiteral("PromptModuleActivationStore.save failed: ") + written.error());
    }
}

PromptModuleActivations
PromptModuleActivationStore::effectiveActivations(SmoothingBackendKindKey backend,
                                                  const std::vector<PromptModule>& modules) const {
    // Works on one snapshot, so the lock is not held while the modules are resolved.
    return state().effectiveActivations(backend, modules);
}

void PromptModuleActivationStore::setActive(bool active, const QString& moduleId,
                                            SmoothingBackendKindKey backend) {
    update(
        [&](PromptModuleActivationState& state) { state.activations[rawValue(backend)][moduleId] = active; });
    runAutosave();
}

void PromptModuleActivationStore::applyLegacyStyleToggles(bool toneEnabled, bool domainEnabled,
                                                          bool emojiEnabled) {
    // With all three styles off this stores nine overrides, three per backend, each through its
    // own update and autosave. The ids must match the catalog's, because effectiveActivations
    // ignores an override whose id no module has.
    for (SmoothingBackendKindKey backend :
         {SmoothingBackendKindKey::llamaCppQwen34B, SmoothingBackendKindKey::llamaCppGemma4_26B_A4B,
          SmoothingBackendKindKey::remote}) {
        if (!toneEnabled) {
            setActive(false, QStringLiteral("style.tone"), backend);
        }
        if (!domainEnabled) {
            setActive(false, QStringLiteral("lexicon.glossary"), backend);
        }
        if (!emojiEnabled) {
            setActive(false, QStringLiteral("style.emoji"), backend);
        }
    }
}

void PromptModuleActivationStore::stampCatalogVersion(std::int64_t version) {
    update([&](PromptModuleActivationState& state) { state.catalogVersion = version; });
    runAutosave();
}

std::map<QString, QString> PromptModuleActivationStore::allUserExtensionValues() const {
    return state().userExtensionValues;
}

// Copies the action under the lock and calls it afterwards: save() takes lock_ again through
// state(), which would deadlock if it were still held. The copy also stays valid if setAutosave
// replaces the action meanwhile.
void PromptModuleActivationStore::runAutosave() {
    std::function<void()> action;
    {
        std::lock_guard guard(lock_);
        action = autosave_;
    }
    if (action) {
        action();
    }
}

} // namespace wf
