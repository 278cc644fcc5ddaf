// The settings page and its own sections, offscreen.
#include "Bootstrap/PageSettingHandles.h"
#include "Bootstrap/SettingsPageAssembly.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Components/KeyCapViews.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/ApplicationSectionView.h"
#include "UI/Settings/AutostartEntry.h"
#include "UI/Settings/GeneralSectionModels.h"
#include "UI/Settings/GeneralSectionViews.h"
#include "UI/Settings/HotkeyRecorder.h"
#include "UI/Settings/HotkeySectionView.h"
#include "UI/Settings/SettingsPageModel.h"
#include "UI/Settings/SettingsPageView.h"
#include "UI/Settings/SettingsScrollTarget.h"
#include "UI/Settings/SettingsTestSupport.h"
#include "UI/Settings/SettingsWidgets.h"
#include "support/AccessibilityWalk.h"
#include "support/LogCapture.h"
#include "support/PageFit.h"
#include "support/PainterWarnings.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace wf {
namespace {

// The order counts. The tests compare the whole list, take a section's index from it ("Externe
// API" is 7), and reach Hotkey as index 0 and App as index 4 by number.
const QStringList kHeaders{"Hotkey",
                           "Erscheinungsbild",
                           "Mikrofon",
                           "Stille-Gate (VAD)",
                           "App",
                           "Speech-to-Text-Backend",
                           "LLM-Glättung (Layer 3)",
                           "Externe API",
                           "Live-Vorschau (Streaming)",
                           "Debug-Logs",
                           "Datenschutz"};

// An update controller whose answers the test sets.
class FakeUpdates final : public SettingsUpdatePort {
public:
    bool source = true;
    // Off while autoInstall is on: this pair lets a test see an install switch that is disabled
    // and still checked.
    bool autoCheck = false;
    bool autoInstall = true;
    std::optional<QDateTime> lastCheck;
    std::optional<FoundUpdate> found;
    int checks = 0;
    // A setter called with the value already held appends nothing, so an empty list means that no
    // value was changed.
    std::vector<std::pair<QString, bool>> writes;

    bool hasUpdateSource() const override { return source; }
    bool automaticallyChecksForUpdates() const override { return autoCheck; }
    void setAutomaticallyChecksForUpdates(bool enabled) override {
        if (enabled != autoCheck) {
            autoCheck = enabled;
            writes.emplace_back(QStringLiteral("check"), enabled);
        }
    }
    bool automaticallyDownloadsUpdates() const override { return autoInstall; }
    void setAutomaticallyDownloadsUpdates(bool enabled) override {
        if (enabled != autoInstall) {
            autoInstall = enabled;
            writes.emplace_back(QStringLiteral("install"), enabled);
        }
    }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }
    std::optional<FoundUpdate> availableUpdate() const override { return found; }
    // Only counts. The install button and the check-now button both end here, so a test tells them
    // apart by the running total.
    void checkForUpdates() override { ++checks; }
    void announce(std::optional<FoundUpdate> update) {
        // Stored before the signal goes out, so a slot that asks availableUpdate() gets the new
        // answer. Passing nullopt withdraws an update.
        found = std::move(update);
        Q_EMIT availabilityChanged();
    }
};

class RecordingReveal final : public FileManagerRevealing {
public:
    // Keeps the path instead of opening a file manager, so a test can check what would have been
    // shown.
    void reveal(const QString& path) override { revealed << path; }
    QStringList revealed;
};

// A page in a window of a fixed size, with the inputs a test fills in.
struct PageFixture {
    test::SettingsFixture settings;
    HotkeyLiveState live;
    SettingsScrollTarget target;
    // One entry per pause callback: true when recording starts, false when it ends.
    std::vector<bool> pauses;
    // Owns the models for the fixture's lifetime. The vector holds pointers, so a reference
    // returned by model() stays valid when a second model is added.
    std::vector<std::unique_ptr<SettingsPageModel>> models;
    // Declared last so that it is destroyed first: it deletes the child page while the models, the
    // target and the live state still exist.
    QWidget window;

