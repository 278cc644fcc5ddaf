// Under scripts/with-desktop: the whole settings page with its speech-engine
// and language-model sections, walked with Tab as a keyboard user does. Every
// card and its buttons must be reached in the order the page shows them, and
// Space chooses a card or presses a button.
#include "Bootstrap/SettingsPageAssembly.h"
#include "Models/ModelInventoryStore.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Settings/Layer3SectionTestSupport.h"
#include "UI/Settings/SettingsPageModel.h"
#include "UI/Settings/SettingsPageView.h"
#include "UI/Settings/SettingsScrollTarget.h"
#include "UI/Settings/SpeechEngineSection.h"
#include "support/AccessibilityWalk.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::Choice;
// Positions in the page's section list. speech() and layer3() cast what stands there, so a changed
// page order makes them return null.
constexpr int kSpeechSection = 5;
constexpr int kLayer3Section = 6;

// Member order matters: the page is destroyed first, then the model, and only then the live state,
// inventory and fixture whose addresses were handed to them. The inventory's path is also built
// from f, so f has to come first.
struct FullPage {
    test::Fixture f;
    ModelInventoryStore inventory{QDir(f.root.path()).filePath(QStringLiteral("models-inventory.json"))};
    HotkeyLiveState live;
    SettingsScrollTarget target;
    std::unique_ptr<SettingsPageModel> model;
    std::unique_ptr<SettingsPageView> page;

    FullPage() {
        // Marks one speech model as verified before the page is built, so that its card has the
        // folder button that the Space test presses.
        inventory.updateEntry(LocalSTTEngine::parakeetTdtV3,
                              [](ModelInventoryEntry& entry) { entry.verified = true; });
        f.writeFile(QStringLiteral("qwen3-4b"), QStringLiteral("model.gguf"), 64);
        // Must follow the write above: the refresh can only find a model file that is already in
        // place. The other language model gets no file here.
        f.qwen->refreshInstalledState();
        SettingsPageAssembly::Inputs context;
        context.settings = f.settings.settings.get();
        context.hotkeyLiveState = &live;
        context.keychain = f.keychain;
        context.modelInventory = &inventory;
        // Choosing an engine in these tests changes the stored setting, while this empty function
        // keeps any real engine from being swapped.
        context.downloads.engineSwapper = [](LocalSTTEngine) {};
        context.downloads.qwen = f.qwen.get();
        context.downloads.gemma4 = f.gemma.get();
        context.places.autostartFolder = f.settings.dir.file(QStringLiteral("autostart"));
        context.places.logFolder = f.settings.dir.file(QStringLiteral("logs"));
        context.places.modelsDir = f.models;
        context.places.reveal = f.reveal;
        model = SettingsPageAssembly::buildModel(context, &target, {});
        page = std::make_unique<SettingsPageView>(*model);
        page->resize(900, 800);
        page->show();
    }
    SpeechEngineSection* speech() const {
        return qobject_cast<SpeechEngineSection*>(page->sectionContent(kSpeechSection));
    }
    Layer3Section* layer3() const {
        return qobject_cast<Layer3Section*>(page->sectionContent(kLayer3Section));
    }
    // The section a widget sits in; -1 outside every section.
    int sectionOf(const QWidget* widget) const {
        // Relies on sectionContent returning null past the last section. A widget doesn't count as
        // its own ancestor, so a section's content widget itself gives -1, as does anything beside
        // the contents.
        for (int index = 0; page->sectionContent(index) != nullptr; ++index) {
            if (page->sectionContent(index)->isAncestorOf(widget)) {
                return index;
            }
        }
        return -1;
    }
    // Presses Tab from `from` until the focus comes back round.
    std::vector<QWidget*> tabRound(QWidget* from) const {
        std::vector<QWidget*> order;
        from->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        // With controls A, B and C, started from A, the steps collect A, B and C and stop when A
        // has the focus again. The limit of 400 ends a round that gets caught in a loop without
        // the start widget.
        for (int step = 0; step < 400; ++step) {
            QWidget* focused = QApplication::focusWidget();
            // The step > 0 part lets the start widget itself be collected once. A lost focus also
            // ends the round, and what was reached so far is returned.
            if (focused == nullptr || (step > 0 && focused == from)) {
                break;
            }
            order.push_back(focused);
            QTest::keyClick(focused, Qt::Key_Tab);
            QApplication::processEvents();
        }
        return order;
    }
};

// Fails when the widget doesn't take the focus, as a disabled one would. The ASSERT leaves only
// this helper, so the caller goes on to its own checks.
void press(QWidget* widget, Qt::Key key = Qt::Key_Space) {
    widget->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(widget->hasFocus());
    QTest::keyClick(widget, key);
    QApplication::processEvents();
}

