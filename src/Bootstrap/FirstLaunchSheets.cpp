#include "Bootstrap/FirstLaunchSheets.h"

#include "Models/LLMModelDownloadController.h"
#include "UI/MainWindow/MainSheetHost.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/Models/ModelDownloadSheet.h"
#include "UI/Onboarding/OnboardingLayer3ChoiceView.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace wf {

namespace {

void registerFactories(MainSheetHost& host) {
    host.setOnboardingSheetFactory(
        [](MainViewModel& viewModel, std::function<void()> dismiss, QWidget* parent) -> QDialog* {
            AppSettings* settings = viewModel.services().appSettings;
            if (settings == nullptr) {
                return nullptr;
            }
            QPointer<LLMModelDownloadController> qwen(viewModel.services().llmModelDownload);
            auto startQwen = [qwen] {
                if (qwen) {
                    qwen->startDownload();
                }
            };
            return new OnboardingLayer3ChoiceView(*settings, startQwen, std::move(dismiss), parent);
        });
    host.setModelDownloadSheetFactory([](MainViewModel& viewModel, LocalSTTEngine engine,
                                         std::function<void()> dismiss, QWidget* parent) -> QDialog* {
        const MainViewServices& services = viewModel.services();
        if (!services.coordinatorFactory) {
            return nullptr;
        }
        QPointer<MainViewModel> model(&viewModel);
        auto pickOtherEngine = [model] {
            if (model) {
                model->setSelection(AppSection::settings);
                model->settingsScrollTarget().request(QStringLiteral("stt-backend"));
            }
        };
        return new ModelDownloadSheet(engine, true, services.coordinatorFactory, services.engineSwapper,
                                      std::move(dismiss), pickOtherEngine, parent);
    });
}

// Registers the factories once the window has been shown.
class RegisterWhenShown final : public QObject {
public:
    RegisterWhenShown(MainSheetHost& host, QWidget& window)
        : QObject(&window)
        , host_(&host) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            // After the show has finished, so the sheet finds its window in place.
            QTimer::singleShot(0, watched, [host = host_] {
                if (host) {
                    registerFactories(*host);
                }
            });
            deleteLater();
        }
        return false;
    }

private:
    QPointer<MainSheetHost> host_;
};

} // namespace

void installFirstLaunchSheets(MainSheetHost& host, QWidget& window) {
    if (window.isVisible()) {
        registerFactories(host);
    } else {
        new RegisterWhenShown(host, window);
    }
}

} // namespace wf