    // The inputs point into this fixture, so they must not outlive it. The autostart and log
    // folders lie in the temporary folder. A test that needs an update controller sets c.updates
    // on the returned value before building the page.
    SettingsPageAssembly::Inputs context() {
        SettingsPageAssembly::Inputs c;
        c.settings = settings.settings.get();
        c.hotkeyLiveState = &live;
        c.places.autostartFolder = settings.dir.file(QStringLiteral("autostart"));
        c.places.executable = QStringLiteral("/usr/bin/wortfunk");
        c.places.logFolder = settings.dir.file(QStringLiteral("logs"));
        return c;
    }
    // The page's model over `c`, as the page's assembly builds it.
    SettingsPageModel& model(const SettingsPageAssembly::Inputs& c) {
        // The callback captures this, so the fixture has to stay where it was built.
        models.push_back(
            SettingsPageAssembly::buildModel(c, &target, [this](bool on) { pauses.push_back(on); }));
        return *models.back();
    }
    SettingsPageView* show(const SettingsPageAssembly::Inputs& c) {
        // The window is the parent and deletes the page. A test may also delete the page itself,
        // since a child takes itself off its parent's list.
        auto* page = new SettingsPageView(model(c), &window);
        window.resize(900, 600);
        // No layout is set on the window here, so the page gets its size separately.
        page->resize(900, 600);
        window.show();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return the page.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return page;
    }
};

// True once the scroll has come to rest with the header as near to the top as the range allows.
// With a header at y 1500 and a maximum of 1200 the expected value is 1200. The animation must
// have stopped too, so that merely passing the position does not count.
bool scrolledTo(SettingsPageView& page, int index) {
    QScrollBar* bar = page.scrollArea()->verticalScrollBar();
    const int top = std::min(page.headers().at(index)->y(), bar->maximum());
    return page.scrollAnimation()->state() == QAbstractAnimation::Stopped && bar->value() == top;
}

TEST(SettingsPage, ElevenHeadersInOrderWhateverTheSettings) {
    // The second round clears the external API settings and turns file logging off; the same
    // eleven headers must still appear.
    for (const bool everythingOff : {false, true}) {
        PageFixture f;
        if (everythingOff) {
            f.settings.settings->setEgressApi({});
            f.settings.settings->setLogging({false, 3});
        }
        // Declared after the fixture and without a parent, so it is gone before the model it
        // refers to.
        SettingsPageView page(f.model(f.context()));
        QStringList shown;
        for (QLabel* header : page.headers()) {
            shown << header->text();
        }
        EXPECT_EQ(shown, kHeaders);
        // Frames are looked up by anchor string, the same kind of name a scroll request carries,
        // for example "egress-api".
        EXPECT_NE(page.sectionFrame(QStringLiteral("hotkey")), nullptr);
        EXPECT_NE(page.sectionFrame(QStringLiteral("stt-backend")), nullptr);
        EXPECT_NE(page.sectionFrame(QStringLiteral("layer3-backend")), nullptr);
        EXPECT_NE(page.sectionFrame(QStringLiteral("egress-api")), nullptr);
    }
}

// At the width a page has in the narrowest main window every section shows
// all of its content, also in a larger font.
TEST(SettingsPage, EverySectionFitsTheNarrowestWindow) {
    test::inNormalAndLargerFont([&](double scale) {
        // Fixture and page are built anew for each font scale, so no size worked out for one font
        // is carried into the next.
        PageFixture f;
        SettingsPageView page(f.model(f.context()));
        page.resize(test::narrowestPageWidth(), 700);
        page.show();
        // Lets the pending show and layout events run, since the widths are measured right
        // afterwards.
        QApplication::processEvents();
        const QStringList cut = test::cutOffAtTheRight(&page);
        EXPECT_TRUE(cut.isEmpty()) << "font × " << scale << ":\n" << cut.join('\n').toStdString();
    });
}

