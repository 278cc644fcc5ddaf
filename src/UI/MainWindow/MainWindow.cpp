#include "UI/MainWindow/MainWindow.h"

#include "UI/Components/EngineFeedback.h"
#include "UI/Components/FallbackToastView.h"
#include "UI/Components/KeyboardFocus.h"
#include "UI/MainWindow/BannerToastOverlay.h"
#include "UI/MainWindow/MainSheetHost.h"
#include "UI/MainWindow/WindowGeometryPolicy.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace wf {

MainWindow::MainWindow(MainWindowPresenter& presenter, EngineFeedback& engineFeedback, QWidget* parent)
    : QMainWindow(parent)
    , presenter_(presenter)
    , engineFeedback_(engineFeedback) {
    setObjectName(QStringLiteral("main"));
    installInputGuards(qApp);

    auto* central = new QWidget(this);
    column_ = new QVBoxLayout(central);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    view_ = new MainView(presenter_.viewModel(), central);
    column_->addWidget(view_, 1);
    setCentralWidget(central);

    sheets_ = new MainSheetHost(presenter_.viewModel(), this);

    frameSave_ = new QTimer(this);
    frameSave_->setSingleShot(true);
    frameSave_->setInterval(300);
    connect(frameSave_, &QTimer::timeout, this, &MainWindow::saveFrame);

    // Over the page column: a standing banner moves the page down, never the sidebar.
    toastOverlay_ = new BannerToastOverlay(engineFeedback_, *view_->pageArea());
    connect(view_, &MainView::windowTitleChanged, this, &QWidget::setWindowTitle);
    setWindowTitle(view_->windowTitle());
}

MainWindow::~MainWindow() = default;

void MainWindow::bringToFront() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::setTopPanel(QWidget* panel) {
    if (panel == nullptr) {
        return;
    }
    panel->setParent(centralWidget());
    column_->insertWidget(0, panel);
}

QWidget* MainWindow::currentPage() const {
    return view_->currentPage();
}

FallbackToastView* MainWindow::toast() const {
    return toastOverlay_->toast();
}

// Size limits and saved frame

std::optional<QRect> MainWindow::parseSavedFrame(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    if (values[2] <= 0 || values[3] <= 0) {
        return std::nullopt;
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

QString MainWindow::savedFrameText(const QRect& frame) {
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

void MainWindow::keepWhenClosed() {
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void MainWindow::setContentSizeLimits(QSize min, QSize max) {
    // The largest content size holds for restored frames only: a maximum
    // given to the window manager would keep "Maximize" from filling the
    // screen. A screen smaller than the minimum lowers the minimum.
    (void)max;
    const QScreen* onScreen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (onScreen != nullptr) {
        min = min.boundedTo(onScreen->availableGeometry().marginsRemoved(decoration()).size());
    }
    setMinimumSize(min);
}

QMargins MainWindow::decoration() const {
    // What the window manager drew around the window when it was last shown.
    if (measuredDecoration_) {
        return *measuredDecoration_;
    }
    return WindowGeometryPolicy::assumedDecoration;
}

void MainWindow::fitToScreen() {
    const QRect frame = geometry();
    QScreen* target = QGuiApplication::screenAt(frame.center());
    if (target == nullptr) {
        target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    }
    if (target == nullptr) {
        return;
    }
    const QRect fitted = WindowGeometryPolicy::fittedFrame(frame, target->availableGeometry(), decoration());
    if (fitted == frame) {
        return;
    }
    // A window never placed is placed by the window manager, within the screen.
    if (testAttribute(Qt::WA_Moved)) {
        setGeometry(fitted);
    } else {
        resize(fitted.size());
    }
}

void MainWindow::setFrameAutosaveName(const QString& name) {
    autosaveName_ = name;
    const auto saved = presenter_.viewModel().savedFrame(name);
    const auto frame = saved ? parseSavedFrame(*saved) : std::nullopt;
    if (!frame) {
        return;
    }
    // A frame on a screen that is gone keeps only its size.
    bool onScreen = false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        onScreen = onScreen || screen->availableGeometry().intersects(*frame);
    }
    if (onScreen) {
        setGeometry(*frame);
    } else {
        resize(frame->size());
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    // Before the window maps: limits and the saved frame apply to its first frame.
    presenter_.configureWindow(*this);
    if (!isMaximized() && !isFullScreen()) {
        fitToScreen();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (frameSave_->isActive()) {
        frameSave_->stop();
        saveFrame();
    }
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Asked of the native window each time: the widget's own frame geometry
    // is a copy taken at its last move, which can date from the moment the
    // window manager was still putting its frame around the window.
    const QMargins margins = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    if (isVisible() && !margins.isNull() && margins.left() >= 0 && margins.top() >= 0 &&
        margins.right() >= 0 && margins.bottom() >= 0) {
        measuredDecoration_ = margins;
    }
    scheduleFrameSave();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    scheduleFrameSave();
}

void MainWindow::scheduleFrameSave() {
    if (!autosaveName_.isEmpty() && isVisible()) {
        frameSave_->start();
    }
}

void MainWindow::saveFrame() {
    if (autosaveName_.isEmpty()) {
        return;
    }
    const QRect frame = (isMaximized() || isFullScreen()) ? normalGeometry() : geometry();
    if (!frame.isValid()) {
        return;
    }
    presenter_.viewModel().setSavedFrame(autosaveName_, savedFrameText(frame));
}

} // namespace wf
