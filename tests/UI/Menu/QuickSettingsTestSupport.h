/*
 * Gives the quick settings tests real settings, lexicon and inventory stores over files in one
 * temporary folder, with helpers that change them. Tests set plain flags or store values; the
 * objects built here read the flags through probes and the stores through handles and ports. Those
 * probes and the model factory hold a pointer to the fixture, so it must outlive what it builds
 * and stay in place.
 */
#pragma once

#include "Bootstrap/PageSettingHandles.h"
#include "Lexicon/LexiconStore.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "UI/Menu/AppSceneModel.h"
#include "UI/Menu/QuickSettingsAvailability.h"
#include "UI/Menu/QuickSettingsModel.h"
#include "UI/Settings/SettingsTestSupport.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace wf::test {

// The value is made 64 bits wide before the shift, so products such as 32 * kGiB = 34,359,738,368
// do not overflow.
inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Settings, lexicon and inventory in a temporary folder, and readiness facts
// whose sources the test switches by hand.
struct QuickSettingsFixture {
    SettingsFixture settings;
    LexiconStore lexicon{settings.dir.file(QStringLiteral("lexicon.json")), {}};
    ModelInventoryStore inventory{settings.dir.file(QStringLiteral("models-inventory.json"))};
    bool qwenInstalled = false;
    bool gemma4Installed = false;
    bool appleSpeechExists = true;
    // Empty stands for a probe without an answer; the system speech recognition is then listed but
    // not ready.
    std::optional<bool> appleSpeechReady;

    AppSettings& app() { return *settings.settings; }

    // The quick settings' model over these settings and lexicon, as the shell
    // assembly makes it.
    std::unique_ptr<QuickSettingsModel> model() {
        return std::make_unique<QuickSettingsModel>(quickSettingsHandles(app()),
                                                    lexiconLibrariesPort(lexicon));
    }
    AppSceneModel::QuickSettingsModels models() {
        return [this] { return model(); };
    }

    // The default of 32 GiB lies above the 16 GiB that Gemma needs, so its readiness depends on
    // the installed flag alone.
    std::unique_ptr<QuickSettingsAvailability> availability(std::uint64_t memory = 32 * kGiB) {
        QuickSettingsAvailability::Probes probes;
        probes.qwenInstalled = [this] { return qwenInstalled; };
        probes.gemma4Installed = [this] { return gemma4Installed; };
        probes.appleSpeechExists = [this] { return appleSpeechExists; };
        probes.appleSpeechProbedReady = [this] { return appleSpeechReady; };
        return std::make_unique<QuickSettingsAvailability>(modelInventoryReads(inventory), std::move(probes),
                                                           quickSettingsEndpointHandles(app()), memory);
    }

    void verify(LocalSTTEngine engine) {
        inventory.updateEntry(engine, [](ModelInventoryEntry& entry) { entry.verified = true; });
    }

    void setStt(STTEngineMode mode, LocalSTTEngine local, const QString& endpoint = QString(),
                const QString& model = QString()) {
        STTSettings group = app().stt();
        group.backend.mode = mode;
        group.backend.localEngine = local;
        // An empty text is stored as no endpoint, not as an empty URL. A call without an endpoint
        // therefore also clears one stored earlier.
        group.backend.endpoint = endpoint.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(endpoint));
        group.backend.model = model;
        app().setStt(group);
    }

    void choose(SmoothingBackendChoice choice) {
        Layer3Settings group = app().layer3();
        group.smoothingBackendChoice = choice;
        app().setLayer3(group);
    }

    // Collects from every library with this name, in stored order and with duplicates; an unknown
    // name gives an empty list.
    std::vector<QString> terms(const QString& libraryName) const {
        std::vector<QString> out;
        for (const LexiconLibrary& library : lexicon.libraries()) {
            if (library.name == libraryName) {
                for (const LexiconEntry& entry : library.entries) {
                    out.push_back(entry.term);
                }
            }
        }
        return out;
    }
};

} // namespace wf::test