TEST(SettingsPage, ScrollsToARequestedSectionAndClearsTheTarget) {
    PageFixture f;
    SettingsPageView* page = f.show(f.context());
    const int egress = static_cast<int>(kHeaders.indexOf(QStringLiteral("Externe API")));
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // Without a scroll range each position would be 0 and the checks below would prove nothing.
    ASSERT_GT(bar->maximum(), 0);

    f.target.request(QStringLiteral("egress-api"));
    // The scroll runs in the event loop, so the test spins until both hold at once: the request is
    // cleared and the bar rests at the section.
    ASSERT_TRUE(test::spinUntil([&] { return !f.target.target() && scrolledTo(*page, egress); }));
    // Rules out that scrolledTo was satisfied by a bar that never left 0.
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(page->scrollAnimation()->duration(), 250);

    // The same section again after the clearing scrolls again.
    bar->setValue(0);
    f.target.request(QStringLiteral("egress-api"));
    ASSERT_TRUE(test::spinUntil([&] { return !f.target.target() && scrolledTo(*page, egress); }));

    // An unknown anchor leaves the page where it is and is cleared all the same.
    bar->setValue(10);
    f.target.request(QStringLiteral("nirgendwo"));
    ASSERT_TRUE(test::spinUntil([&] { return !f.target.target(); }));
    // The target is already cleared here, so a few more milliseconds of events give an unwanted
    // scroll the time to move the bar away from 10.
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), 10);
}

TEST(SettingsPage, ARequestPendingWhenThePageIsBuiltScrollsOnceOnShow) {
    PageFixture f;
    // Made before page and model exist, so no change of the target follows their construction; the
    // page has to find the waiting request by itself.
    f.target.request(QStringLiteral("egress-api"));
    SettingsPageView* page = f.show(f.context());
    const int egress = static_cast<int>(kHeaders.indexOf(QStringLiteral("Externe API")));
    ASSERT_TRUE(test::spinUntil([&] { return !f.target.target() && scrolledTo(*page, egress); }));
    EXPECT_GT(page->scrollArea()->verticalScrollBar()->value(), 0);
}

// Index 0 is the Hotkey entry of kHeaders. The cast gives null if the content there is of another
// type.
HotkeySectionView* hotkeySection(SettingsPageView& page) {
    return qobject_cast<HotkeySectionView*>(page.sectionContent(0));
}

// Replaces the whole live state with the keys held at this moment. A chord is therefore played as
// a series of growing states, and press(f, {}) stands for letting go of everything.
void press(PageFixture& f, ModifierSet modifiers, std::optional<int> keycode = std::nullopt) {
    f.live.setState({std::move(modifiers), keycode});
}