TEST(SettingsKeyboardDesktop, EveryEngineAndModelCardIsReachedInPageOrder) {
    FullPage p;
    // focusWidget() is null while no window of the program is active, and tabRound would then come
    // back empty.
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.page.get(), 5000));
    ASSERT_NE(p.speech(), nullptr);
    ASSERT_NE(p.layer3(), nullptr);
    // The models' state arrives after the page is built: the cards are built anew.
    p.inventory.updateEntry(LocalSTTEngine::whisperLargeV3,
                            [](ModelInventoryEntry& entry) { entry.verified = false; });
    // Lets the rebuild finish before anything looks at the cards. Card pointers are fetched only
    // after this point, since earlier ones might belong to cards that are gone.
    QApplication::processEvents();

    // The problems are joined into one text and compared with an empty one, so a failure prints
    // the whole list at once.
    EXPECT_EQ(test::tabAndNameProblems(p.page.get(), test::ReadingOrder::checked)
                  .join(QLatin1Char('\n'))
                  .toStdString(),
              "");

    // One round of Tab from the first control: the sections follow each other
    // as they stand on the page, and every card and card button is in it.
    const std::vector<QWidget*> order = p.tabRound(p.page->sectionContent(0)->findChild<QPushButton*>());
    // The highest section reached so far. Sections 0, 0, 2, 1 fail at the 1, while going from 0 to
    // 2 passes. A Tab stop outside the sections gives -1 and fails as well.
    int section = 0;
    QWidget* previous = nullptr;
    for (QWidget* widget : order) {
        const int next = p.sectionOf(widget);
        // Inside a section Tab goes down the page, never back up.
        if (previous != nullptr && next == p.sectionOf(previous) && next >= 0) {
            // Positions are measured after the round is over, so both widgets are seen at the same
            // scroll position even though Tab may have scrolled the page.
            const int top = widget->mapTo(p.page.get(), QPoint()).y();
            const int before = previous->mapTo(p.page.get(), QPoint()).y();
            // The 8 pixels allow for controls of different height in one row: after a top edge of
            // 120, one at 112 still passes and one at 111 fails.
            EXPECT_GE(top, before - 8) << "Tab goes up from " << test::announcedName(previous).toStdString()
                                       << " to " << test::announcedName(widget).toStdString();
        }
        previous = widget;
        EXPECT_GE(next, section) << "Tab goes back from section " << section << " to " << next << " at "
                                 << test::announcedName(widget).toStdString();
        section = std::max(section, next);
    }
    // Compares widget addresses, so the very card on the page must have had the focus. Null counts
    // as not reached.
    const auto reached = [&order](QWidget* widget) {
        return widget != nullptr && std::find(order.begin(), order.end(), widget) != order.end();
    };
    for (Choice choice : {Choice::automatic, Choice::llamaCppDefault, Choice::llamaCppHighQuality,
                          Choice::remote, Choice::off}) {
        ASSERT_NE(p.layer3()->row(choice), nullptr);
        EXPECT_TRUE(reached(p.layer3()->row(choice)->choiceArea())) << rawValue(choice).toStdString();
    }
    for (auto engine : {SpeechEngineSection::Choice::parakeet, SpeechEngineSection::Choice::whisper,
                        SpeechEngineSection::Choice::remote}) {
        ASSERT_NE(p.speech()->row(engine), nullptr);
        EXPECT_TRUE(reached(p.speech()->row(engine)->choiceArea()));
    }
    // Buttons are looked up on the page instead of listed by name, so a newly added one is checked
    // too. Hidden ones are left out because Tab can't land on them.
    for (QToolButton* button : p.speech()->findChildren<QToolButton*>()) {
        if (button->isVisible()) {
            EXPECT_TRUE(reached(button)) << button->objectName().toStdString();
        }
    }
    for (QToolButton* button : p.layer3()->findChildren<QToolButton*>()) {
        if (button->isVisible()) {
            EXPECT_TRUE(reached(button)) << test::announcedName(button).toStdString();
        }
    }
}

