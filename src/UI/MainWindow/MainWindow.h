#pragma once

#include "UI/Components/FallbackToastView.h"
#include "UI/MainWindow/MainWindowPresenter.h"

#include <QMainWindow>
#include <QPointer>

class QStackedWidget;
class QVBoxLayout;

namespace wf {

class EngineFeedback;
class ResultFallbackBus;
class ResultFallbackSheetHost;

// The main window's shell: the title "Wortfunk", the standing banner as a
// toast at the top, one (for now empty) page per section, and the result
// sheet over the window while the result bus holds a text. Closing it only
// hides it; the application keeps running in the tray. GUI thread only.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(MainWindowPresenter& presenter, EngineFeedback& engineFeedback, ResultFallbackBus& resultFallbackBus,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    static QString title() { return QStringLiteral("Wortfunk"); }

    // Shows, raises and activates the window.
    void bringToFront();
    // A widget shown above the pages (the tray panel where no tray host runs).
    void setTopPanel(QWidget* panel);

    FallbackToastView* toast() const { return toast_; }
    QStackedWidget* pageArea() const { return pages_; }
    QWidget* currentPage() const;
    ResultFallbackSheetHost* resultSheetHost() const { return sheetHost_; }

private:
    void followBanner();
    void followSection();

    MainWindowPresenter& presenter_;
    EngineFeedback& engineFeedback_;
    QVBoxLayout* column_ = nullptr;
    QPointer<FallbackToastView> toast_;
    QStackedWidget* pages_ = nullptr;
    ResultFallbackSheetHost* sheetHost_ = nullptr;
};

} // namespace wf
