#pragma once

#include "Layer3/PromptModule.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace wf {

// Per-backend overrides of the prompt modules' defaults and the user's
// extension texts, as "prompt-module-activations.json" holds them.
struct PromptModuleActivationState {
    // Backend key raw value -> module id -> on/off.
    std::map<QString, std::map<QString, bool>> activations{};
    // Module id -> text appended to the module in every backend's prompt.
    std::map<QString, QString> userExtensionValues{};
    // Backend key raw value -> module id -> text. Carried through load and
    // save; no prompt reads it.
    std::map<QString, std::map<QString, QString>> perBackendUserExtensionValues{};
    // The catalog version last stamped; 0 = never stamped, so the start-up
    // migration has not run yet.
    std::int64_t catalogVersion = 0;
    // Seconds since 2001-01-01 UTC per key, kept as the JSON numbers the file
    // held so a save writes them back unchanged. Nothing writes it.
    std::optional<std::map<QString, nlohmann::json>> lastActivatedAt{};

    // Exactly one entry per module id of `modules`: the override for `backend`
    // where one exists, else the module's default. Overrides for other ids
    // are ignored.
    PromptModuleActivations effectiveActivations(SmoothingBackendKindKey backend,
                                                 const std::vector<PromptModule>& modules) const;

    bool operator==(const PromptModuleActivationState&) const = default;
};

// The legacy style switches of the Layer-3 settings: a style that is off
// becomes "off" overrides for the llama and remote backends at the first start.
struct LegacyStyleToggles {
    bool toneEnabled = true;   // tone style is not `original`
    bool domainEnabled = true; // domain preset is not `general`
    bool emojiEnabled = true;  // emoji strategy is not `disabled`
};

// Keeps the activation state and its file
// {"schemaVersion":1,"state":{...}} (compact, keys sorted at every level).
//
// Threads: every member may be called from any thread. The state is guarded
// by a lock held only to copy or swap it, so prompt builders on backend
// workers read a consistent snapshot through `state()` without waiting for
// the GUI thread. `stateChanged` is emitted on the thread that changed it
// (queued to receivers on other threads). Saves are serialised with each
// other; `autosave` is called without the lock held.
class PromptModuleActivationStore : public QObject {
    Q_OBJECT

public:
    static constexpr int kSchemaVersion = 1;

    // Loads the state from `filePath` at once; `autosave` stays unset.
    explicit PromptModuleActivationStore(QString filePath, QObject* parent = nullptr);

    // "prompt-module-activations.json" in the settings folder.
    static QString defaultFile();

    // The store the composition root builds at start and keeps for the whole
    // run: loaded from `filePath`, autosaving itself (held weakly), and, when
    // the file was never stamped with a catalog version, migrated once: the
    // legacy style switches become overrides, the catalog version is stamped
    // and the file saved. A stamped file is left untouched.
    static std::shared_ptr<PromptModuleActivationStore> openAtStartup(const QString& filePath,
                                                                      const LegacyStyleToggles& styles);

    const QString& filePath() const { return filePath_; }

    // A copy of the current state.
    PromptModuleActivationState state() const;
    // Replaces the state; observers hear of it only when it differs.
    void setState(const PromptModuleActivationState& state);

    // Called after each change made through the operations below.
    void setAutosave(std::function<void()> action);

    // Never fails: the file's state, or the default state for a missing or
    // unreadable file. A file of another schema version, or one that does not
    // decode, is moved aside (".bak-v" + the version found, 0 when none can be
    // read) and logged.
    static PromptModuleActivationState loadFromDisk(const QString& filePath);
    // Writes the current state atomically, creating the folder; a failure is
    // logged and leaves the previous file in place.
    void save();

    PromptModuleActivations effectiveActivations(SmoothingBackendKindKey backend,
                                                 const std::vector<PromptModule>& modules) const;
    // Records an override for `moduleId` on `backend`, then autosaves (also
    // when the value was already stored).
    void setActive(bool active, const QString& moduleId, SmoothingBackendKindKey backend);
    // Each switched-off style becomes an "off" override of its module
    // ("style.tone", "lexicon.glossary", "style.emoji") for the Qwen, Gemma
    // and remote backends; the Apple backend is never touched.
    void applyLegacyStyleToggles(bool toneEnabled, bool domainEnabled, bool emojiEnabled);
    void stampCatalogVersion(std::int64_t version);
    std::map<QString, QString> allUserExtensionValues() const;

Q_SIGNALS:
    void stateChanged();

private:
    // Read-modify-write under the lock; notifies when the state changed.
    void update(const std::function<void(PromptModuleActivationState&)>& change);
    void runAutosave();

    const QString filePath_;
    mutable std::mutex lock_;
    PromptModuleActivationState state_;
    std::function<void()> autosave_;
    std::mutex saveLock_;
};

} // namespace wf