TEST(SettingsKeyboardDesktop, SpaceChoosesACardAndPressesItsButtons) {
    FullPage p;
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.page.get(), 5000));

    // Speech engines: a card chosen with Space, Return on another.
    press(p.speech()->row(SpeechEngineSection::Choice::whisper)->choiceArea());
    // Read right after the key press without waiting: choosing a card has to write the setting at
    // once.
    EXPECT_EQ(p.f.settings.settings->stt().backend.localEngine, LocalSTTEngine::whisperLargeV3);
    press(p.speech()->row(SpeechEngineSection::Choice::parakeet)->choiceArea(), Qt::Key_Return);
    EXPECT_EQ(p.f.settings.settings->stt().backend.localEngine, LocalSTTEngine::parakeetTdtV3);
    // The folder button reveals the installed model.
    press(p.speech()->actionIcon(LocalSTTEngine::parakeetTdtV3, QStringLiteral("folder")));
    // The fixture's reveal object only notes the path, so one entry means one press led to one
    // request and no file manager opened.
    EXPECT_EQ(p.f.reveal->paths.size(), 1);

    // Language models: a card chosen with Space, its ⓘ opens the help.
    Layer3Section* layer3 = p.layer3();
    press(layer3->row(Choice::llamaCppDefault)->choiceArea());
    EXPECT_EQ(p.f.settings.settings->layer3().smoothingBackendChoice, Choice::llamaCppDefault);
    // The help belongs to a different card than the chosen one, so it has to open without its card
    // being chosen first.
    QToolButton* info = layer3->infoButton(Choice::llamaCppHighQuality);
    ASSERT_NE(info, nullptr);
    press(info);
    EXPECT_NE(layer3->openPopup(), nullptr);
    // The check above is an EXPECT and doesn't stop the test, hence the second look for null. The
    // popup is closed so that it isn't in the way of the presses that follow.
    if (layer3->openPopup() != nullptr) {
        layer3->openPopup()->close();
    }

    // Every other card button (download, delete, folder) answers Space; its
    // work is not started here.
    int pressed = 0;
    for (QWidget* section : {static_cast<QWidget*>(p.speech()), static_cast<QWidget*>(layer3)}) {
        for (QToolButton* button : section->findChildren<QToolButton*>()) {
            // Disabled buttons can't take the focus and would fail in press(). The "action:"
            // prefix of the object name picks the card actions and leaves out other tool buttons
            // such as the help.
            if (!button->isVisible() || !button->isEnabled() ||
                !button->objectName().startsWith(QStringLiteral("action:"))) {
                continue;
            }
            // Cuts every receiver off from clicked, so no download or deletion starts. The spy
            // must be made afterwards, because this call would disconnect it too.
            QObject::disconnect(button, &QToolButton::clicked, nullptr, nullptr);
            QSignalSpy clicked(button, &QToolButton::clicked);
            press(button);
            EXPECT_EQ(clicked.count(), 1) << button->objectName().toStdString();
            ++pressed;
        }
    }
    // Guards against a loop that finds nothing: without a minimum the test would pass with no
    // button pressed.
    EXPECT_GE(pressed, 4);
}

// Moves the real pointer and clicks through the X server, so the wheel takes the same way as a
// user's. It blocks until the tool ends and ignores its exit code; if the tool can't run, the page
// doesn't scroll and the first wheel check fails.
void xdotool(const QStringList& arguments) {
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

TEST(SettingsKeyboardDesktop, TheWheelOverAnUnfocusedComboBoxScrollsThePage) {
    FullPage p;
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.page.get(), 5000));
    auto* combo = p.page->sectionContent(2)->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    p.page->scrollArea()->ensureWidgetVisible(combo, 0, 200);
    QApplication::processEvents();
    QScrollBar* bar = p.page->scrollArea()->verticalScrollBar();
    // The combo box's place on the screen is worked out anew on each call, because the first call
    // scrolls the page. X button 5 is one wheel step down.
    const auto wheelDownOver = [&] {
        const QPoint at = combo->mapToGlobal(combo->rect().center());
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        const int before = bar->value();
        xdotool({QStringLiteral("click"), QStringLiteral("5")});
        // The result is ignored on purpose: no movement within 1500 ms is a valid outcome and
        // gives a difference of 0, which the second use expects.
        test::spinUntil([&] { return bar->value() != before; }, std::chrono::milliseconds(1500));
        return bar->value() - before;
    };

    EXPECT_GT(wheelDownOver(), 0);
    EXPECT_FALSE(combo->hasFocus());
    // StrongFocus takes the focus by Tab and click but not by wheel; with WheelFocus, scrolling
    // past would put the focus in the box.
    EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus);

    // With the focus the combo box keeps the wheel for itself.
    combo->setFocus(Qt::TabFocusReason);
    // The first wheel step moved the page, so the box is brought back into view before the pointer
    // goes to it again.
    p.page->scrollArea()->ensureWidgetVisible(combo, 0, 200);
    QApplication::processEvents();
    EXPECT_EQ(wheelDownOver(), 0);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
