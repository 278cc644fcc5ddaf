/*
 * Sets up model downloads in one build() call: stale staging folders go first, then the
 * controllers are created and the language models' install state is logged. The controllers are
 * null until then, so the reference accessors need build() to have run. Running speech downloads
 * are exposed as a function that can be called later.
 */
#include "Bootstrap/DownloadsAssembly.h"

#include "Logging/AppLog.h"
#include "Models/LayerThreeModelDownloader.h"
#include "Models/ModelStagingFolders.h"
#include "UI/MainWindow/MainViewModel.h"

#include <QPointer>

namespace wf {

namespace {

QString installedWord(const LLMModelDownloadController& controller) {
    return controller.isInstalled() ? QStringLiteral("installed") : QStringLiteral("not installed");
}

} // namespace

DownloadsAssembly::DownloadsAssembly(Input input)
    : in_(std::move(input)) {}

DownloadsAssembly::~DownloadsAssembly() = default;

void DownloadsAssembly::build() {
    // Before any download can start: no run is in flight yet, so every
    // staging folder found here belongs to a process that died.
    ModelStagingFolders::sweep(in_.modelsRoot);

    // The default is written back into in_, so coordinatorFactory() later returns the same factory
    // the controller was given.
    if (!in_.coordinatorFactory) {
        in_.coordinatorFactory =
            STTModelDownloadController::applicationFactory(in_.modelsRoot, &in_.inventory);
    }
    speechModels_ = std::make_unique<STTModelDownloadController>(in_.coordinatorFactory, in_.engineSwapper);
    qwen_ = std::make_unique<LLMModelDownloadController>(
        LayerThreeModelDownloader::applicationConfig(CatalogueModel::qwen3_4b, in_.modelsRoot));
    gemma4_ = std::make_unique<LLMModelDownloadController>(
        LayerThreeModelDownloader::applicationConfig(CatalogueModel::gemma4_26b, in_.modelsRoot));

    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info,
                      QStringLiteral("model downloads: Qwen3-4B %1, Gemma 4 %2")
                          .arg(installedWord(*qwen_), installedWord(*gemma4_)));
}

std::function<std::set<LocalSTTEngine>()> DownloadsAssembly::activeSpeechDownloads() const {
    // Becomes null when the controller is destroyed, so the returned function can outlive this
    // object. It binds to the controller present now: obtained before build(), it yields an empty
    // set for good.
    QPointer<STTModelDownloadController> controller(speechModels_.get());
    return [controller] { return controller ? controller->activeEngines() : std::set<LocalSTTEngine>{}; };
}

} // namespace wf
