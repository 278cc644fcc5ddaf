#include "UI/MainWindow/MainWindow.h"

#include "Storage/UserDefaults.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/FallbackToastView.h"
#include "UI/MainWindow/MainSheetHost.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace wf {

MainWindow::MainWindow(MainWindowPresenter& presenter, EngineFeedback& engineFeedback,
                       ResultFallbackBus& resultFallbackBus, UserDefaults& defaults, QWidget* parent)
    : QMainWindow(parent)
    , presenter_(presenter)
    , engineFeedback_(engineFeedback)
    , defaults_(defaults) {
    setObjectName(QStringLiteral("main"));

    auto* central = new QWidget(this);
    column_ = new QVBoxLayout(central);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    view_ = new MainView(presenter_.viewModel(), defaults_, central);
    column_->addWidget(view_, 1);
    setCentralWidget(central);

    sheets_ = new MainSheetHost(presenter_.viewModel(), resultFallbackBus, this);

    frameSave_ = new QTimer(this);
    frameSave_->setSingleShot(true);
    frameSave_->setInterval(300);
    connect(frameSave_, &QTimer::timeout, this, &MainWindow::saveFrame);

    connect(&engineFeedback_, &EngineFeedback::bannerChanged, this, &MainWindow::followBanner);
    connect(view_, &MainView::windowTitleChanged, this, &QWidget::setWindowTitle);
    setWindowTitle(view_->windowTitle());
    followBanner();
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
    column_->insertWidget(toast_ ? 1 : 0, panel);
}

QWidget* MainWindow::currentPage() const {
    return view_->currentPage();
}

void MainWindow::followBanner() {
    if (toast_) {
        toast_->hide();
        toast_->deleteLater();
        toast_ = nullptr;
    }
    const auto& banner = engineFeedback_.banner();
    if (!banner) {
        return;
    }
    QPointer<EngineFeedback> feedback(&engineFeedback_);
    toast_ = new FallbackToastView(
        *banner,
        [feedback] {
            if (feedback) {
                feedback->dismiss();
            }
        },
        centralWidget());
    column_->insertWidget(0, toast_);
}

// MARK: - Size limits and saved frame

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
    setMinimumSize(min);
    setMaximumSize(std::min(max.width(), QWIDGETSIZE_MAX), std::min(max.height(), QWIDGETSIZE_MAX));
}

void MainWindow::setFrameAutosaveName(const QString& name) {
    autosaveName_ = name;
    const auto saved = defaults_.stringValue(name);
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
    const QString text = savedFrameText(frame);
    if (defaults_.stringValue(autosaveName_) != text) {
        defaults_.setString(autosaveName_, text);
    }
}

} // namespace wf