TEST(HotkeySection, ReturnSavesEscapeDiscardsAndALetterAloneCannotBeSaved) {
    PageFixture f;
    // Sets a known chord and hold mode, so that the hint text and the "nothing saved" check have a
    // fixed starting point.
    f.settings.settings->setHotkey({HotkeyConfig::defaultConfig(), HotkeyMode::hold});
    SettingsPageView* page = f.show(f.context());
    HotkeySectionView* section = hotkeySection(*page);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->hint()->text(), QStringLiteral("Taste halten, sprechen, loslassen."));

    section->reassignButton()->click();
    EXPECT_TRUE(section->recorder().isRecording());
    EXPECT_FALSE(section->modePicker()->isEnabled());
    EXPECT_TRUE(section->newEmptyHint()->isVisible());
    EXPECT_FALSE(section->saveButton()->isEnabled());

    press(f, {}, 38); // a letter alone
    // Letting go ends the entry. The caps show what was caught, yet saving stays disabled because
    // the chord has no modifier.
    press(f, {});
    EXPECT_TRUE(section->newCaps()->isVisible());
    EXPECT_FALSE(section->saveButton()->isEnabled());
    // Return is sent to the window, not to a button. With nothing that can be saved it must
    // neither end the recording nor touch the stored chord.
    QTest::keyClick(&f.window, Qt::Key_Return);
    EXPECT_TRUE(section->recorder().isRecording());
    EXPECT_EQ(f.settings.settings->hotkey().config, HotkeyConfig::defaultConfig());

    press(f, {ModifierKey::leftCtrl});
    // The state grows from Ctrl to Ctrl+Shift and then drops to empty. The fullest state has to be
    // kept: the chord saved below holds both keys, not the first one and not the empty end.
    press(f, {ModifierKey::leftCtrl, ModifierKey::leftShift});
    press(f, {});
    EXPECT_TRUE(section->saveButton()->isEnabled());
    QTest::keyClick(&f.window, Qt::Key_Return);
    EXPECT_FALSE(section->recorder().isRecording());
    EXPECT_EQ(f.settings.settings->hotkey().config,
              (HotkeyConfig{{ModifierKey::leftCtrl, ModifierKey::leftShift}, std::nullopt}));

    section->reassignButton()->click();
    press(f, {ModifierKey::rightOption});
    press(f, {});
    // A chord that could be saved has been caught here, so Escape really has something to throw
    // away; the stored Ctrl+Shift must survive it.
    QTest::keyClick(&f.window, Qt::Key_Escape);
    EXPECT_FALSE(section->recorder().isRecording());
    EXPECT_EQ(f.settings.settings->hotkey().config,
              (HotkeyConfig{{ModifierKey::leftCtrl, ModifierKey::leftShift}, std::nullopt}));

    section->reassignButton()->click();
    section->discardButton()->click();
    // Three recordings, ended by Return, Escape and the discard button, give three pairs of true
    // and false. The Return that could not save adds no entry.
    EXPECT_EQ(f.pauses, (std::vector<bool>{true, false, true, false, true, false}));

    // Outside recording the mode picker writes at once and the hint follows.
    section->modePicker()->buttons().at(1)->click();
    EXPECT_EQ(f.settings.settings->hotkey().mode, HotkeyMode::toggle);
    EXPECT_EQ(section->hint()->text(), QStringLiteral("Einmal drücken startet, erneut drücken stoppt."));
}

TEST(HotkeySection, LeavingThePageMidRecordingEndsThePause) {
    {
        PageFixture f; // the window is closed
        SettingsPageView* page = f.show(f.context());
        hotkeySection(*page)->reassignButton()->click();
        // Closing hides the page without destroying it, so the end of the pause has to come from
        // the hiding.
        f.window.close();
        EXPECT_EQ(f.pauses, (std::vector<bool>{true, false}));
    }
    {
        PageFixture f; // another page replaces it
        SettingsPageView* page = f.show(f.context());
        hotkeySection(*page)->reassignButton()->click();
        // Hiding and deleting could each end the recording. The expected list holds a single
        // false, so the second step must not report again.
        page->hide();
        delete page;
        EXPECT_EQ(f.pauses, (std::vector<bool>{true, false}));
    }
}

TEST(HotkeySection, AnEmptyChordShowsTheOrangeNotice) {
    PageFixture f;
    // A HotkeyConfig with neither modifiers nor key. The notice then takes the place of the key
    // caps.
    f.settings.settings->setHotkey({HotkeyConfig{}, HotkeyMode::hold});
    SettingsPageView* page = f.show(f.context());
    EXPECT_TRUE(hotkeySection(*page)->emptyChordNotice()->isVisible());
    EXPECT_FALSE(hotkeySection(*page)->chordCaps()->isVisible());
}

TEST(AppSection, AutostartSwitchWritesAndRemovesTheEntry) {
    PageFixture f;
    FakeUpdates updates;
    SettingsPageAssembly::Inputs c = f.context();
    c.updates = &updates;
    SettingsPageView* page = f.show(c);
    auto* app = qobject_cast<ApplicationSectionView*>(page->sectionContent(4));
    ASSERT_NE(app, nullptr);
    // The switch is judged by this file on disk: there after the first click, gone after the
    // second.
    const QString entry = c.places.autostartFolder + QStringLiteral("/wortfunk.desktop");
    EXPECT_FALSE(app->autostartSwitch()->isChecked());
    app->autostartSwitch()->click();
    EXPECT_TRUE(QFile::exists(entry));
    app->autostartSwitch()->click();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(app->autostartNote()->text().startsWith(QStringLiteral("Wortfunk startet automatisch")));

    // Built again with the entry present: the switch reads it.
    ASSERT_TRUE(AutostartEntry(c.places.autostartFolder, c.places.executable).apply(true));
    SettingsPageView again(f.model(c));
    EXPECT_TRUE(
        qobject_cast<ApplicationSectionView*>(again.sectionContent(4))->autostartSwitch()->isChecked());
}

