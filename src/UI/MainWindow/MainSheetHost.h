#pragma once

#include "UI/Components/UnfocusedWindowRule.h"
#include "UI/MainWindow/MainViewModel.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>

namespace wf {

// The sheets over the main window, each bound to a value: the Layer-3
// onboarding choice (the view model's marker), the first-launch model
// download (its engine) and the result sheet (the view model's pending
// result, its delays on the view model's scheduler). One
// sheet shows at a time, in that order of precedence; the next one opens when
// the shown one's value is cleared. Every way of closing a sheet (its own
// buttons, Escape, the window's close button) clears its value. A sheet whose
// builder is not registered does not show. The result sheet comes while the
// user works in another application: it opens over the main window only when
// that is the active window, else as a window of its own. GUI thread only.
class MainSheetHost final : public QObject {
    Q_OBJECT

public:
    // Build the dialog over `parent`; `dismiss` clears the bound value.
    using OnboardingSheetFactory =
        std::function<QDialog*(MainViewModel& viewModel, std::function<void()> dismiss, QWidget* parent)>;
    using ModelDownloadSheetFactory = std::function<QDialog*(MainViewModel& viewModel, LocalSTTEngine engine,
                                                             std::function<void()> dismiss, QWidget* parent)>;

    enum class Slot { none, layer3Onboarding, firstLaunchDownload, result };

    MainSheetHost(MainViewModel& viewModel, QWidget* window);
    ~MainSheetHost() override;
    MainSheetHost(const MainSheetHost&) = delete;
    MainSheetHost& operator=(const MainSheetHost&) = delete;

    void setOnboardingSheetFactory(OnboardingSheetFactory factory);
    void setModelDownloadSheetFactory(ModelDownloadSheetFactory factory);
    // For the result sheet when it is a window of its own.
    void setUnfocusedWindowRule(UnfocusedWindowRule rule);

    Slot shownSlot() const { return sheet_ ? shown_ : Slot::none; }
    QDialog* sheet() const { return sheet_; }

private:
    void follow();
    bool isStillWanted() const;
    // The main window is shown, not minimised and active.
    bool userHasWindowInFront() const;
    void open(QDialog* dialog, Slot slot, std::function<void()> clear);
    void dismissShown();

    MainViewModel& viewModel_;
    QPointer<QWidget> window_;
    OnboardingSheetFactory onboardingFactory_;
    ModelDownloadSheetFactory downloadFactory_;
    UnfocusedWindowRule unfocusedWindowRule_;
    QPointer<QDialog> sheet_;
    Slot shown_ = Slot::none;
    QUuid shownPayload_;
    LocalSTTEngine shownEngine_ = LocalSTTEngine::parakeetTdtV3;
};

} // namespace wf
