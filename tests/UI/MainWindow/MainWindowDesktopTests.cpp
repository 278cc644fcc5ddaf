// Runs under scripts/with-desktop: the window manager holds the window to its
// size limits, and the saved frame comes back.
#include "Dictation/ResultFallbackBus.h"
#include "MainWindowParts.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/MainWindow/BannerToastOverlay.h"
#include "UI/MainWindow/MainWindow.h"
#include "support/PainterWarnings.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace wf {
namespace {

QString artifactDir() {
    const QString dir =
        qEnvironmentVariable("WF_UI_ARTIFACTS", QDir::tempPath() + QStringLiteral("/wf-ui-artifacts"));
    QDir().mkpath(dir);
    return dir;
}

void screenshot(const QString& name) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(artifactDir() + QLatin1Char('/') + name +
                                                         QStringLiteral(".png"));
}

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
}

// Where the window manager has put the frame. Asked of the native window: a
// widget's frame geometry is a copy taken at its last move, which can date
// from the moment the manager was still putting its frame around the window.
QRect frameOf(const QWidget& window) {
    return window.windowHandle()->frameGeometry();
}

struct Window : test::MainWindowParts {
    using MainWindowParts::MainWindowParts;
    void showOn(AppSection section) {
        presenter.show(section);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
    }
    // Asks the window manager for a size, as a drag of the edge would.
    QSize resizedBy(int width, int height) {
        xdotool({QStringLiteral("windowsize"), QString::number(window->winId()), QString::number(width),
                 QString::number(height)});
        // The window manager answers with the size it allows; give it time to settle.
        const QSize before = window->size();
        (void)QTest::qWaitFor([&] { return window->size() != before; }, 2000);
        QTest::qWait(300);
        return window->size();
    }
};

TEST(MainWindowOnDesktop, TheWindowStaysWithinItsContentLimits) {
    test::TempDir dir;
    Window w(dir.file(QStringLiteral("defaults.json")));
    w.showOn(AppSection::home);
    // First launch: the reset size, shrunk to the screen's free height.
    const QRect available = w.window->screen()->availableGeometry();
    EXPECT_EQ(w.window->width(), 1180);
    EXPECT_LE(w.window->height(), 720);
    EXPECT_TRUE(available.contains(frameOf(*w.window))) << "nothing of the window off screen";
    screenshot(QStringLiteral("mainwindow-home"));

    EXPECT_EQ(w.resizedBy(700, 400), QSize(880, 560));
    // Maximize fills the screen's free area.
    w.window->showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameOf(*w.window).width() >= available.width(); }, 3000))
        << frameOf(*w.window).width();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameOf(*w.window).height() >= available.height() - 2; }, 3000))
        << frameOf(*w.window).height();
    w.window->showNormal();
    w.presenter.show(AppSection::lexicon);
    w.model.setLexiconSuggestionCount(3);
    QTest::qWait(200);
    screenshot(QStringLiteral("mainwindow-lexicon-min"));
}

TEST(MainWindowOnDesktop, TheFrameComesBackAndOneOutOfBoundsIsReset) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("defaults.json"));
    {
        Window w(path);
        w.showOn(AppSection::settings);
        w.window->setGeometry(QRect(40, 60, 1200, 650));
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.window->size() == QSize(1200, 650); }, 3000));
        w.window->hide(); // saves the frame
        EXPECT_TRUE(w.defaults.stringValue(QStringLiteral("WortfunkMainWindow")));
    }
    {
        Window again(path);
        again.showOn(AppSection::home);
        EXPECT_EQ(again.window->size(), QSize(1200, 650));
        again.window->hide();
    }
    {
        JSONFileUserDefaults defaults(path);
        defaults.setString(QStringLiteral("WortfunkMainWindow"), QStringLiteral("30 40 800 400"));
    }
    {
        Window reset(path);
        reset.showOn(AppSection::home);
        EXPECT_EQ(reset.window->width(), 1180);
        EXPECT_TRUE(reset.window->screen()->availableGeometry().contains(frameOf(*reset.window)));
        screenshot(QStringLiteral("mainwindow-reset"));
        reset.window->hide();
    }
    // A frame saved on a 2560x1440 screen, opened on this 1280x800 one: shrunk
    // and moved so that all of it, title bar included, is on screen.
    {
        JSONFileUserDefaults defaults(path);
        defaults.setString(QStringLiteral("WortfunkMainWindow"), QStringLiteral("900 40 1534 1350"));
    }
    Window oversize(path);
    oversize.showOn(AppSection::settings);
    const QRect available = oversize.window->screen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return available.contains(frameOf(*oversize.window)); }, 3000))
        << frameOf(*oversize.window).x() << "," << frameOf(*oversize.window).y() << " "
        << frameOf(*oversize.window).width() << "x" << frameOf(*oversize.window).height();
    EXPECT_GE(frameOf(*oversize.window).top(), available.top()) << "title bar on screen";
    screenshot(QStringLiteral("mainwindow-oversize-fitted"));
}

