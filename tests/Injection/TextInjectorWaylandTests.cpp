// Under scripts/with-wayland with Qt's native Wayland plugin (a user's choice):
// the compositor takes no clipboard write from a window without the focus, so
// a paste from there writes nothing, posts no shortcut (it would paste the
// clipboard's old contents) and reports the refusal as what it is.
#include "Injection/TextInjector.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace wf;
using wf::test::spinUntil;

namespace {

class CountingKeystroke final : public PasteKeystroke {
public:
    QString backendName() const override { return QStringLiteral("counting"); }
    bool post(PasteShortcut) override {
        ++posts;
        return true;
    }
    int posts = 0;
};

TEST(TextInjectorWaylandTest, AnUnfocusedNativeWindowWritesNothingAndReportsTheRefusal) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland")) << "run under scripts/with-wayland";
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    test::LogCapture log;
    auto keystroke = std::make_shared<CountingKeystroke>();
    TextInjector injector(QGuiApplication::clipboard(), keystroke);
    std::optional<TextInjecting::Outcome> outcome;
    bool pasted = false;
    injector.inject(
        QStringLiteral("Hallo Welt "), 250, false, QStringLiteral("gedit"), [&](auto) { pasted = true; },
        [&](TextInjecting::Outcome how) { outcome = how; });
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));

    EXPECT_EQ(outcome, TextInjecting::Outcome::clipboardRefused);
    EXPECT_FALSE(pasted);
    EXPECT_EQ(keystroke->posts, 0);
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    bool logged = false;
    for (const auto& line : log.lines()) {
        logged = logged ||
                 line.message.contains(QStringLiteral("paste skipped: the compositor takes no clipboard"));
    }
    EXPECT_TRUE(logged);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