TEST(AppSection, AnUnwritableAutostartFolderShowsTheErrorAndLogsIt) {
    PageFixture f;
    SettingsPageAssembly::Inputs c = f.context();
    // A folder that cannot be made (its parent is a file): unwritable also for root.
    c.places.autostartFolder =
        f.settings.dir.write(QStringLiteral("blocker"), "x") + QStringLiteral("/autostart");
    SettingsPageView* page = f.show(c);
    auto* app = qobject_cast<ApplicationSectionView*>(page->sectionContent(4));
    // Must exist before the click, because the failure is logged while the click is handled.
    test::LogCapture log;
    app->autostartSwitch()->click();
    EXPECT_TRUE(app->autostartSwitch()->isChecked()); // stays where the user put it
    EXPECT_TRUE(
        app->autostartNote()->text().startsWith(QStringLiteral("Autostart konnte nicht gesetzt werden: ")))
        << app->autostartNote()->text().toStdString();
    // The orange is resolved with the section's own palette, so the comparison does not depend on
    // a fixed colour value.
    EXPECT_EQ(app->autostartNote()->palette().color(QPalette::WindowText),
              toQColor(ControlColors::orange, app->palette()));
    bool logged = false;
    for (const auto& line : log.lines(QStringLiteral("de.talvik.wort-funk.settings"))) {
        // One matching line is enough. Only the start is compared, as the rest carries the reason
        // for the failure.
        logged = logged || line.message.startsWith(QStringLiteral("autostart toggle failed: "));
    }
    EXPECT_TRUE(logged);
}

TEST(AppSection, UpdateCardFollowsTheController) {
    PageFixture f;
    FakeUpdates updates;
    SettingsPageAssembly::Inputs c = f.context();
    c.updates = &updates;
    SettingsPageView* page = f.show(c);
    auto* app = qobject_cast<ApplicationSectionView*>(page->sectionContent(4));
    EXPECT_EQ(app->lastCheckLabel()->text(), QStringLiteral("Noch nicht geprüft"));
    EXPECT_FALSE(app->foundUpdateCard()->isVisible());
    EXPECT_TRUE(updates.writes.empty()); // building calls no setter

    // Auto-check off: the install switch is disabled but keeps its position.
    EXPECT_FALSE(app->autoInstallSwitch()->isEnabled());
    EXPECT_TRUE(app->autoInstallSwitch()->isChecked());
    // The click has to reach the controller through its setter and enable the install switch on
    // the page that is already open.
    app->autoCheckSwitch()->click();
    EXPECT_TRUE(app->autoInstallSwitch()->isEnabled());
    EXPECT_TRUE(updates.autoCheck);

    // The checks follow without spinning the event loop, so the card has to change while the
    // signal is being delivered.
    updates.announce(SettingsUpdatePort::FoundUpdate{QStringLiteral("2.1"), QStringLiteral("210")});
    EXPECT_TRUE(app->foundUpdateCard()->isVisible());
    EXPECT_EQ(app->foundUpdateText()->text(), QStringLiteral("Version 2.1 ist bereit."));
    // Installing goes through checkForUpdates(), which is why the count rises to 1 here and to 2
    // after the check-now button.
    app->installButton()->click();
    EXPECT_EQ(updates.checks, 1);
    updates.announce(std::nullopt);
    EXPECT_FALSE(app->foundUpdateCard()->isVisible());

    // Set before the click, and the fake sends no signal for it, so the label shows the date only
    // if the page reads it again after the check.
    updates.lastCheck = QDateTime::currentDateTime();
    app->checkNowButton()->click();
    EXPECT_EQ(updates.checks, 2);
    EXPECT_TRUE(app->lastCheckLabel()->text().startsWith(QStringLiteral("Zuletzt geprüft: ")));
}

