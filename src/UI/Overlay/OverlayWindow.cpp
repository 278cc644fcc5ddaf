/*
 * Puts the pill on the screen as a window that takes neither focus nor clicks. The window decides
 * nothing about content: RecordingOverlay tells it when to resize, move, show and hide, while a
 * child view draws the model and measures notices. The view has no layout and is fitted to the
 * window by hand at construction and on each resize event.
 */
#include "UI/Overlay/OverlayWindow.h"

#include "UI/Overlay/WaveformView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace wf {

OverlayWindow::OverlayWindow(const WaveformModel& model,
                             std::function<std::optional<double>()> lastHelperBootDurationSec)
    // Bypassing the window manager keeps it from wrapping the pill in a frame
    // window of its own, which would catch the clicks the pill lets through.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint) {
    setObjectName(QStringLiteral("RecordingOverlay"));
    setWindowTitle(QStringLiteral("Wortfunk Aufnahme"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Created before the first resize because resizeEvent uses it. As a child it is deleted with
    // the window.
    view_ = new WaveformView(model, std::move(lastHelperBootDurationSec), this);
    resize(180, 48);
    view_->setGeometry(rect());
}

void OverlayWindow::setContentSize(QSize size) {
    // Fixes minimum and maximum as well, so the window keeps this size until the next call.
    setFixedSize(size);
}

void OverlayWindow::moveTo(QPoint topLeft) {
    move(topLeft);
}

std::optional<QRect> OverlayWindow::availableGeometry() const {
    QScreen* screen = nullptr;
    // focusWindow knows this application's windows only; while another application has the focus
    // it is null and the primary screen is used.
    if (QWindow* focus = QGuiApplication::focusWindow()) {
        screen = focus->screen();
    }
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr && !QGuiApplication::screens().isEmpty()) {
        screen = QGuiApplication::screens().first();
    }
    if (screen == nullptr) {
        return std::nullopt;
    }
    return screen->availableGeometry();
}

void OverlayWindow::orderFrontWithoutActivating() {
    show();
    // show() does nothing for a window that is already visible, so raise() is what brings it back
    // to the top.
    raise();
}

void OverlayWindow::orderOut() {
    hide();
}

QSize OverlayWindow::noticeSize(const QString& notice, QSize least) const {
    return view_->noticeSize(notice, least, availableGeometry().value_or(QRect()));
}

void OverlayWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    view_->setGeometry(rect());
}

std::unique_ptr<RecordingOverlay>
OverlayWindow::makeOverlay(std::function<std::optional<double>()> lastHelperBootDurationSec) {
    auto model = std::make_unique<WaveformModel>();
    // The window refers to the model on the heap, so moving the owning pointer into the overlay
    // below leaves that reference valid.
    auto window = std::make_unique<OverlayWindow>(*model, std::move(lastHelperBootDurationSec));
    return std::make_unique<RecordingOverlay>(std::move(model), std::move(window));
}

} // namespace wf
