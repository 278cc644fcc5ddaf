// The quick settings block offscreen: engine menus opened by mouse and keys,
// the mode and tone groups, the quick add, the tray panel's slot and the
// Tab-and-name check.
#include "UI/Components/ColorContrast.h"
#include "UI/Menu/AppSceneModel.h"
#include "UI/Menu/QuickSettingsTestSupport.h"
#include "UI/Menu/QuickSettingsView.h"
#include "UI/Menu/TrayPanelContainer.h"
#include "support/AccessibilityWalk.h"
#include "support/DarkPalette.h"
#include "support/DrawnContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace wf {
namespace {

// Members are destroyed last to first, and the base after them: the view with its model goes
// before the facts, and both go before the stores and flags they read.
struct ViewFixture : test::QuickSettingsFixture {
    std::unique_ptr<QuickSettingsAvailability> facts;
    std::unique_ptr<QuickSettingsView> view;

    QuickSettingsView& make(bool withFacts = true) {
        if (withFacts) {
            facts = availability();
        }
        view = std::make_unique<QuickSettingsView>(model());
        // Without facts the pointer is null, and the model offers only what needs none. The view
        // already exists at this point, so it has to take up facts that arrive after it was built.
        view->model().setAvailability(facts.get());
        view->show();
        return *view;
    }
};

// A copy of what a user can tell about a menu entry. The default comparison covers all three
// fields, and the output operator below makes a failed comparison readable.
struct MenuItem {
    QString text;
    bool enabled;
    bool checked;
    bool operator==(const MenuItem&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MenuItem& item) {
    return out << item.text.toStdString() << (item.enabled ? "" : " [disabled]")
               << (item.checked ? " [x]" : "");
}

std::vector<MenuItem> items(QMenu* menu) {
    std::vector<MenuItem> out;
    for (QAction* action : menu->actions()) {
        out.push_back({action->text(), action->isEnabled(), action->isChecked()});
    }
    return out;
}

// Compares the whole text, so "Qwen3-4B" does not match "Qwen3-4B — nicht geladen". A null result
// can thus mean that the entry is there but not ready.
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Returns a list and not a single text, so that a group with no checked button or with two of them
// fails the comparison.
QStringList checkedTexts(QButtonGroup* group) {
    QStringList out;
    for (QAbstractButton* button : group->buttons()) {
        if (button->isChecked()) {
            out << button->text();
        }
    }
    return out;
}

TEST(QuickSettingsView, EngineMenusListEveryChoiceWithReadinessAndTheCheckmark) {
    ViewFixture f;
    f.qwenInstalled = true;
    f.verify(LocalSTTEngine::parakeetTdtV3);
    QuickSettingsView& view = f.make();
    EXPECT_EQ(view.width(), 340);
    EXPECT_EQ(view.llmButton()->currentText(), "Auto (Qwen3-4B)"); // stored "auto"

    view.llmButton()->click();
    ASSERT_TRUE(view.llmMenu()->isVisible());
    // Auto is ready because Qwen is installed, and it carries the mark as the stored choice. Gemma
    // has enough memory with the fixture's default but is not installed.
    EXPECT_EQ(items(view.llmMenu()), (std::vector<MenuItem>{{"Auto (Qwen3-4B)", true, true},
                                                            {"Qwen3-4B", true, false},
                                                            {"Gemma 4 26B-A4B — nicht geladen", false, false},
                                                            {"Externe API — nicht geladen", false, false},
                                                            {"Aus", true, false}}));
    // Triggering the action from code runs the choice but does not close the popup, hence the
    // hide() further down.
    actionNamed(view.llmMenu(), "Aus")->trigger();
    EXPECT_EQ(f.app().layer3().smoothingBackendChoice, SmoothingBackendChoice::off);
    EXPECT_EQ(view.llmButton()->currentText(), "Aus");
    view.llmMenu()->hide();

    // A current engine that is not ready: plain on the button, marked and
    // unchecked in the menu.
    f.setStt(STTEngineMode::local, LocalSTTEngine::whisperLargeV3);
    // The engine was changed in the settings, past the view, so the button has to follow the
    // store. It shows the plain name without the suffix used in the menu.
    EXPECT_EQ(view.sttButton()->currentText(), "Whisper Large v3");
    EXPECT_EQ(view.sttButton()->accessibleName(), "STT-Engine: Whisper Large v3");
    view.sttButton()->click();
    EXPECT_EQ(items(view.sttMenu()),
              (std::vector<MenuItem>{{"Parakeet TDT v3", true, false},
                                     {"Whisper Large v3 — nicht geladen", false, false},
                                     {"System-Spracherkennung — nicht geladen", false, false},
                                     {"Externe API — nicht geladen", false, false}}));
    view.sttMenu()->hide();
}

TEST(QuickSettingsView, SpaceAndReturnOpenTheMenuAndTheKeysChooseAnItem) {
    ViewFixture f;
    f.gemma4Installed = true;
    QuickSettingsView& view = f.make();
    // A widget gets the keyboard focus only while its window is the active one.
    QApplication::setActiveWindow(&view);
    // Escape closes the menu at the end of each round, so the second key starts from a closed menu
    // as the first did.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        view.llmButton()->setFocus();
        QTest::keyClick(view.llmButton(), key);
        ASSERT_TRUE(view.llmMenu()->isVisible()) << key;
        QTest::keyClick(view.llmMenu(), Qt::Key_Escape);
        EXPECT_FALSE(view.llmMenu()->isVisible());
    }
    // Down skips the disabled items: the first ready one is Gemma.
    QTest::keyClick(view.llmButton(), Qt::Key_Return);
    ASSERT_TRUE(view.llmMenu()->isVisible());
    // Auto and Qwen stand before Gemma and are both disabled, as Qwen is not installed. One press
    // therefore passes over two entries.
    QTest::keyClick(view.llmMenu(), Qt::Key_Down);
    QTest::keyClick(view.llmMenu(), Qt::Key_Return);
    EXPECT_FALSE(view.llmMenu()->isVisible());
    EXPECT_EQ(f.app().layer3().smoothingBackendChoice, SmoothingBackendChoice::llamaCppHighQuality);
}

TEST(QuickSettingsView, WithoutFactsTheMenusOfferOnlyOff) {
    ViewFixture f;
    QuickSettingsView& view = f.make(false);
    view.llmButton()->click();
    int enabled = 0;
    for (QAction* action : view.llmMenu()->actions()) {
        enabled += action->isEnabled() ? 1 : 0;
        action->trigger(); // a disabled item's action does nothing
    }
    // Every action was triggered, but only "Aus" is enabled. The stored "off" checked next can
    // come from that entry alone.
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(f.app().layer3().smoothingBackendChoice, SmoothingBackendChoice::off);
    view.llmMenu()->hide();
    view.sttButton()->click();
    // The speech menu has no entry for "off", so without facts nothing in it can be chosen.
    for (QAction* action : view.sttMenu()->actions()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    view.sttMenu()->hide();
}

TEST(QuickSettingsView, ModeAndToneGroupsWriteAndTheToneLocksWithItsReason) {
    ViewFixture f;
    QuickSettingsView& view = f.make();
    EXPECT_EQ(checkedTexts(view.hotkeyModeGroup()), QStringList{"Halten (Push-to-Talk)"});
    // The ids of the group follow the order on screen: 0 is hold and 1 is toggle. In the tone
    // group below, id 2 is the casual style.
    view.hotkeyModeGroup()->button(1)->click();
    EXPECT_EQ(f.app().hotkey().mode, HotkeyMode::toggle);
    // Tab stops at the checked button; the arrow keys move the choice.
    EXPECT_EQ(view.hotkeyModeGroup()->button(0)->focusPolicy() & Qt::TabFocus, 0);
    QApplication::setActiveWindow(&view);
    view.hotkeyModeGroup()->button(1)->setFocus();
    // One press of the left arrow moves from toggle to hold and stores the new mode at once; no
    // further key is needed to confirm.
    QTest::keyClick(view.hotkeyModeGroup()->button(1), Qt::Key_Left);
    EXPECT_EQ(f.app().hotkey().mode, HotkeyMode::hold);

    EXPECT_EQ(checkedTexts(view.toneGroup()), QStringList{"Original"});
    view.toneGroup()->button(2)->click();
    EXPECT_EQ(f.app().layer3().toneStyle, ToneStyle::casual);
    EXPECT_FALSE(view.toneReason()->isVisibleTo(&view));

    // Declared after the fixture, the channel is destroyed before the view. That is why the test
    // takes it away from the model again in its last line.
    SmoothingHealthChannel channel;
    channel.setHealth(SmoothingHealth::off());
    view.model().setSmoothingHealth(&channel, nullptr);
    for (QAbstractButton* button : view.toneGroup()->buttons()) {
        EXPECT_FALSE(button->isEnabled());
    }
    ASSERT_TRUE(view.toneReason()->isVisibleTo(&view));
    EXPECT_EQ(view.toneReason()->text(), QString::fromUtf8("Glättung ist aus — Tonalität wirkungslos."));
    // Remembered only to be compared with the usable state. The test asks that the two header
    // colours differ, not for a particular colour.
    const QColor locked = view.toneHeader()->palette().color(QPalette::WindowText);

    channel.setHealth(SmoothingHealth::probing());
    EXPECT_TRUE(view.toneGroup()->button(0)->isEnabled());
    EXPECT_FALSE(view.toneReason()->isVisibleTo(&view));
    EXPECT_NE(view.toneHeader()->palette().color(QPalette::WindowText), locked);
    view.model().setSmoothingHealth(nullptr, nullptr);
}

// The colour most of a button's top rows show, below its frame and above its
// label: the fill a user sees.
QColor drawnFill(QAbstractButton* button) {
    const QImage image = button->grab().toImage();
    std::map<QRgb, int> seen;
    // The grabbed image is measured in device pixels. At a ratio of 2 the logical rows 3 and 4
    // become the image rows 6 to 9, and the 6 pixels left out on either side become 12.
    const double ratio = image.devicePixelRatio();
    for (int y = static_cast<int>(3 * ratio); y < static_cast<int>(5 * ratio); ++y) {
        for (int x = static_cast<int>(6 * ratio); x < image.width() - static_cast<int>(6 * ratio); ++x) {
            ++seen[image.pixel(x, y)];
        }
    }
    // The most frequent colour is taken and not an average, so a few blended pixels from the frame
    // or a letter cannot shift the result.
    const auto most = std::max_element(seen.begin(), seen.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // A button no more than 12 logical pixels wide leaves no column to sample, and the result is
    // then an invalid colour.
    return most == seen.end() ? QColor() : QColor::fromRgb(most->first);
}

// The checked segment of both groups stands at least 3:1 against the others,
// and its label at least 4.5:1 against its fill, as drawn, in a light and a dark palette (one whose highlight
// is nearly the button's grey), while the group can be used and while it is locked, also after a live switch
// of the desktop's palette.
TEST(QuickSettingsView, TheCheckedSegmentStandsOutInLightAndDarkPalettes) {
    const QPalette original = QApplication::palette();
    const QPalette light = QApplication::style()->standardPalette();
    ViewFixture f;
    QuickSettingsView& view = f.make();
    SmoothingHealthChannel channel;
    for (const bool locked : {false, true}) {
        // "Off" locks the tone group and "probing" frees it again, so the same channel gives both
        // states.
        channel.setHealth(locked ? SmoothingHealth::off() : SmoothingHealth::probing());
        view.model().setSmoothingHealth(&channel, nullptr);
        // The light palette comes a second time after the dark one, to catch colours that a button
        // kept from the palette before.
        for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", test::darkPalette()},
                                            std::pair{"light again", light}}) {
            QApplication::setPalette(palette);
            // Lets the widgets handle the change of palette before they are drawn and measured.
            QApplication::processEvents();
            for (QButtonGroup* group : {view.hotkeyModeGroup(), view.toneGroup()}) {
                QAbstractButton* checked = group->checkedButton();
                ASSERT_NE(checked, nullptr);
                const QColor fill = drawnFill(checked);
                // Its label reads as body text must.
                const test::DrawnLabel label = test::drawnLabel(checked);
                EXPECT_GE(label.contrast, 4.5)
                    << name << (locked ? ", locked" : "") << ": label of " << checked->text().toStdString()
                    << " " << label.text.name().toStdString() << " on " << label.fill.name().toStdString();
                for (QAbstractButton* other : group->buttons()) {
                    if (other == checked) {
                        continue;
                    }
                    const QColor otherFill = drawnFill(other);
                    // The ratio runs from 1 for equal colours to 21 for black on white. WCAG asks
                    // for 3 between parts of a control and for 4.5 between normal text and its
                    // ground, the value used for the label above.
                    EXPECT_GE(contrastRatio(fill, otherFill), 3.0)
                        << name << (locked ? ", locked" : "") << ": " << checked->text().toStdString() << " "
                        << fill.name().toStdString() << " against " << other->text().toStdString() << " "
                        << otherFill.name().toStdString();
                }
            }
        }
    }
    view.model().setSmoothingHealth(nullptr, nullptr);
    QApplication::setPalette(original);
}

TEST(QuickSettingsView, ReturnAddsNothingOnlyTheButtonAdds) {
    ViewFixture f;
    QuickSettingsView& view = f.make();
    EXPECT_EQ(view.libraryTarget()->text(), QString::fromUtf8("→ Mein Wörterbuch"));
    EXPECT_FALSE(view.libraryPicker()->isVisibleTo(&view));
    EXPECT_FALSE(view.addButton()->isEnabled());
    QLineEdit* field = view.termField();
    EXPECT_EQ(field->placeholderText(), QString::fromUtf8("Begriff…"));
    QApplication::setActiveWindow(&view);
    field->setFocus();
    // Blanks alone do not enable the button; the letters typed next do, although the blanks stay
    // in the field.
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(view.addButton()->isEnabled());
    QTest::keyClicks(field, QStringLiteral("Foo "));
    EXPECT_TRUE(view.addButton()->isEnabled());
    // Return leaves both the lexicon and the typed text as they are. The blanks around "Foo" are
    // cut off only when the term is added.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(f.lexicon.libraries().empty());
    EXPECT_EQ(field->text(), "   Foo ");

    QTest::mouseClick(view.addButton(), Qt::LeftButton);
    EXPECT_EQ(f.terms(QString::fromUtf8("Mein Wörterbuch")), std::vector<QString>{"Foo"});
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(view.addButton()->isEnabled());
    EXPECT_EQ(view.libraryTarget()->text(), QString::fromUtf8("→ Mein Wörterbuch"));

    // A second library brings the picker; the pick is the next target.
    const std::optional<QUuid> second = f.lexicon.addLibrary(QStringLiteral("Arbeit"));
    ASSERT_TRUE(second.has_value());
    // The library went straight into the store, so the view has to notice it. With two targets the
    // picker takes the place of the label, and the first library stays selected.
    ASSERT_TRUE(view.libraryPicker()->isVisibleTo(&view));
    EXPECT_FALSE(view.libraryTarget()->isVisibleTo(&view));
    EXPECT_EQ(view.libraryPicker()->currentText(), QString::fromUtf8("Mein Wörterbuch"));
    view.libraryPicker()->setCurrentIndex(1);
    // Qt sends activated only for a pick made by the user and not for setCurrentIndex, so the test
    // sends it itself.
    Q_EMIT view.libraryPicker()->activated(1);
    QTest::keyClicks(field, QStringLiteral("Bar"));
    view.addButton()->click();
    EXPECT_EQ(f.terms(QStringLiteral("Arbeit")), std::vector<QString>{"Bar"});
    EXPECT_EQ(view.libraryPicker()->currentText(), "Arbeit");
}

TEST(QuickSettingsView, FillsTheTrayPanelSlotAndFollowsWhatTheSceneModelPublishesLater) {
    ViewFixture f;
    f.qwenInstalled = true;
    auto facts = f.availability();
    TrayModel tray;
    AppSceneModel scene;
    // Declared after the facts, the tray model and the scene model, the container is destroyed
    // before all three. The last argument is what puts the quick settings into the panel.
    TrayPanelContainer container(
        scene, [] {}, QuickSettingsView::factory(scene));
    container.show();
    scene.setTrayModel(&tray);
    scene.setQuickSettingsModels(f.models());
    ASSERT_NE(container.panelView(), nullptr);
    auto* quick = container.panelView()->findChild<QuickSettingsView*>();
    ASSERT_NE(quick, nullptr);
    EXPECT_TRUE(quick->isVisible());
    // Published after the panel was built: the facts still arrive.
    quick->llmButton()->click();
    // Without facts the entry exists only with its suffix, so the search for the plain name finds
    // nothing.
    EXPECT_EQ(actionNamed(quick->llmMenu(), "Qwen3-4B"), nullptr);
    quick->llmMenu()->hide();
    // Reaches the quick settings through the scene model, although their view was built before.
    // The menu is opened anew to read the changed entries.
    scene.setQuickSettingsAvailability(facts.get());
    quick->llmButton()->click();
    ASSERT_NE(actionNamed(quick->llmMenu(), "Qwen3-4B"), nullptr);
    EXPECT_TRUE(actionNamed(quick->llmMenu(), "Qwen3-4B")->isEnabled());
    quick->llmMenu()->hide();
    // The whole panel, quick settings inside, passes the keyboard check too.
    const QStringList problems = test::tabAndNameProblems(&container);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(QuickSettingsView, PassesTheTabAndNameCheck) {
    ViewFixture f;
    // With two libraries the picker is shown and becomes part of the check; with one or none there
    // would only be the label.
    f.lexicon.addLibrary(QStringLiteral("Eins"));
    f.lexicon.addLibrary(QStringLiteral("Zwei"));
    QuickSettingsView& view = f.make();
    view.termField()->setText(QStringLiteral("x"));
    // Setting the text from code does not send textEdited, which Qt keeps for typing. Sent by
    // hand, it enables the add button, and a disabled button would not be reached by Tab.
    Q_EMIT view.termField()->textEdited(QStringLiteral("x"));
    ASSERT_TRUE(view.addButton()->isEnabled());
    const QStringList problems = test::tabAndNameProblems(&view);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace wf

// These tests draw widgets and open menus, so they need the full QApplication.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
