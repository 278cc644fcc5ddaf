/*
 * Puts a live Layer-3 section under test with its model files, keychain, file manager, backend
 * resolution and machine memory all set by the test. A test prepares files, stored settings and
 * controller state on the fixture first, then calls make(), which wires them into a section model
 * and returns a shown section that owns it. ScriptedHealth adds a monitor over the same settings,
 * which goes into make() and is then moved from one resolution to the next. The section works on
 * raw pointers to the controllers and the monitor, so it has to be destroyed before them.
 */
#pragma once

// What the Layer-3 section's tests share: a settings fixture with the two
// model controllers over a temporary models folder, and a health monitor over
// a scripted resolution.
#include "Bootstrap/PageSettingHandles.h"
#include "Layer3/FMAvailabilityProbe.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Models/LLMModelDownloadController.h"
#include "Platform/FileManagerReveal.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "Settings/AppSettings.h"
#include "Supervision/Layer3Requirements.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "Supervision/SupervisionTestSupport.h"
#include "UI/Settings/Layer3Section.h"
#include "UI/Settings/SettingsTestSupport.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace wf::test {

using Choice = SmoothingBackendChoice;
// The shift is done in 64 bits: 32 * kGiB is 34,359,738,368, which would not fit into 32.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

class RecordingReveal final : public FileManagerRevealing {
public:
    void reveal(const QString& path) override { paths << path; }
    QStringList paths;
};

class FixedProbe final : public FMAvailabilityProbe {
public:
    // A constant no keeps the results the same on every machine the tests run on.
    bool isReady() override { return false; }
};

struct NullBackend final : SmoothingBackend {
    // Hands the text back unchanged and never fails; the tests need a backend that exists, not one
    // that smooths.
    std::expected<QString, SmoothingError> smooth(const QString& text, const std::optional<QString>&,
                                                  std::stop_token) override {
        return text;
    }
};

struct InstalledQwen final : QwenInstallationProbe {
    bool isInstalled() override { return true; }
};

// A health monitor over a resolution the test sets: every refresh resolves
// to `next` on the spot and publishes it through the event loop.
struct ScriptedHealth {
    BackendResolution next = BackendResolution::none();
    std::unique_ptr<SmoothingHealthMonitor> monitor;

    AppSettings& settings;

    explicit ScriptedHealth(AppSettings& appSettings)
        : settings(appSettings) {
        // The resolve callback captures `this` and reads `next` at each call, so a ScriptedHealth
        // must stay at its address while the monitor lives.
        monitor = std::make_unique<SmoothingHealthMonitor>(
            settings, SmoothingHealthMonitor::Config{
                          .resolve = [this](SmoothingBackendChoice) { return next; },
                          .qwenProbe = std::make_shared<InstalledQwen>(),
                          .runTask = [](const std::function<void()>& task) { task(); },
                      });
    }

    // Publishes `resolution` (with a backend when a kind is given).
    void resolve(std::optional<SmoothingBackendKind> kind,
                 std::optional<BackendResolution::Banner> banner = std::nullopt) {
        // Set before refresh(), because the refresh runs the callback at once and would otherwise
        // resolve to the previous value.
        next = kind ? BackendResolution::serving(std::make_shared<NullBackend>(), *kind, banner)
                    : BackendResolution::none(banner);
        monitor->refresh();
        // The expected health depends on the stored choice as well as on `next`, so choose the
        // backend before calling this.
        const SmoothingHealth wanted =
            SmoothingHealthMonitor::classify(settings.layer3().smoothingBackendChoice, next);
        // The monitor's own first refresh may still be queued: wait for this one.
        ASSERT_TRUE(spinUntil([&] { return monitor->health() == wanted; }));
    }
};

struct Fixture {
    test::SettingsFixture settings;
    QTemporaryDir root;
    // Built from `root`, which therefore has to stay declared above it.
    QString models = QDir(root.path()).filePath(QStringLiteral("models"));
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::shared_ptr<RecordingReveal> reveal = std::make_shared<RecordingReveal>();
    std::unique_ptr<LLMModelDownloadController> qwen;
    std::unique_ptr<LLMModelDownloadController> gemma;

    Fixture() {
        QDir().mkpath(QDir(models).filePath(QStringLiteral("qwen3-4b")));
        qwen = controller(QStringLiteral("qwen3-4b"));
        gemma = controller(QStringLiteral("gemma-4-26b-a4b-it"));
    }

    // The size of 5,368,709,120 bytes is 5 × 1,073,741,824, which the banners show as "5,0 GB".
    std::unique_ptr<LLMModelDownloadController> controller(const QString& folder) {
        LayerThreeModelDownloader::Config config;
        config.cacheDir = QDir(models).filePath(folder);
        config.fileName = QStringLiteral("model.gguf");
        config.hash.sizeBytes = 5'368'709'120;
        return std::make_unique<LLMModelDownloadController>(config);
    }

    // The controllers exist before a test writes its files, so a finished model.gguf needs
    // refreshInstalledState() afterwards. A failed assertion here leaves this helper, not the
    // calling test.
    void writeFile(const QString& folder, const QString& name, int bytes) {
        QDir().mkpath(QDir(models).filePath(folder));
        QFile file(QDir(QDir(models).filePath(folder)).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

    // A partial download of `bytes` that takes no disk space.
    void sparsePartial(const QString& folder, std::int64_t bytes) {
        QDir().mkpath(QDir(models).filePath(folder));
        QFile file(QDir(QDir(models).filePath(folder)).filePath(QStringLiteral("model.gguf.tmp")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(bytes));
    }

    void choose(Choice choice) {
        // Reads the whole group and changes one field, so the other stored Layer-3 values survive.
        Layer3Settings group = settings.settings->layer3();
        group.smoothingBackendChoice = choice;
        settings.settings->setLayer3(group);
    }

    std::unique_ptr<Layer3Section> make(std::uint64_t memory = 32 * kGiB,
                                        SmoothingHealthMonitor* health = nullptr,
                                        LlamaServerMemoryProbe* memoryProbe = nullptr) {
        Layer3SectionModel::Inputs inputs = layer3SectionInputs(*settings.settings, keychain);
        inputs.qwen = qwen.get();
        inputs.gemma4 = gemma.get();
        inputs.health = health;
        inputs.memoryProbe = memoryProbe;
        inputs.modelsFolder = models;
        inputs.reveal = reveal;
        inputs.physicalMemoryBytes = memory;
        inputs.fmProbe = std::make_shared<FixedProbe>();
        auto* model = new Layer3SectionModel(std::move(inputs));
        auto section = std::make_unique<Layer3Section>(*model);
        // The section needs the model in its constructor, so the parent can be set only
        // afterwards. As a child the model is deleted in the QObject base destructor, after the
        // section's own destructor body has run.
        model->setParent(section.get());
        section->resize(720, 1600);
        section->show();
        return section;
    }
};

} // namespace wf::test
