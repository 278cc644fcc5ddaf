// The about window's texts, and its window offscreen.
#include "UI/About/AboutWindow.h"

#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(AboutModel, VersionLineFromShortVersionAndBuild) {
    struct Case {
        std::optional<QString> shortVersion;
        std::optional<QString> build;
        const char* line;
    };
    // The build is left out when it is absent, empty or equal to the short version, so 1.2 with
    // build 1.2 gives "Version 1.2". A missing short version becomes 0.0.0, and a build is still
    // appended to it.
    const Case cases[] = {
        {QStringLiteral("1.2"), QStringLiteral("57"), "Version 1.2 (57)"},
        {QStringLiteral("1.2"), QStringLiteral("1.2"), "Version 1.2"},
        {QStringLiteral("1.2"), QString(), "Version 1.2"},
        {QStringLiteral("1.2"), std::nullopt, "Version 1.2"},
        {std::nullopt, std::nullopt, "Version 0.0.0"},
        {std::nullopt, QStringLiteral("57"), "Version 0.0.0 (57)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AboutModel::makeVersionLine(c.shortVersion, c.build), QString::fromUtf8(c.line));
    }
}

TEST(AboutModel, MissingFactsTakeTheDefaults) {
    const AboutModel model = AboutModel::make({});
    EXPECT_EQ(model.appName, QStringLiteral("Wortfunk"));
    EXPECT_EQ(model.versionLine, QStringLiteral("Version 0.0.0"));
    EXPECT_FALSE(model.copyright.isEmpty());
    AboutModel::BuildInfo info;
    info.name = QStringLiteral("Wortfunk Nightly");
    info.copyright = QStringLiteral("© Talvik");
    EXPECT_EQ(AboutModel::make(info).appName, QStringLiteral("Wortfunk Nightly"));
    EXPECT_EQ(AboutModel::make(info).copyright, QStringLiteral("© Talvik"));
}

TEST(AboutModel, CreditsNameTheModelsAndTheAttributedData) {
    const auto& credits = AboutModel::credits();
    // Entries are checked by position, so adding, removing or reordering credits means adjusting
    // this count and the indices below.
    ASSERT_EQ(credits.size(), 10u);
    EXPECT_EQ(credits[0],
              (AboutModel::Component{QStringLiteral("whisper.cpp (ggml-org)"), QStringLiteral("MIT")}));
    EXPECT_EQ(credits[6].license, QStringLiteral("CC-BY-4.0"));
    EXPECT_TRUE(credits[5].name.startsWith(QStringLiteral("Silero VAD")));
    EXPECT_EQ(credits[8].license, QStringLiteral("ODbL-1.0"));
    for (const auto& component : credits) {
        // A space fails the test, which keeps the field to one short identifier such as MIT or
        // ODbL-1.0 and not a phrase.
        EXPECT_FALSE(component.license.contains(QLatin1Char(' '))) << component.name.toStdString();
    }
}

TEST(AboutWindow, TheItemTwiceShowsOneFixedWindow) {
    AboutModel::BuildInfo info;
    info.shortVersion = QStringLiteral("1.2");
    info.build = QStringLiteral("57");
    AboutWindowController controller(AboutModel::make(info));
    // The controller creates its window on the first request to show it, not when it is
    // constructed.
    EXPECT_EQ(controller.window(), nullptr);
    controller.showAboutWindow();
    AboutWindow* first = controller.window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Über Wortfunk"));
    EXPECT_EQ(first->versionLabel()->text(), QStringLiteral("Version 1.2 (57)"));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(first->minimumSize(), QSize(460, 520));
    EXPECT_EQ(first->maximumSize(), QSize(460, 520));
    EXPECT_FALSE(first->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    first->close();
    QApplication::processEvents();
    EXPECT_FALSE(first->isVisible());
    controller.showAboutWindow();
    // Closing only hides the window: the same object is shown again, so a pointer obtained earlier
    // still refers to it.
    EXPECT_EQ(controller.window(), first);
    EXPECT_TRUE(first->isVisible());
    // Counting the application's top-level windows would also find a second one that the
    // controller does not report.
    int aboutWindows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        aboutWindows += qobject_cast<AboutWindow*>(widget) ? 1 : 0;
    }
    EXPECT_EQ(aboutWindows, 1);

    // The credits scroll inside the fixed height.
    auto* scroll = first->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->widget()->sizeHint().height(), 0);
    EXPECT_TRUE(test::tabAndNameProblems(first).isEmpty())
        << test::tabAndNameProblems(first).join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace wf

// Widgets need a QApplication before they are created, so it is set up ahead of the tests and
// lives until they have finished.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
