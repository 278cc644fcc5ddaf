#pragma once

#include "UI/Models/ModelDownloadSheetViewModel.h"

#include <QDialog>
#include <QList>
#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace wf {

// The sheet that downloads the model of one local speech engine and shows it
// happening: connecting, per-file progress, integrity check, pause,
// completion and each failure with its explanation and buttons. Closes itself
// 1.5 s after a completed download and at once on a cancellation report.
// Every close — its buttons, Escape, the window's close button, the timer —
// goes through `dismissNow()`, so closing during a download cancels it.
// GUI thread only.
class ModelDownloadSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kCloseDelayMs = 1500;

    // Builds its view model from the first five values (which takes the
    // first coordinator). `runner` runs the coordinator's blocking calls
    // (default: a worker of their own).
    ModelDownloadSheet(LocalSTTEngine engine, bool autoStart,
                       ModelDownloadSheetViewModel::CoordinatorFactory coordinatorFactory,
                       ModelDownloadSheetViewModel::EngineSwapper engineSwapper,
                       std::function<void()> onDismiss, std::function<void()> onPickOtherEngine = {},
                       QWidget* parent = nullptr, ModelDownloadSheetViewModel::Runner runner = {});

    ModelDownloadSheetViewModel& viewModel() const { return *viewModel_; }

    // Stops following the download, asks it to cancel, tells the presenter
    // and closes. Once; later calls do nothing.
    void dismissNow();
    // `onPickOtherEngine`, then `dismissNow()`.
    void pickOtherEngine();
    bool isDismissed() const { return dismissed_; }

    // The footer's buttons as shown, left to right.
    QList<QPushButton*> footerButtons() const { return buttons_; }
    // The self-close after completion.
    QTimer* closeTimer() const { return closeTimer_; }

public Q_SLOTS:
    // Escape and the window's close button end here.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void handlePresentationChange();
    void rebuildContent();
    void rebuildFooter();
    void refreshPauseButton();
    QWidget* makeProgressList();
    QWidget* makeVerifyingCard(const QString& label);
    QWidget* makePausedCard(std::int64_t bytes, const QString& label);
    QWidget* makeCompletedCard();
    QWidget* makeFailureCard(const ModelDownloadError& error);

    ModelDownloadSheetViewModel* viewModel_;
    std::function<void()> onPickOtherEngine_;
    QVBoxLayout* contentSlot_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* progressRows_ = nullptr;
    QHBoxLayout* footer_ = nullptr;
    QList<QPushButton*> buttons_;
    QPushButton* pauseButton_ = nullptr;
    QTimer* closeTimer_ = nullptr;
    bool started_ = false;
    bool dismissed_ = false;
};

} // namespace wf
