/*
 * Gives the main window's sheet host the factories for the two first-launch sheets. A visible
 * window gets them at once; for a hidden one a small event filter waits for the first show and
 * registers them one event-loop turn later. The factories copy the inputs and build a sheet only
 * when the host asks for it, returning null when a required input is missing.
 */
#include "Bootstrap/FirstLaunchSheets.h"

#include "Bootstrap/PageSettingHandles.h"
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

void registerFactories(MainSheetHost& host, const FirstLaunchSheetInputs& in) {
    host.setOnboardingSheetFactory(
        [settings = in.settings, qwenDownload = in.qwenDownload](
            MainViewModel& /*viewModel*/, std::function<void()> dismiss, QWidget* parent) -> QDialog* {
            if (settings == nullptr) {
                return nullptr;
            }
            // From here on the pointer is guarded: if the controller is destroyed while the sheet
            // is open, the card's action does nothing.
            QPointer<LLMModelDownloadController> qwen(qwenDownload);
            auto startQwen = [qwen] {
                if (qwen) {
                    qwen->startDownload();
                }
            };
            return new OnboardingLayer3ChoiceView(onboardingLayer3ChoiceHandles(*settings), startQwen,
                                                  std::move(dismiss), parent);
        });
    host.setModelDownloadSheetFactory(
        [coordinatorFactory = in.coordinatorFactory,
         engineSwapper = in.engineSwapper](MainViewModel& viewModel, LocalSTTEngine engine,
                                           std::function<void()> dismiss, QWidget* parent) -> QDialog* {
            if (!coordinatorFactory) {
                return nullptr;
            }
            // The sheet's button may be pressed after the view model is gone, so the action checks
            // it first.
            QPointer<MainViewModel> model(&viewModel);
            auto pickOtherEngine = [model] {
                if (model) {
                    model->setSelection(AppSection::settings);
                    model->settingsScrollTarget().request(QStringLiteral("stt-backend"));
                }
            };
            return new ModelDownloadSheet(engine, true, coordinatorFactory, engineSwapper, std::move(dismiss),
                                          pickOtherEngine, parent);
        });
}

// Registers the factories once the window has been shown.
class RegisterWhenShown final : public QObject {
public:
    // The window owns this object as its parent, so it goes with a window that is never shown.
    RegisterWhenShown(MainSheetHost& host, QWidget& window, FirstLaunchSheetInputs inputs)
        : QObject(&window)
        , host_(&host)
        , inputs_(std::move(inputs)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // Only the first show counts; hiding and showing the window again registers nothing
            // more.
            watched->removeEventFilter(this);
            // After the show has finished, so the sheet finds its window in place.
            QTimer::singleShot(0, watched, [host = host_, inputs = inputs_] {
                if (host) {
                    registerFactories(*host, inputs);
                }
            });
            deleteLater();
        }
        // The window still has to handle its own show event.
        return false;
    }

private:
    QPointer<MainSheetHost> host_;
    FirstLaunchSheetInputs inputs_;
};

} // namespace

void installFirstLaunchSheets(MainSheetHost& host, QWidget& window, FirstLaunchSheetInputs inputs) {
    if (window.isVisible()) {
        registerFactories(host, inputs);
    } else {
        new RegisterWhenShown(host, window, std::move(inputs));
    }
}

} // namespace wf