// The pixels of the window as the X server holds them: what the user sees,
// not what the widgets would paint into an image of their own.
QImage windowPixels(const QWidget& window) {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels of `area` (window coordinates, device-independent) differ
// clearly between two pictures of the window.
int changedPixels(const QImage& before, const QImage& after, const QRect& area, double ratio) {
    const QRect scaled(QPoint(static_cast<int>(area.left() * ratio), static_cast<int>(area.top() * ratio)),
                       area.size() * ratio);
    int changed = 0;
    for (int y = scaled.top(); y <= scaled.bottom() && y < after.height(); ++y) {
        for (int x = scaled.left(); x <= scaled.right() && x < after.width(); ++x) {
            const QColor a = before.pixelColor(x, y);
            const QColor b = after.pixelColor(x, y);
            const int difference =
                std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            changed += difference > 60 ? 1 : 0;
        }
    }
    return changed;
}

EngineBanner keyringBanner(const QString& message) {
    EngineBanner banner;
    banner.message = message;
    banner.kind = EngineBanner::Kind::error;
    banner.detail = QStringLiteral("Ältere Einträge erscheinen ohne Text.");
    return banner;
}

// The standing banner reaches the screen on every page, at rest and after a
// panel is laid into the window above the pages, with no nested graphics
// effect on the way and no warning of Qt's painter (the program's main fails
// the test on one).
TEST(MainWindowOnDesktop, TheBannerIsPaintedOverEveryPage) {
    test::TempDir dir;
    Window w(dir.file(QStringLiteral("defaults.json")));
    w.showOn(AppSection::home);
    w.window->resize(960, 640);
    QTest::qWait(300);
    const double ratio = w.window->devicePixelRatioF();
    const QString message = QStringLiteral("Schlüsselbund antwortet nicht");
    for (const AppSection section : AppSections::allCases) {
        SCOPED_TRACE(AppSections::rawValue(section).toStdString());
        w.presenter.show(section);
        QTest::qWait(300);
        const QImage before = windowPixels(*w.window);
        w.feedback.setBanner(keyringBanner(message), std::nullopt);
        FallbackToastView* toast = w.window->toast();
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(test::effectsInsideEffects(w.window.get()), QStringList()) << "while it moves";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->bannerToast()->isMoving(); }, 5000));
        EXPECT_EQ(test::effectsInsideEffects(w.window.get()), QStringList()) << "at rest";
        const QRect text(toast->messageLabel()->mapTo(w.window.get(), QPoint()),
                         toast->messageLabel()->size());
        ASSERT_FALSE(text.isEmpty());
        // The text's glyphs: a good share of the label's pixels changed.
        int changed = 0;
        (void)QTest::qWaitFor(
            [&] {
                changed = changedPixels(before, windowPixels(*w.window), text, ratio);
                return changed >= text.height() * 4;
            },
            3000);
        EXPECT_GE(changed, text.height() * 4) << "the banner's text is on the screen";
        if (section == AppSection::home) {
            screenshot(QStringLiteral("mainwindow-banner"));
        }
        w.feedback.dismiss();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->bannerToast()->isMoving(); }, 5000));
    }

    // A panel laid in above the pages while the banner rests never covers
    // it: the banner's text reads as before, where it rests now.
    w.presenter.show(AppSection::history);
    w.feedback.setBanner(keyringBanner(message), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->bannerToast()->isMoving(); }, 5000));
    QTest::qWait(200);
    FallbackToastView* toast = w.window->toast();
    ASSERT_NE(toast, nullptr);
    const auto textFrame = [&] {
        return QRect(toast->messageLabel()->mapTo(w.window.get(), QPoint()), toast->messageLabel()->size());
    };
    const QRect textBefore = textFrame();
    const QImage withBanner = windowPixels(*w.window);
    auto* panel = new QLabel(QStringLiteral("Oberes Feld"));
    panel->setAutoFillBackground(true);
    panel->setMinimumHeight(120);
    w.window->setTopPanel(panel);
    QTest::qWait(400);
    ASSERT_EQ(w.window->toast(), toast);
    const QRect textAfter = textFrame();
    EXPECT_FALSE(QRect(panel->mapTo(w.window.get(), QPoint()), panel->size()).intersects(textAfter))
        << "the panel covers the banner";
    const auto crop = [ratio](const QImage& picture, const QRect& area) {
        return picture.copy(
            QRect(QPoint(static_cast<int>(area.left() * ratio), static_cast<int>(area.top() * ratio)),
                  area.size() * ratio));
    };
    const QImage was = crop(withBanner, textBefore);
    const QImage now = crop(windowPixels(*w.window), textAfter);
    EXPECT_LT(changedPixels(was, now, QRect(QPoint(), was.size()), 1.0), was.width() * was.height() / 10)
        << "the banner's text is still there";
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
