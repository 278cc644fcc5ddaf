// Runs under scripts/with-desktop: a fresh profile opens the first-launch
// sheets while its main window is still being mapped by the window manager,
// and the keyboard, pressed through the X server as a user presses it
// (xdotool), must reach them without a click: Tab moves between their
// controls, Return presses the focused one. Twenty fresh starts in a row, the
// second in a dark palette. The first test only shows the window, as a
// window manager maps it; the second also activates it, as the application
// does at start, and so meets the window manager activating the main window
// after the sheet (see there). With WF_FOCUS_SHOTS set, the first two starts
// leave a picture of each sheet there as it opens, before any key, with the
// focus on its first control (scripts/first-start-screens).
#include "UI/Components/KeyboardFocus.h"
#include "UI/Models/ModelDownloadSheet.h"
#include "UI/Onboarding/FirstLaunchSheetsFixture.h"
#include "UI/Onboarding/OnboardingLayer3ChoiceView.h"
#include "support/SpinUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Slot = MainSheetHost::Slot;
using test::HostFixture;
using test::spinUntil;

constexpr int kStarts = 20;

// One key through the X server to whatever window holds the input focus.
void press(const char* key) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)}),
              0);
}

bool holdsKeyboard(QWidget* sheet) {
    QWidget* focused = QApplication::focusWidget();
    return sheet != nullptr && QApplication::activeWindow() == sheet && focused != nullptr &&
           focused->window() == sheet;
}

void keepPicture(QWidget* sheet, const QString& name) {
    const QString folder = qEnvironmentVariable("WF_FOCUS_SHOTS");
    if (!name.isEmpty() && !folder.isEmpty() && QDir().mkpath(folder)) {
        sheet->grab().save(QDir(folder).filePath(name));
    }
}

// A dark palette as a desktop's dark theme hands it to Qt.
QPalette darkPalette() {
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// The sheet takes the keyboard by itself (`picture`: how it looks then);
// Tab moves the focus to another of its controls; Return presses the
// focused button.
void tabAndReturn(QWidget* sheet, const QString& picture) {
    ASSERT_NE(sheet, nullptr);
    QPointer<QWidget> guard(sheet);
    ASSERT_TRUE(spinUntil([&] { return holdsKeyboard(guard); }, 10s))
        << "the sheet opened without the keyboard; active window: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    QPointer<QWidget> first = QApplication::focusWidget();
    keepPicture(sheet, picture);
    press("Tab");
    ASSERT_TRUE(
        spinUntil([&] { return holdsKeyboard(guard) && QApplication::focusWidget() != first.data(); }, 10s))
        << "Tab did not move the focus within the sheet";
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_NE(button, nullptr) << "Tab reached no button";
    QSignalSpy pressed(button, &QAbstractButton::clicked);
    press("Return");
    ASSERT_TRUE(spinUntil([&] { return pressed.count() == 1; }, 10s)) << "Return did not press the button";
}

TEST(FirstLaunchSheetsOnDesktop, EachSheetTakesTheKeyboardOnEveryFreshStart) {
    const QPalette light = QApplication::palette();
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE(start);
        QApplication::setPalette(start == 1 ? darkPalette() : light);
        const QString shot = start == 0   ? QStringLiteral("-light.png")
                             : start == 1 ? QStringLiteral("-dark.png")
                                          : QString();
        const auto picture = [&shot](const char* sheet) {
            return shot.isEmpty() ? QString() : QString::fromLatin1(sheet) + shot;
        };
        // The window is shown and, at once, the sheets are set up: the
        // first one opens while the window manager still maps the window.
        HostFixture f;
        f.model->setFirstLaunchSheetEngine(LocalSTTEngine::whisperLargeV3);
        ASSERT_EQ(f.host->shownSlot(), Slot::layer3Onboarding);
        auto* choice = qobject_cast<OnboardingLayer3ChoiceView*>(f.host->sheet());
        ASSERT_NE(choice, nullptr);
        tabAndReturn(choice, picture("onboarding"));
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(spinUntil([&] { return f.host->shownSlot() == Slot::firstLaunchDownload; }, 10s))
            << "the choice did not lead to the download sheet";
        auto* download = qobject_cast<ModelDownloadSheet*>(f.host->sheet());
        ASSERT_NE(download, nullptr);
        ASSERT_TRUE(spinUntil([&] { return f.factory.last().starts == 1; }, 10s));
        // Offline: three buttons to move between.
        f.factory.last().report(ModelDownloadState::failed(ModelDownloadError::offline()));
        ASSERT_TRUE(spinUntil([&] { return download->footerButtons().size() == 3; }, 10s));
        tabAndReturn(download, picture("download-offline"));
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Counts the activations a window receives.
class ActivationCount final : public QObject {
public:
    explicit ActivationCount(QWidget& window)
        : QObject(&window) {
        window.installEventFilter(this);
    }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) {
            ++count_;
        }
        return false;
    }

private:
    int count_ = 0;
};

// As the application opens its window at start: the sheets are set up while
// the window is hidden, then it is shown, raised and activated. Qt asks the
// window manager to activate the window only once the window is mapped,
// which is after the sheet over it has opened and taken the keyboard: the
// window manager activates the main window last. The sheet must get the
// keyboard back. Even starts are first starts (the choice, then the
// download), odd ones second starts (the download alone).
TEST(FirstLaunchSheetsOnDesktop, ASheetKeepsTheKeyboardWhenItsWindowIsActivatedAfterIt) {
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE(start);
        const bool second = start % 2 == 1;
        HostFixture f(
            [second](UserDefaults& d) {
                if (second) {
                    d.setBool(QStringLiteral("hasCompletedLayer3Onboarding"), true);
                }
            },
            false);
        f.model->setFirstLaunchSheetEngine(LocalSTTEngine::whisperLargeV3);
        auto* activations = new ActivationCount(f.window);
        f.window.show();
        f.window.raise();
        f.window.activateWindow();
        ASSERT_TRUE(spinUntil([&] { return f.host->sheet() != nullptr; }, 10s)) << "no sheet opened";
        QPointer<QWidget> sheet = f.host->sheet();
        ASSERT_TRUE(spinUntil([&] { return holdsKeyboard(sheet); }, 10s));
        // The main window's late activation, as the window manager gives it
        // once it has mapped the window: the X input focus on its window.
        const int before = activations->count();
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                     QString::number(f.window.winId())}),
                  0);
        ASSERT_TRUE(spinUntil([&] { return activations->count() > before; }, 10s))
            << "the main window was never activated";
        if (!second) {
            auto* choice = qobject_cast<OnboardingLayer3ChoiceView*>(f.host->sheet());
            ASSERT_NE(choice, nullptr);
            tabAndReturn(choice, QString());
            if (testing::Test::HasFatalFailure()) {
                return;
            }
            ASSERT_TRUE(spinUntil([&] { return f.host->shownSlot() == Slot::firstLaunchDownload; }, 10s))
                << "the choice did not lead to the download sheet";
        }
        auto* download = qobject_cast<ModelDownloadSheet*>(f.host->sheet());
        ASSERT_NE(download, nullptr);
        ASSERT_TRUE(spinUntil([&] { return f.factory.last().starts == 1; }, 10s));
        f.factory.last().report(ModelDownloadState::failed(ModelDownloadError::offline()));
        ASSERT_TRUE(spinUntil([&] { return download->footerButtons().size() == 3; }, 10s));
        tabAndReturn(download, QString());
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // As the main window does when it is made, before any sheet.
    wf::installInputGuards(&app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
