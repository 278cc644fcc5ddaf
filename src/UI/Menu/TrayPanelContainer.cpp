#include "UI/Menu/TrayPanelContainer.h"

#include "UI/Menu/QuickSettingsAvailability.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace wf {

namespace {

// Shows the panel at its full height up to a limit, and scrolls it beyond:
// with a larger font the panel can be taller than a small screen.
class HeightLimitedScroll final : public QScrollArea {
public:
    explicit HeightLimitedScroll(QWidget* parent)
        : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFocusPolicy(Qt::NoFocus);
    }

    void setLimit(int limit) {
        limit_ = limit;
        updateGeometry();
    }

    void hold(QWidget* panel) {
        setWidget(panel);
        panel->installEventFilter(this);
        updateGeometry();
    }

    QSize sizeHint() const override {
        const QWidget* panel = widget();
        if (panel == nullptr) {
            return {};
        }
        // The size the panel takes: its hint within its own limits (the
        // panel has a fixed width its layout's hint does not know of), so
        // the view is exactly as wide as the panel.
        QSize full = panel->sizeHint()
                         .expandedTo(panel->minimumSizeHint())
                         .expandedTo(panel->minimumSize())
                         .boundedTo(panel->maximumSize());
        // Lines that wrap at that width (a larger font) make it taller.
        if (panel->hasHeightForWidth()) {
            full.setHeight(std::max(full.height(), panel->heightForWidth(full.width())));
        }
        if (full.height() <= limit_) {
            return full;
        }
        // The bar as the scroll area lays it out beside the view; styles
        // that keep a gap between the two keep it only around a frame.
        const int bar = verticalScrollBar()->sizeHint().width();
        const int gap =
            frameShape() != QFrame::NoFrame &&
                    style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this)
                ? std::max(0, style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, this))
                : 0;
        return {full.width() + bar + gap, limit_};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A line appearing or going changes the panel's height: so does ours.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int limit_ = QWIDGETSIZE_MAX;
};

} // namespace

TrayPanelContainer::TrayPanelContainer(AppSceneModel& sceneModel, std::function<void()> quit,
                                       TrayPanelView::QuickSettingsFactory quickSettings, QWidget* parent,
                                       Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , scene_(sceneModel)
    , quit_(std::move(quit))
    , quickSettings_(std::move(quickSettings)) {
    setObjectName(QStringLiteral("TrayPanelContainer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    placeholder_ = new QLabel(startingText(), this);
    placeholder_->setObjectName(QStringLiteral("startingPlaceholder"));
    placeholder_->setMargin(12);
    placeholder_->setFixedWidth(200);
    layout->addWidget(placeholder_);
    connect(&scene_, &AppSceneModel::changed, this, &TrayPanelContainer::follow);
    follow();
}

void TrayPanelContainer::follow() {
    if (panel_ || !scene_.panelReady()) {
        return;
    }
    TrayModel* model = scene_.trayModel();
    QPointer<TaskbarIconReflector> reflector = model->taskbarReflector;
    auto* scroll = new HeightLimitedScroll(this);
    scroll->setLimit(heightLimit_);
    scroll_ = scroll;
    panel_ = new TrayPanelView(
        *model, quit_, quickSettings_,
        [reflector]() { return reflector ? reflector->currentIcon().value<QIcon>() : QIcon(); }, scroll);
    scroll->hold(panel_);
    placeholder_->hide();
    layout()->addWidget(scroll);
    scroll->show();
    panel_->show();
    if (isVisible()) {
        opened();
    }
}

void TrayPanelContainer::setHeightLimit(int limit) {
    heightLimit_ = std::max(limit, 120);
    if (auto* scroll = static_cast<HeightLimitedScroll*>(scroll_.data())) {
        scroll->setLimit(heightLimit_);
    }
    adjustSize();
}

void TrayPanelContainer::opened() {
    if (!panel_) {
        return;
    }
    TrayModel* model = scene_.trayModel();
    model->refresh();
    if (QuickSettingsAvailability* availability = scene_.quickSettingsAvailability()) {
        availability->refresh();
    }
    if (!announcedOpen_) {
        announcedOpen_ = true;
        panel_->panelModel().panelVisibilityChanged(true);
    }
}

void TrayPanelContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    opened();
}

void TrayPanelContainer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (panel_ && announcedOpen_) {
        announcedOpen_ = false;
        panel_->panelModel().panelVisibilityChanged(false);
    }
}

} // namespace wf
