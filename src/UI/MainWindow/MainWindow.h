#pragma once

#include "UI/Components/FallbackToastView.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainWindowPresenter.h"

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <optional>

class QTimer;
class QVBoxLayout;

namespace wf {

class BannerToastOverlay;
class EngineFeedback;
class MainSheetHost;

// The main window: the main view with the standing banner's toast over the
// top of its page column and the sheets over it; titled after the selected section ("Wortfunk" with none).
// Each time it is shown it hands itself to the presenter, which gives it its
// size limits and, once, its saved frame; from then on the view model keeps
// the frame whenever it changes. Closing only hides it; the
// application keeps running in the tray. GUI thread only.
class MainWindow final : public QMainWindow, public ConfigurableMainWindow {
    Q_OBJECT

public:
    MainWindow(MainWindowPresenter& presenter, EngineFeedback& engineFeedback, QWidget* parent = nullptr);
    ~MainWindow() override;

    static QString title() { return QStringLiteral("Wortfunk"); }

    // Shows (a minimised window restored), raises and activates the window:
    // what the composition root installs as the presenter's bring-to-front hook.
    void bringToFront();
    // A widget shown above the pages (the tray panel where no tray host runs).
    void setTopPanel(QWidget* panel);

    MainView* mainView() const { return view_; }
    MainSheetHost* sheetHost() const { return sheets_; }
    FallbackToastView* toast() const;
    BannerToastOverlay* bannerToast() const { return toastOverlay_; }
    QWidget* currentPage() const;

    // The frame as saved under the autosave name: "x y width height" of the
    // content area in screen pixels; absent for anything else.
    static std::optional<QRect> parseSavedFrame(const QString& text);
    static QString savedFrameText(const QRect& frame);

    // ConfigurableMainWindow
    void keepWhenClosed() override;
    void setContentSizeLimits(QSize min, QSize max) override;
    QString frameAutosaveName() const override { return autosaveName_; }
    void setFrameAutosaveName(const QString& name) override;
    QSize contentSize() const override { return size(); }
    void setContentSize(QSize size) override { resize(size); }
    double scale() const override { return devicePixelRatioF(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleFrameSave();
    void saveFrame();
    // Moves and shrinks the frame onto the screen it opens on.
    void fitToScreen();
    QMargins decoration() const;

    MainWindowPresenter& presenter_;
    EngineFeedback& engineFeedback_;
    QVBoxLayout* column_ = nullptr;
    BannerToastOverlay* toastOverlay_ = nullptr;
    MainView* view_ = nullptr;
    MainSheetHost* sheets_ = nullptr;
    QString autosaveName_;
    QTimer* frameSave_ = nullptr;
    std::optional<QMargins> measuredDecoration_;
};

} // namespace wf