TEST(AppSection, WithoutAnUpdateSourceTheCardSaysSoAndNothingCanCheck) {
    PageFixture f;
    FakeUpdates updates;
    updates.source = false;
    // With auto-check on, the disabled install switch below can only come from the missing source,
    // not from auto-check being off.
    updates.autoCheck = true;
    updates.lastCheck = QDateTime::currentDateTime(); // a date recorded earlier is not shown
    SettingsPageAssembly::Inputs c = f.context();
    c.updates = &updates;
    SettingsPageView* page = f.show(c);
    auto* app = qobject_cast<ApplicationSectionView*>(page->sectionContent(4));
    EXPECT_EQ(app->lastCheckLabel()->text(), QStringLiteral("Keine Update-Quelle eingerichtet"));
    // The list type is spelled out so that the three controls can be walked as plain widgets.
    for (QWidget* control : std::initializer_list<QWidget*>{app->checkNowButton(), app->autoCheckSwitch(),
                                                            app->autoInstallSwitch()}) {
        EXPECT_FALSE(control->isEnabled());
    }
    // Qt ignores click() on a disabled button, so the count stays at 0.
    app->checkNowButton()->click();
    EXPECT_EQ(updates.checks, 0);
    EXPECT_TRUE(updates.writes.empty());
}

TEST(DebugLogSection, RetentionIsDisabledButShowsItsValueWhileLoggingIsOff) {
    PageFixture f;
    f.settings.settings->setLogging({false, 14});
    // The section is built without the page. An empty exporter and a null reveal suffice, as this
    // test exports nothing.
    DebugLogSectionModel model(debugLogSectionInputs(*f.settings.settings, {}, {}, nullptr));
    DebugLogSectionView section(model);
    EXPECT_FALSE(section.retentionPicker()->isEnabled());
    EXPECT_EQ(section.retentionPicker()->value(), 14);
    QStringList options;
    for (QPushButton* button : section.retentionPicker()->buttons()) {
        options << button->text();
    }
    EXPECT_EQ(options, (QStringList{"3 Tage", "7 Tage", "14 Tage", "30 Tage"}));
    // Turning logging on must enable the picker in the existing view, without building it again.
    section.fileLoggingSwitch()->click();
    EXPECT_TRUE(section.retentionPicker()->isEnabled());
    // Index 3 is "30 Tage" in the list checked above, so 30 days must end up in the settings.
    section.retentionPicker()->buttons().at(3)->click();
    EXPECT_EQ(f.settings.settings->logging().fileLogRetentionDays, 30);
}

// An export that waits until the test lets it finish.
struct Gate {
    // Guards open, which the GUI thread sets and the export thread reads.
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    // Opens the gate for good: nothing closes it again, so later waits pass straight through.
    void release() {
        std::lock_guard guard(lock);
        open = true;
        wake.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock);
        // The condition covers both a wake-up without a release and a release that came before the
        // wait.
        wake.wait(guard, [this] { return open; });
    }
};

