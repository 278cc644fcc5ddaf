#include "UI/MainWindow/MainWindow.h"

#include "UI/Components/EngineFeedback.h"
#include "UI/Components/FallbackToastView.h"
#include "Dictation/ResultFallbackBus.h"
#include "UI/Components/ResultFallbackSheet.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace wf {

namespace {

int pageIndex(MainWindowSection section) {
    switch (section) {
    case MainWindowSection::home:
        return 0;
    case MainWindowSection::settings:
        return 1;
    }
    return 0;
}

} // namespace

MainWindow::MainWindow(MainWindowPresenter& presenter, EngineFeedback& engineFeedback,
                       ResultFallbackBus& resultFallbackBus, QWidget* parent)
    : QMainWindow(parent), presenter_(presenter), engineFeedback_(engineFeedback) {
    setWindowTitle(title());
    setObjectName(QStringLiteral("main"));
    resize(900, 620);

    auto* central = new QWidget(this);
    column_ = new QVBoxLayout(central);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);

    pages_ = new QStackedWidget(central);
    pages_->setObjectName(QStringLiteral("pageArea"));
    for (const MainWindowSection section : {MainWindowSection::home, MainWindowSection::settings}) {
        auto* page = new QWidget(pages_);
        page->setObjectName(QStringLiteral("page.") + rawValue(section));
        pages_->addWidget(page);
    }
    column_->addWidget(pages_, 1);
    setCentralWidget(central);

    sheetHost_ = new ResultFallbackSheetHost(resultFallbackBus, this);

    connect(&engineFeedback_, &EngineFeedback::bannerChanged, this, &MainWindow::followBanner);
    connect(&presenter_.viewModel(), &MainViewModel::selectedSectionChanged, this, &MainWindow::followSection);
    followBanner();
    followSection();
    presenter_.setBringToFront([this] { bringToFront(); });
}

MainWindow::~MainWindow() {
    presenter_.setBringToFront(nullptr);
}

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
    return pages_->currentWidget();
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
    toast_ = new FallbackToastView(*banner, [feedback] {
        if (feedback) {
            feedback->dismiss();
        }
    }, centralWidget());
    column_->insertWidget(0, toast_);
}

void MainWindow::followSection() {
    pages_->setCurrentIndex(pageIndex(presenter_.viewModel().selectedSection()));
}

} // namespace wf
