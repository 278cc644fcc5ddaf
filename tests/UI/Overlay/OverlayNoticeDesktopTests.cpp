// The recording pill's window on a private X display, driven as dictations
// whose paste could not put the clipboard back drive it: the pill records,
// waits at the paste, goes; the paste's clipboard notice comes before or
// after the pill goes; the next dictation starts while the notice is still
// up. Every notice is on screen, painted and whole, for its time, looked at
// in frames 0.7 s apart. Run at the normal font and at 1.5 times its size
// (WF_FONT_SCALE).
#include "Injection/TextInjector.h"
#include "UI/Overlay/OverlayWindow.h"
#include "UI/Overlay/RecordingOverlay.h"
#include "UI/Overlay/WaveformView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;

double fontScale() {
    bool ok = false;
    const double scale = qEnvironmentVariable("WF_FONT_SCALE").toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

// A window manager can take a while to map a window on a busy machine.
constexpr int kDesktopWaitMs = 30000;

QImage grabScreen(const QRect& place) {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(place);
}

// How many pixels of `now` differ from `empty`.
qsizetype differing(const QImage& empty, const QImage& now) {
    qsizetype count = 0;
    for (int y = 0; y < std::min(empty.height(), now.height()); ++y) {
        for (int x = 0; x < std::min(empty.width(), now.width()); ++x) {
            count += empty.pixel(x, y) != now.pixel(x, y) ? 1 : 0;
        }
    }
    return count;
}

TEST(OverlayNoticeOnDesktop, EveryClipboardNoticeOfASkippedRestoreIsOnScreenForItsTime) {
    // The root shows it for 8 s; shorter here, so that twenty dictations
    // follow each other while a notice is still up, as a user dictating on
    // and on meets them.
    constexpr auto kNoticeTime = 2000ms;
    constexpr int kFrameMs = 700;
    const QString notice = TextInjector::unreadClipboardNotice();

    // The user's window beneath, light as a text editor's page.
    QWidget beneath;
    beneath.setWindowTitle(QStringLiteral("Ziel"));
    QPalette light = beneath.palette();
    light.setColor(QPalette::Window, Qt::white);
    beneath.setPalette(light);
    beneath.setAutoFillBackground(true);
    beneath.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 40, -20, -10));
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath, kDesktopWaitMs));

    auto overlay = OverlayWindow::makeOverlay();
    auto& window = static_cast<OverlayWindow&>(overlay->panel());
    const QSize noticeSize = window.noticeSize(notice, QSize(300, 48));
    const QRect place(OverlayLayout::origin(QGuiApplication::primaryScreen()->availableGeometry(), noticeSize,
                                            WaveformPosition::bottom),
                      noticeSize);
    QImage empty;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            empty = grabScreen(place);
            return grabScreen(place) == empty;
        },
        kDesktopWaitMs));
    const auto onScreen = [&] {
        const QLabel* label = window.view()->noticeLabel();
        return window.isVisible() && overlay->model().notice() == notice && label->isVisible() &&
               label->text() == notice && label->heightForWidth(label->width()) <= label->height() &&
               differing(empty, grabScreen(place)) > place.width() * place.height() / 2;
    };

    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE(::testing::Message() << "dictation " << run);
        const bool noticeBeforeHide = run % 2 == 1;
        overlay->show(QStringLiteral("Mikrofon"), false);
        overlay->push(0.3f);
        QTest::qWait(150);
        overlay->setWaiting(PillWaitMode::injecting());
        QTest::qWait(150);
        // The paste decided its notice: the root hands it to the pill so.
        if (noticeBeforeHide) {
            overlay->showPassingNotice(notice, kNoticeTime);
            overlay->hide();
        } else {
            overlay->hide();
            overlay->showPassingNotice(notice, kNoticeTime);
        }
        QElapsedTimer shown;
        shown.start();
        ASSERT_TRUE(QTest::qWaitFor(onScreen, kDesktopWaitMs)) << "the notice never came on screen";
        for (int frame = 1; frame <= 2; ++frame) {
            QTest::qWait(kFrameMs);
            const bool painted = onScreen();
            // A loaded machine may let a frame come after the notice's time:
            // only a frame within it is judged.
            if (shown.elapsed() < std::chrono::milliseconds(kNoticeTime).count() - 150) {
                EXPECT_TRUE(painted) << "frame " << frame << ", " << shown.elapsed() << " ms after it came";
            }
        }
    }
    // The last one goes after its time, and the screen is as before.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kDesktopWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return grabScreen(place) == empty; }, kDesktopWaitMs));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * wf::fontScale());
    QApplication::setFont(font);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