TEST(DebugLogSection, ExportRunsOffTheGuiThreadAndRevealsOrReports) {
    PageFixture f;
    // Shared pointers, because the exporter is copied into the model and runs on another thread;
    // the captures keep gate and answer alive for as long as it exists.
    auto gate = std::make_shared<Gate>();
    auto answer = std::make_shared<std::expected<QString, QString>>(
        std::unexpected(QStringLiteral("zip exit 2: kaputt")));
    auto reveal = std::make_shared<RecordingReveal>();
    DebugLogSectionModel model(debugLogSectionInputs(
        *f.settings.settings, {},
        [gate, answer] {
            // Holds the export until the test calls release(). If the exporter ran on the GUI
            // thread, the click below would block here and release() would never be reached.
            gate->wait();
            return *answer;
        },
        reveal));
    DebugLogSectionView section(model);
    // isVisible() is true only under a shown parent, so the spinner and error checks need the
    // section on screen.
    section.show();
    section.exportButton()->click();
    section.exportButton()->click(); // disabled: no second export
    EXPECT_FALSE(section.exportButton()->isEnabled());
    EXPECT_TRUE(section.exportSpinner()->isVisible());
    gate->release();
    // The result comes back through the event loop, so the test has to keep it running until the
    // export is no longer in flight.
    ASSERT_TRUE(test::spinUntil([&] { return !section.exportInFlight(); }));
    EXPECT_TRUE(section.exportButton()->isEnabled());
    EXPECT_FALSE(section.exportSpinner()->isVisible());
    EXPECT_EQ(section.exportError()->text(), QStringLiteral("Export fehlgeschlagen: zip exit 2: kaputt"));
    EXPECT_TRUE(reveal->revealed.isEmpty());

    *answer = QStringLiteral("/home/anna/Downloads/Wortfunk-Diagnose.zip");
    // The answer was swapped while no export was in flight, so the worker does not read it during
    // the change. The gate is still open and this export does not wait.
    section.exportButton()->click();
    EXPECT_FALSE(section.exportError()->isVisible()); // gone at the press
    ASSERT_TRUE(test::spinUntil([&] { return !section.exportInFlight(); }));
    // Exactly one path: the failed export revealed nothing and the successful one reveals its file
    // once.
    EXPECT_EQ(reveal->revealed, QStringList{QStringLiteral("/home/anna/Downloads/Wortfunk-Diagnose.zip")});
}

TEST(AppearanceAndPrivacy, ControlsWriteAndFollowTheSettings) {
    PageFixture f;
    // The models are declared before the views that refer to them, so the views are destroyed
    // first.
    AppearanceSectionModel appearanceModel(appearanceSectionInputs(*f.settings.settings));
    PrivacySectionModel privacyModel(privacySectionInputs(*f.settings.settings));
    AppearanceSectionView appearance(appearanceModel);
    PrivacySectionView privacy(privacyModel);
    appearance.hideTaskbarSwitch()->click();
    appearance.stylePicker()->buttons().at(1)->click();
    appearance.positionPicker()->buttons().at(1)->click();
    // Compares the whole record after three clicks: entry hidden, position index 1 is top, style
    // index 1 is threads. A control that overwrote a neighbour's value would show up here.
    EXPECT_EQ(f.settings.settings->ui(), (UISettings{true, WaveformPosition::top, WaveformStyle::threads}));
    // Changed in the settings and not through a control, so the switch and the picker must follow
    // by themselves, back to unchecked and bars.
    f.settings.settings->setUi({});
    EXPECT_FALSE(appearance.hideTaskbarSwitch()->isChecked());
    EXPECT_EQ(appearance.stylePicker()->value(), static_cast<int>(WaveformStyle::bars));
    privacy.strictSwitch()->click();
    EXPECT_TRUE(f.settings.settings->audioInject().strictInjectionMode);
    EXPECT_EQ(appearance.hideTaskbarSwitch()->text(), QStringLiteral("Taskleisten-Eintrag ausblenden"));
}

TEST(SettingsPage, PassesTheTabAndNameCheck) {
    PageFixture f;
    FakeUpdates updates;
    SettingsPageAssembly::Inputs c = f.context();
    c.updates = &updates;
    f.show(c);
    // The problems are joined into one string and compared with an empty one, so a failure prints
    // them all by name.
    EXPECT_EQ(test::tabAndNameProblems(&f.window).join(QLatin1Char('\n')).toStdString(), "");
}

} // namespace
} // namespace wf

// QApplication has to exist before the first widget. It takes Qt's own options out of argc and
// argv, and GoogleTest then parses what is left.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Installed ahead of RUN_ALL_TESTS(), so that it covers each test in this program.
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
