// The engine status card, the start page and the technical page, offscreen.
#include "Bootstrap/PageSettingHandles.h"
#include "Diagnostics/SystemInfo.h"
#include "Dictation/DiscardedAudioStore.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStore.h"
#include "Layer3/LlamaMemoryPriority.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/KeyCapViews.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/WaitLabelWidgets.h"
#include "UI/Dashboard/DashboardCards.h"
#include "UI/Dashboard/DashboardGrab.h"
#include "UI/Dashboard/DashboardTexts.h"
#include "UI/Dashboard/EngineStatusCard.h"
#include "UI/Dashboard/StartPageView.h"
#include "UI/Dashboard/TechnikPageView.h"
#include "support/AccessibilityWalk.h"
#include "support/PageFit.h"
#include "support/PainterWarnings.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <map>

namespace wf {
namespace {

using test::saveGrab;

// Settings over a fresh defaults file in a private home.
struct SettingsFixture {
    // The settings are loaded in the body, when the home and the defaults file are already built;
    // as a member initializer the call would depend on the order of the members.
    SettingsFixture() { settings = AppSettings::loadOrSeed(defaults); }
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings;

    // Changes a copy and writes it back, so that the other layer 3 values survive. A call without
    // the second argument also turns the memory priority off, even if it was on before.
    void chooseLayer3(SmoothingBackendChoice choice, bool prioritizeMemory = false) {
        Layer3Settings layer3 = settings->layer3();
        layer3.smoothingBackendChoice = choice;
        layer3.prioritizeSmoothingMemory = prioritizeMemory;
        settings->setLayer3(layer3);
    }
};

// Keeps the history's numbers in a map instead of a file. A key that was never set gives nullopt
// and not zero, so the store can tell the two apart. The store gets a reference to this object,
// which must therefore live longer than the store.
class MemoryHistoryDefaults : public HistoryDefaults {
public:
    std::optional<std::int64_t> integer(const QString& key) const override {
        const auto found = values_.find(key);
        return found == values_.end() ? std::nullopt : std::optional(found->second);
    }
    void setInteger(const QString& key, std::int64_t value) override { values_[key] = value; }

private:
    std::map<QString, std::int64_t> values_;
};

std::unique_ptr<HistoryStore> memoryHistory(HistoryDefaults& defaults) {
    auto store = HistoryStore::loadInMemoryFallback(30, defaults);
    // A GoogleTest ASSERT cannot be used in a function that returns a value, so a failure is
    // recorded here and the caller receives a null pointer.
    EXPECT_TRUE(store);
    return store ? std::move(*store) : nullptr;
}

// Two of these values come back as texts in the tests: 2.5 s of audio is shown as "2,50 s", and
// the missing layer 3 data as "— (Layer 2)".
std::shared_ptr<HistoryEntry> dictation(const QString& text) {
    HistoryEntryInit init;
    init.rawText = text;
    init.processedText = text;
    init.processingMs = 120;
    init.audioDurationSec = 2.5;
    init.engine = QStringLiteral("parakeetTdtV3");
    return std::make_shared<HistoryEntry>(init);
}

// A probe whose helper always reads `bytes`.
std::unique_ptr<LlamaServerMemoryProbe> fakeProbe(std::int64_t bytes) {
    LlamaServerMemoryProbe::Config config;
    config.sample = [bytes](pid_t) -> std::optional<std::int64_t> { return bytes; };
    // The process numbers used by the tests are invented. Without this answer the probe could take
    // such a helper for ended and drop its figure.
    config.isGone = [](pid_t) { return false; };
    // Longer than a test runs, so that no timed sample comes in between. What a test sees was
    // caused by its own calls.
    config.interval = std::chrono::hours(1);
    return std::make_unique<LlamaServerMemoryProbe>(config);
}

// The LL suffix makes the product 64 bits wide. 13 GiB, as used below, would not fit into a 32-bit
// int.
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// ---- Engine status card ----

TEST(EngineStatusCardWidget, ColumnsFollowSettingsAndHealthAndOpenTheirSettings) {
    SettingsFixture fixture;
    STTHealthChannel stt;
    SmoothingHealthChannel smoothing;
    // This copy is kept and changed again further down, where the same test switches from a local
    // to a remote engine.
    STTSettings speech = fixture.settings->stt();
    speech.backend.mode = STTEngineMode::local;
    speech.backend.localEngine = LocalSTTEngine::parakeetTdtV3;
    fixture.settings->setStt(speech);
    fixture.chooseLayer3(SmoothingBackendChoice::off);
    // Without a probe there is no helper to show; this test looks at the two engine columns only.
    EngineStatusCardModel model(engineStatusCardInputs(*fixture.settings, &stt, &smoothing, nullptr));
    EngineStatusCard card(model);
    card.resize(760, 130);
    card.show();

    // 0.999 must read "99 %": the share is cut off and not rounded, so that "100 %" does not
    // appear while the model is still being fetched.
    stt.setHealth(STTHealth::installing(LocalSTTEngine::parakeetTdtV3, 0.999));
    EXPECT_EQ(card.sttColumn()->lineLabel()->text(), QStringLiteral("Parakeet TDT v3"));
    EXPECT_EQ(card.sttColumn()->badge()->text(), QStringLiteral("lokal"));
    EXPECT_EQ(card.sttColumn()->sublineLabel()->text(),
              QStringLiteral("Parakeet TDT v3 wird geladen … 99 %"));
    EXPECT_TRUE(card.sttColumn()->chevron()->isVisible());
    EXPECT_EQ(card.sttColumn()->toolTip(), QStringLiteral("Einstellungen für STT-Backend öffnen"));

    // Off reads "Aus" without badge; idle health: no subline, no chevron.
    smoothing.setHealth(SmoothingHealth::off());
    EXPECT_EQ(card.llmColumn()->lineLabel()->text(), QStringLiteral("Aus"));
    // With the backend off the column has no badge object at all, not merely a hidden one. Code
    // that asks for the badge has to expect a null pointer.
    EXPECT_EQ(card.llmColumn()->badge(), nullptr);
    EXPECT_FALSE(card.llmColumn()->sublineLabel()->isVisible());
    EXPECT_FALSE(card.llmColumn()->chevron()->isVisible());
    EXPECT_EQ(card.llmColumn()->toolTip(), QStringLiteral("Einstellungen für LLM-Glättung öffnen"));

    speech.backend.mode = STTEngineMode::remote;
    // Blanks alone count as no model name, hence the "(Modell fehlt)" below. The column is checked
    // right after setStt(), without running the event loop, so the change has to reach the card
    // within that call.
    speech.backend.model = QStringLiteral("   ");
    fixture.settings->setStt(speech);
    EXPECT_EQ(card.sttColumn()->lineLabel()->text(), QStringLiteral("Remote STT (Modell fehlt)"));
    EXPECT_EQ(card.sttColumn()->badge()->text(), QStringLiteral("API"));

    // A click anywhere in a column, the subline included, opens its settings.
    QSignalSpy sttAsked(&card, &EngineStatusCard::openSTTSettings);
    QSignalSpy llmAsked(&card, &EngineStatusCard::openSmoothingSettings);
    QTest::mouseClick(card.sttColumn()->sublineLabel(), Qt::LeftButton);
    // The point near the corner lies on the column itself, while the click before it lands on a
    // label inside. Together they make the two requests expected below.
    QTest::mouseClick(card.sttColumn(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(card.llmColumn()->lineLabel(), Qt::LeftButton);
    EXPECT_EQ(sttAsked.count(), 2);
    EXPECT_EQ(llmAsked.count(), 1);
    card.llmColumn()->setFocus();
    // The column must work without a mouse too: with the focus on it, the space bar counts as a
    // click and raises the count from 1 to 2.
    QTest::keyClick(card.llmColumn(), Qt::Key_Space);
    EXPECT_EQ(llmAsked.count(), 2);
    EXPECT_TRUE(test::tabAndNameProblems(&card).isEmpty())
        << test::tabAndNameProblems(&card).join('\n').toStdString();
    saveGrab(card, QStringLiteral("engine-card"));
}

TEST(EngineStatusCardWidget, MemoryColumnForTheHelperModel) {
    SettingsFixture fixture;
    // This choice is what the tooltip with "Gemma" further down belongs to; another backend would
    // bring another model name.
    fixture.chooseLayer3(SmoothingBackendChoice::llamaCppHighQuality);
    auto probe = fakeProbe(13 * kGiB);
    EngineStatusCardModel::Environment environment;
    int reads = 0;
    environment.processMemory = [&reads] {
        ++reads;
        return std::int64_t{700} * 1024 * 1024;
    };
    // Both health channels are left out, so what changes in the card from here on comes from the
    // probe and the memory callback.
    EngineStatusCardModel model(
        engineStatusCardInputs(*fixture.settings, nullptr, nullptr, probe.get(), {}, environment));
    EngineStatusCard card(model);
    card.resize(760, 130);

    // Neither running nor starting: only the heading and the app line.
    EXPECT_FALSE(card.helperRow()->isVisibleTo(&card));
    // The card is not on screen yet, and isVisible() would be false for each of its children.
    // isVisibleTo() asks instead whether the child would show once the card does.
    EXPECT_FALSE(card.helperStartingLabel()->isVisibleTo(&card));
    EXPECT_FALSE(card.qwenPinRow()->isVisibleTo(&card));
    EXPECT_TRUE(card.appMemoryLabel()->text().startsWith(QStringLiteral("App: 700")));

    // The footprint is read anew when the card comes on screen, then on the
    // clock, which runs only while the card is shown.
    EXPECT_FALSE(model.isMemoryTicking());
    EXPECT_FALSE(probe->isWatched());
    // The callback may already have been called while the model and the card were built, so the
    // test compares with the count so far and not with zero.
    const int before = reads;
    card.show();
    EXPECT_TRUE(model.isMemoryTicking());
    EXPECT_TRUE(probe->isWatched()) << "the helper's memory is polled while the card shows it";
    EXPECT_GT(reads, before);

    // Walks through the helper's life in order: starting, running, pinned, no longer pinned. The
    // label for starting shows only until a process number is known.
    probe->setBooting(true);
    EXPECT_TRUE(card.helperStartingLabel()->isVisible());
    probe->setHelperPID(4242);
    probe->setMemoryPinned(true);
    // setBooting(false) is never called here: the process number alone has to take the label away.
    EXPECT_FALSE(card.helperStartingLabel()->isVisible());
    ASSERT_TRUE(card.helperRow()->isVisible());
    EXPECT_TRUE(card.helperPinBadge()->isVisible());
    // The expected figure goes through the same formatter as the shown one, so this checks the
    // wiring and the caption but not the number format.
    EXPECT_EQ(model.memoryRow().text, QStringLiteral("Helper: ") + SystemInfo::formatMemory(13 * kGiB));
    EXPECT_TRUE(card.helperRow()->toolTip().contains(QStringLiteral("Gemma")));
    saveGrab(card, QStringLiteral("engine-card-helper-pinned"));
    // Only the badge and the tooltip belong to the pin. The row itself stays as long as the helper
    // runs.
    probe->setMemoryPinned(false);
    EXPECT_TRUE(card.helperRow()->isVisible());
    EXPECT_FALSE(card.helperPinBadge()->isVisible());
    EXPECT_TRUE(card.helperRow()->toolTip().isEmpty());

    EXPECT_TRUE(probe->isPolling());
    card.hide();
    EXPECT_FALSE(model.isMemoryTicking());
    // The process number is still set at this point, so it is the hiding of the card alone that
    // ends the polling.
    EXPECT_FALSE(probe->isPolling());
}

TEST(EngineStatusCardWidget, QwenPinRowNeedsTheModelPlusSixGiBOfPhysicalMemory) {
    test::TempDir dir;
    // The path comes from the same function as in the program, so the folders below the base
    // directory need not be repeated here and follow if they change.
    const QString path = EngineStatusTexts::qwenModelPath(dir.path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    constexpr std::uint64_t size = 2'400'000'000ULL;
    ASSERT_TRUE(file.resize(static_cast<qint64>(size))); // sparse
    file.close();

    // The two sides of the limit: a machine with exactly the model's size plus the headroom
    // qualifies, one with a single byte less does not. This catches a comparison that uses
    // "greater" where "greater or equal" is meant.
    for (const std::uint64_t physical :
         {size + LlamaMemoryPriority::headroomBytes, size + LlamaMemoryPriority::headroomBytes - 1}) {
        SettingsFixture fixture;
        fixture.chooseLayer3(SmoothingBackendChoice::automatic, true);
        SmoothingHealthChannel smoothing;
        // The settings say only "automatic"; that the Qwen model is in use is known from the
        // health alone. The row must appear in this degraded state as well, not just when the
        // health is ready.
        smoothing.setHealth(SmoothingHealth::degraded(SmoothingBackendChoice::automatic,
                                                      SmoothingBackendKind::llamaCppQwen34B(),
                                                      BackendResolution::Banner::appleFMUnavailable()));
        EngineStatusCardModel::Environment environment;
        environment.qwenModelPath = path;
        environment.physicalMemory = [physical] { return physical; };
        EngineStatusCardModel model(
            engineStatusCardInputs(*fixture.settings, nullptr, &smoothing, nullptr, {}, environment));
        EngineStatusCard card(model);
        card.resize(760, 130);
        // Set up before the card is shown, as it is the showing that starts the check.
        QSignalSpy checked(&model, &EngineStatusCardModel::qwenCheckFinished);
        EXPECT_FALSE(card.qwenPinRow()->isVisibleTo(&card)); // starts false
        card.show();
        // The check runs in the background here, with no fake scheduler to pump. wait() runs the
        // event loop until the signal comes and gives up after 5 s, which ends the test.
        ASSERT_TRUE(checked.wait(5000));
        const bool fits = physical >= size + LlamaMemoryPriority::headroomBytes;
        EXPECT_EQ(model.qwenModelFitsRAM(), fits) << physical;
        EXPECT_EQ(card.qwenPinRow()->isVisible(), fits) << physical;
        if (fits) {
            // 2,400,000,000 bytes read as "~3 GB", where rounding to the nearest would give 2: the
            // text must not promise less than the model takes.
            EXPECT_EQ(model.memoryRow().text, QStringLiteral("LLM-Pin: ~3 GB"));
            saveGrab(card, QStringLiteral("engine-card-qwen-pin"));
            // Priority off: the row goes at once.
            fixture.chooseLayer3(SmoothingBackendChoice::automatic, false);
            // Checked without waiting for another check to finish, since turning the priority off
            // needs no look at the file or the memory.
            EXPECT_FALSE(card.qwenPinRow()->isVisible());
        }
    }
}

TEST(EngineStatusCardWidget, OutlivesTheMonitorsThatOwnItsChannels) {
    SettingsFixture fixture;
    // Plain objects take the part of the monitors. The model learns of them through the
    // environment and can so notice when a channel's owner is gone.
    auto sttOwner = std::make_unique<QObject>();
    auto smoothingOwner = std::make_unique<QObject>();
    auto stt = std::make_unique<STTHealthChannel>();
    auto smoothing = std::make_unique<SmoothingHealthChannel>();
    EngineStatusCardModel::Environment environment;
    environment.sttHealthOwner = sttOwner.get();
    environment.smoothingHealthOwner = smoothingOwner.get();
    // Model and card are held by pointer to put their destruction into the hands of the test; as
    // plain locals they would go in the reverse order of their declaration.
    auto model = std::make_unique<EngineStatusCardModel>(
        engineStatusCardInputs(*fixture.settings, stt.get(), smoothing.get(), nullptr, {}, environment));
    auto card = std::make_unique<EngineStatusCard>(*model);
    smoothing->setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
    // Proves that the card really listened to the channel before it is taken away; without that
    // link the rest would pass for nothing.
    EXPECT_EQ(card->llmColumn()->indicator().dot, PaletteColor::systemColor(PaletteColor::System::green));
    // The monitors go first at shutdown, each with its channel.
    stt.reset();
    sttOwner.reset();
    smoothing.reset();
    smoothingOwner.reset();
    // The card holds a reference to the model and must go first. There is no check after this, as
    // the test is about destroying both without touching the channels that are gone.
    card.reset();
    model.reset();
}

// ---- Start page ----

struct StartPageFixture {
    // Completes the inputs that startPageHandles() has begun. The history comes first because its
    // port is made from the store, so the store must exist by then.
    StartPageFixture() {
        history = memoryHistory(historyDefaults);
        inputs.stats = &stats;
        inputs.history = historyRecordsPort(*history);
        inputs.heldKeys = &held;
        inputs.hotkey = HotkeyDescription{QStringLiteral("Alt"), QStringLiteral("rechte Alt"),
                                          QStringLiteral("Halte Alt gedrückt zum Diktieren.")};
        // Each callback notes a name, so a test can compare which settings were asked for, how
        // often and in what order. They capture this, so the fixture has to stay in place and
        // outlive the model that uses them.
        inputs.onOpenEgressSettings = [this] { opened << QStringLiteral("egress"); };
        inputs.onOpenHotkeySettings = [this] { opened << QStringLiteral("hotkey"); };
        inputs.onOpenSTTSettings = [this] { opened << QStringLiteral("stt"); };
        inputs.onOpenSmoothingSettings = [this] { opened << QStringLiteral("layer3"); };
    }
    // Writes both values in one step, so that a listener never sees the new mode together with the
    // old switch.
    void setEgress(bool enabled, EgressAccessMode mode) {
        EgressAPISettings egress = settings.settings->egressApi();
        egress.enabled = enabled;
        egress.accessMode = mode;
        settings.settings->setEgressApi(egress);
    }

    // The order counts twice: the inputs are initialized from the settings, and the history's
    // defaults must be there before the store and be destroyed after it.
    SettingsFixture settings;
    MemoryHistoryDefaults historyDefaults;
    std::unique_ptr<HistoryStore> history;
    DictationStats stats;
    HotkeyLiveState held;
    StartPageModel::Inputs inputs = startPageHandles(*settings.settings);
    QStringList opened;
};

// The widgets of the page's column that are not hidden, top to bottom.
QList<QWidget*> shownItems(StartPageView& page) {
    QList<QWidget*> items;
    for (int i = 0; i < page.column()->count(); ++i) {
        // Null for a layout item that holds no widget, such as a spacer.
        QWidget* widget = page.column()->itemAt(i)->widget();
        // isHidden() is true only for a widget that is hidden itself. With isVisible() the list
        // would be empty as long as the page is not on screen.
        if (widget && !widget->isHidden()) {
            items << widget;
        }
    }
    return items;
}

TEST(StartPage, LANTileOnlyWhileTheAPIIsOpenUnencryptedAsTheSecondItem) {
    StartPageFixture f;
    StartPageModel model(f.inputs);
    StartPageView page(model);
    page.resize(900, 800);
    page.show();
    // Each of the first three cases misses just one condition: the address is local, the network
    // is the tailnet, or the API is off. The case with the tile comes last on purpose, since the
    // checks after the loop need it to be showing.
    const struct {
        bool enabled;
        EgressAccessMode mode;
        bool tile;
    } cases[] = {{true, EgressAccessMode::loopback, false},
                 {true, EgressAccessMode::tailnet, false},
                 {false, EgressAccessMode::lanPlaintext, false},
                 {true, EgressAccessMode::lanPlaintext, true}};
    for (const auto& c : cases) {
        f.setEgress(c.enabled, c.mode);
        EXPECT_EQ(shownItems(page).contains(page.lanRiskTile()), c.tile) << rawValue(c.mode).toStdString();
    }
    // value() gives a null pointer when the list is too short, where an index would be out of
    // range. The tile belongs between the hero card and the engine card.
    ASSERT_EQ(shownItems(page).value(1), page.lanRiskTile());
    EXPECT_EQ(shownItems(page).value(0), page.heroCard());
    EXPECT_EQ(shownItems(page).value(2), page.engineCard());
    QTest::mouseClick(page.lanRiskTile(), Qt::LeftButton);
    EXPECT_EQ(f.opened, QStringList{"egress"});
    saveGrab(*page.lanRiskTile(), QStringLiteral("lan-risk-tile"));
    // The mode stays as it was and only the switch goes off, which alone has to take the tile
    // away.
    f.setEgress(false, EgressAccessMode::lanPlaintext);
    EXPECT_TRUE(page.lanRiskTile()->isHidden());
}

TEST(StartPage, PrivacyCardOnlyWhileTheHistoryIsEmpty) {
    StartPageFixture f;
    int slotsBuilt = 0;
    StartPageModel model(f.inputs);
    // The page does not build the list of recent dictations itself but calls this function for it.
    // The label gets the given parent, which by Qt's rules also deletes it.
    StartPageView page(model, [&slotsBuilt](QWidget* parent) {
        ++slotsBuilt;
        return new QLabel(QStringLiteral("Die fünf neuesten Diktate"), parent);
    });
    page.resize(900, 900);
    page.show();
    // The function must be called once only, when the page is built, and not again by the showing.
    EXPECT_EQ(slotsBuilt, 1);
    ASSERT_NE(page.historyList(), nullptr);
    EXPECT_EQ(shownItems(page).last(), page.historyList());
    EXPECT_TRUE(page.privacyCard()->isVisible());
    saveGrab(page, QStringLiteral("start-page-new-user"));

    f.history->append(dictation(QStringLiteral("Hallo Welt")));
    // Follows within the append itself, without a turn of the event loop. The model has no read to
    // wait for, as this history lives in memory.
    EXPECT_FALSE(page.privacyCard()->isVisible());
    ASSERT_TRUE(f.history->deleteAllEntries());
    // The card is not just a greeting for the first start: it depends on the history being empty
    // now, so it returns once everything is deleted.
    EXPECT_TRUE(page.privacyCard()->isVisible());
}

TEST(StartPage, KeyCapPressedExactlyWhileTheConfiguredChordIsHeld) {
    using M = ModifierKey;
    // The modifiers must be equal as a set, so one more is as wrong as one less. A key is compared
    // only if one is configured: with none, a held 49 is ignored; with 49 configured, both 50 and
    // no key fail. A configuration without modifiers never lights up, even if its key matches.
    const struct {
        const char* name;
        HotkeyConfig configured;
        HotkeyPressState held;
        bool pressed;
    } cases[] = {
        {"exact chord",
         {{M::leftCtrl, M::rightOption}, std::nullopt},
         {{M::leftCtrl, M::rightOption}, std::nullopt},
         true},
        {"one modifier less",
         {{M::leftCtrl, M::rightOption}, std::nullopt},
         {{M::leftCtrl}, std::nullopt},
         false},
        {"one modifier more",
         {{M::leftCtrl, M::rightOption}, std::nullopt},
         {{M::leftCtrl, M::rightOption, M::leftShift}, std::nullopt},
         false},
        {"no key configured ignores a held key",
         {{M::rightOption}, std::nullopt},
         {{M::rightOption}, 49},
         true},
        {"the configured key", {{M::leftCtrl}, 49}, {{M::leftCtrl}, 49}, true},
        {"another key", {{M::leftCtrl}, 49}, {{M::leftCtrl}, 50}, false},
        {"no key held", {{M::leftCtrl}, 49}, {{M::leftCtrl}, std::nullopt}, false},
        {"no modifier configured", {{}, 49}, {{}, 49}, false},
    };
    StartPageFixture f;
    StartPageModel model(f.inputs);
    StartPageView page(model);
    page.resize(900, 800);
    page.show();
    // One page serves all cases, so each also tests that a changed configuration takes effect
    // without a new page.
    for (const auto& c : cases) {
        HotkeySettings hotkey = f.settings.settings->hotkey();
        hotkey.config = c.configured;
        f.settings.settings->setHotkey(hotkey);
        f.held.setState(c.held);
        EXPECT_EQ(page.heroCard()->keyCap()->isPressed(), c.pressed) << c.name;
        // Release: dark again.
        f.held.setState({});
        EXPECT_FALSE(page.heroCard()->keyCap()->isPressed()) << c.name;
    }
    // A new description keeps the press state and the way to the settings.
    HotkeySettings hotkey = f.settings.settings->hotkey();
    hotkey.config = {{M::rightOption}, std::nullopt};
    f.settings.settings->setHotkey(hotkey);
    // Held before the description changes, so that there is a press state which the change could
    // lose.
    f.held.setState({{M::rightOption}, std::nullopt});
    // The description names another key than the configured one on purpose. It is only text for
    // the card; the press state is still worked out from the settings.
    model.setHotkey(HotkeyDescription{QStringLiteral("Strg"), QStringLiteral("linke Strg"),
                                      QStringLiteral("Halte Strg gedrückt zum Diktieren.")});
    EXPECT_TRUE(page.heroCard()->keyCap()->isPressed());
    // The card is asked for again through the page and not kept in a variable, so the check also
    // holds if the new description came with a new card.
    EXPECT_EQ(shownItems(page).value(0), page.heroCard());
    QTest::mouseClick(page.heroCard()->changeButton(), Qt::LeftButton);
    EXPECT_EQ(f.opened, QStringList{"hotkey"});
}

TEST(StartPage, StatsEngineCardAndKeyboardAccess) {
    StartPageFixture f;
    // Brings the LAN tile onto the page, so that the check of Tab stops and names further down
    // covers it as well.
    f.setEgress(true, EgressAccessMode::lanPlaintext);
    StartPageModel model(f.inputs);
    StartPageView page(model);
    page.resize(1000, 900);
    page.show();
    // Recorded after the page is shown, so the cards have to follow by themselves. One dictation
    // of three words and 4.2 s gives "1", "3" and "4 s".
    f.stats.record(QStringLiteral("eins zwei drei"), 4.2);
    // The first card, with the running time, is left out below because its text depends on the
    // real clock.
    const QList<StatCard*> cards = page.statsRow()->cards();
    EXPECT_EQ(cards[1]->valueLabel()->text(), QStringLiteral("1"));
    EXPECT_EQ(cards[2]->valueLabel()->text(), QStringLiteral("3"));
    EXPECT_EQ(cards[3]->valueLabel()->text(), QStringLiteral("4 s"));
    QTest::mouseClick(page.engineCard()->sttColumn(), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseClick(page.engineCard()->llmColumn(), Qt::LeftButton, {}, QPoint(3, 3));
    // Two clicks, two notes, in the order of the clicks: neither column opens the settings of the
    // other.
    EXPECT_EQ(f.opened, (QStringList{"stt", "layer3"}));
    const QStringList problems = test::tabAndNameProblems(&page);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    saveGrab(page, QStringLiteral("start-page"));
}

TEST(StartPage, ThePrivacyCardFollowsTheEngineInUse) {
    StartPageFixture f;
    StartPageModel model(f.inputs);
    StartPageView page(model);
    STTSettings speech = f.settings.settings->stt();
    // Changed after the page was built, so the card's text has to be replaced. The page is never
    // shown in this test; its labels can be read all the same.
    speech.backend.localEngine = LocalSTTEngine::whisperLargeV3;
    f.settings.settings->setStt(speech);
    QStringList shown;
    for (const QLabel* label : page.privacyCard()->findChildren<QLabel*>()) {
        shown << label->text();
    }
    EXPECT_TRUE(shown.contains(PrivacyOnboardingCard::speechLine(speech.backend)));
}

// Both pages scroll with the keyboard, so each is a Tab stop: a named one.
TEST(DashboardPages, TheScrollingPagesAreNamedTabStops) {
    StartPageFixture f;
    StartPageModel startModel(f.inputs);
    TechnikPageModel technikModel(technikPageHandles(*f.settings.settings));
    // Declared after the models, so it is destroyed before them together with the pages, which are
    // its children and hold references to them.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // An empty function in place of the one that builds the history list: the page has to do
    // without that list.
    auto* start = new StartPageView(startModel, {}, &window);
    auto* technik = new TechnikPageView(technikModel, &window);
    column->addWidget(start);
    column->addWidget(technik);
    window.resize(900, 1200);
    window.show();
    EXPECT_EQ(start->accessibleName(), QStringLiteral("Dashboard"));
    EXPECT_EQ(technik->accessibleName(), QStringLiteral("Technikinfo"));
    // Walks the whole window, so the two pages are checked together, as neighbours in one Tab
    // order.
    const QStringList problems = test::tabAndNameProblems(&window);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

// At the width a page has in the narrowest main window (half of a
// 1920-pixel screen) both pages show all of their content: the tiles take
// two rows, texts wrap, nothing needs scrolling sideways. Also in a larger
// font and with the LAN tile shown.
TEST(DashboardPages, BothPagesFitTheNarrowestWindow) {
    test::inNormalAndLargerFont([&](double scale) {
        // Everything is built anew for each font size, so that no widget carries over sizes
        // measured in the other one.
        StartPageFixture f;
        f.setEgress(true, EgressAccessMode::lanPlaintext);
        StartPageModel startModel(f.inputs);
        TechnikPageModel technikModel(technikPageHandles(*f.settings.settings));
        StartPageView start(startModel,
                            [](QWidget* parent) { return new QLabel(QStringLiteral("Verlauf"), parent); });
        TechnikPageView technik(technikModel);
        for (QWidget* page : std::initializer_list<QWidget*>{&start, &technik}) {
            page->resize(test::narrowestPageWidth(), 700);
            page->show();
            // Layouts are settled by posted events. Measured before them, the widgets could still
            // have the sizes from before the resize.
            QApplication::processEvents();
            const QStringList cut = test::cutOffAtTheRight(page);
            // The list names each text that is cut off, and the page and the scale are added, as
            // the same check runs for several combinations.
            EXPECT_TRUE(cut.isEmpty())
                << "font × " << scale << ", " << page->accessibleName().toStdString() << ":\n"
                << cut.join('\n').toStdString();
            page->hide();
        }
    });
}

// Both pages with a history of hundreds of dictations into applications
// with long names, at the width half a 1760-px or 1920-px screen leaves a
// page, in the desktop's font and one a quarter and a half larger: nothing
// reaches past the right edge, and neither page asks the window for more
// than the narrowest window gives it.
TEST(DashboardPages, BothPagesFitHalfAScreenWithHundredsOfEntriesInLargerFonts) {
    const QString apps[] = {
        QStringLiteral("LibreOffice Writer – Quartalsbericht Vertrieb Süd (Entwurf, zweite Fassung)"),
        QStringLiteral("org.gnome.TextEditor.Devel.Nightly.WithAVeryLongApplicationIdentifier"),
        QStringLiteral("Thunderbird")};
    // The font belongs to the whole application and would stay enlarged for the tests that follow,
    // so it is put back at the end. The test uses only EXPECT, which does not return early, so
    // that line is always reached after a failed check.
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.25, 1.5}) {
        QFont font = original;
        // Scaled from the original each time. Starting from the current font would multiply the
        // factors: 1.25 × 1.5 is 1.875.
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        StartPageFixture f;
        f.setEgress(true, EgressAccessMode::lanPlaintext);
        // The entries lie 5 h apart going backwards, so 400 of them reach back 1,995 h, about 83
        // days. The processing times run from 800 to 1,199 ms, and the three application names
        // take turns.
        for (int i = 0; i < 400; ++i) {
            HistoryEntryInit init;
            init.rawText = QStringLiteral("Ein Diktat mit einigen Wörtern darin, Nummer %1").arg(i);
            init.processedText = init.rawText;
            init.processingMs = 800 + i;
            init.audioDurationSec = 12.5;
            init.engine = QStringLiteral("parakeetTdtV3");
            init.targetAppName = apps[i % 3];
            init.targetAppBundleID = QStringLiteral("app.%1").arg(i % 3);
            init.timestamp = QDateTime::currentDateTimeUtc().addSecs(-3600LL * 5 * i);
            f.history->append(std::make_shared<HistoryEntry>(init));
        }
        StartPageModel startModel(f.inputs);
        TechnikPageModel technikModel(technikPageHandles(*f.settings.settings));
        StartPageView start(startModel,
                            [](QWidget* parent) { return new QLabel(QStringLiteral("Verlauf"), parent); });
        TechnikPageView technik(technikModel);
        for (QWidget* page : std::initializer_list<QWidget*>{&start, &technik}) {
            // A page that asks for more than this would keep the window from becoming that narrow,
            // even if its contents looked right at the tested widths.
            EXPECT_LE(page->minimumSizeHint().width(), test::narrowestPageWidth())
                << "font × " << scale << ", " << page->accessibleName().toStdString();
            // Half of 1760 and half of 1920 pixels. The page gets the narrowest width for 880 and
            // 80 pixels more for 960, as the rest of the window keeps its size.
            for (const int window : {880, 960}) {
                page->resize(test::narrowestPageWidth() + (window - 880), 700);
                page->show();
                QApplication::processEvents();
                // The memory line is live: a new figure asks for a new layout,
                // which follows as the next posted event. Check the page as
                // that layout leaves it.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                const QStringList cut = test::cutOffAtTheRight(page);
                EXPECT_TRUE(cut.isEmpty()) << "font × " << scale << ", window " << window << " px, "
                                           << page->accessibleName().toStdString() << ":\n"
                                           << cut.join('\n').toStdString();
                page->hide();
            }
        }
    }
    QApplication::setFont(original);
}

// ---- Technical page ----

TEST(TechnikPage, EmptyHistoryAndTheDatabaseRowsAtTheirRedraw) {
    SettingsFixture fixture;
    MemoryHistoryDefaults historyDefaults;
    auto history = memoryHistory(historyDefaults);
    test::TempDir dir;
    const QString store = dir.file(QStringLiteral("history.store"));
    {
        // Not a database at all: the page only needs a file of some size at this path, while the
        // entries come from the history in memory. The block closes the file, so its 4,096 bytes
        // are written before the page looks.
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    TechnikPageModel::Inputs inputs = technikPageHandles(*fixture.settings);
    inputs.history = historyRecordsPort(*history);
    inputs.historyStorePath = store;
    inputs.processMemory = [] { return std::int64_t{300} * 1024 * 1024; };
    TechnikPageModel model(inputs);
    TechnikPageView page(model);
    page.resize(800, 1400);

    const QStringList last = page.sectionTexts(TechnikPageView::lastDictation);
    EXPECT_EQ(last, QStringList{"Noch kein Diktat aufgezeichnet."});
    // With no dictation there is no last use, so the whole row is missing, its caption included.
    EXPECT_FALSE(page.sectionTexts(TechnikPageView::layer3).contains(QStringLiteral("Zuletzt verwendet")));
    const QStringList database = page.sectionTexts(TechnikPageView::sqlite);
    EXPECT_TRUE(database.contains(QStringLiteral("v12 (verschlüsselt)")));
    // The row depends on a "-wal" file beside the store, which does not exist yet and is added
    // further down.
    EXPECT_FALSE(database.contains(QStringLiteral("Journal-Mode")));
    // filter() gives the texts that contain this part, so exactly one row may carry the count,
    // whatever size follows it.
    EXPECT_TRUE(database.filter(QStringLiteral("0 Einträge · ")).size() == 1);
    // No probe is among the inputs, so there is no helper whose memory could be shown.
    EXPECT_TRUE(page.sectionTexts(TechnikPageView::memory).contains(QStringLiteral("— (inaktiv)")));

    EXPECT_FALSE(model.isMemoryTicking());
    page.show();
    EXPECT_TRUE(model.isMemoryTicking());
    EXPECT_TRUE(model.isSQLiteTicking());
    {
        QFile wal(store + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
        wal.write(QByteArray(512, 'w'));
    }
    // Not before the database section's next redraw.
    EXPECT_FALSE(page.sectionTexts(TechnikPageView::sqlite).contains(QStringLiteral("Journal-Mode")));
    // Does by hand what the page's clock would do later, so the test need not wait for it.
    page.redraw(TechnikPageView::sqlite);
    EXPECT_TRUE(page.sectionTexts(TechnikPageView::sqlite).contains(QStringLiteral("Journal-Mode")));

    history->append(dictation(QStringLiteral("Erstes Diktat")));
    // The shown page follows the append at once. The value is the helper's 2.5 s with two decimals
    // and a German comma.
    EXPECT_TRUE(page.sectionTexts(TechnikPageView::lastDictation).contains(QStringLiteral("2,50 s")));
    EXPECT_TRUE(page.sectionTexts(TechnikPageView::layer3).contains(QStringLiteral("— (Layer 2)")));
    const QStringList problems = test::tabAndNameProblems(&page);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    saveGrab(page, QStringLiteral("technik-page"));
    page.hide();
    EXPECT_FALSE(model.isMemoryTicking());
    EXPECT_FALSE(model.isSQLiteTicking());

    // Hidden, the page draws nothing per dictation; shown again it catches up.
    const QStringList counted = page.sectionTexts(TechnikPageView::layer2);
    history->append(dictation(QStringLiteral("Zweites Diktat")));
    EXPECT_EQ(page.sectionTexts(TechnikPageView::layer2), counted);
    page.show();
    EXPECT_NE(page.sectionTexts(TechnikPageView::layer2), counted);
    // A second page built on the same model shows what is right now. Equal texts mean that the
    // first page has caught up completely and not just changed in some way.
    EXPECT_EQ(page.sectionTexts(TechnikPageView::layer2),
              TechnikPageView(model).sectionTexts(TechnikPageView::layer2));
}

// Every wrapping text of the page gets the height its lines need at the
// width it is given: the engine's model and sampling values, which wrap
// beside their captions, show whole, not cut at their top and bottom. In the
// desktop's font and one a quarter larger, local and remote, from the
// narrowest page to a wide one.
TEST(TechnikPage, WrappedValuesGetTheHeightOfAllTheirLines) {
    test::inNormalAndLargerFont([&](double scale) {
        for (const bool remote : {false, true}) {
            SettingsFixture fixture;
            if (remote) {
                STTSettings speech = fixture.settings->stt();
                speech.backend.mode = STTEngineMode::remote;
                // A long name without blanks is the hard case for wrapping, as there are few
                // places to break it.
                speech.backend.model =
                    QStringLiteral("whisper-large-v3-turbo-german-finetune-q8_0-sehr-lang");
                speech.backend.endpoint =
                    QUrl(QStringLiteral("http://127.0.0.1:9000/v1/audio/transcriptions"));
                fixture.settings->setStt(speech);
            }
            TechnikPageModel model(technikPageHandles(*fixture.settings));
            TechnikPageView page(model);
            // The first width is 200 pixels below the narrowest page, which forces more lines than
            // a user would normally see.
            for (const int width : {test::narrowestPageWidth() - 200, test::narrowestPageWidth(), 1000}) {
                page.resize(width, 700);
                page.show();
                QApplication::processEvents();
                QStringList clipped;
                for (const QLabel* label : page.widget()->findChildren<QLabel*>()) {
                    // Only wrapping labels change their height with their width. Hidden and empty
                    // ones have no lines to cut; isVisibleTo() also leaves out a label whose
                    // parent inside the page is hidden.
                    if (!label->isVisibleTo(&page) || !label->wordWrap() || label->text().isEmpty()) {
                        continue;
                    }
                    // The height the text needs at the width the layout has really given it. A
                    // label lower than that loses part of its lines.
                    const int needed = label->heightForWidth(label->width());
                    if (label->height() < needed) {
                        clipped << QStringLiteral("„%1“: %2 of %3 px high at %4 px wide")
                                       .arg(label->text().left(50))
                                       .arg(label->height())
                                       .arg(needed)
                                       .arg(label->width());
                    }
                }
                // Clipped labels are collected first, so one failure lists them together with
                // their sizes and does not stop at the first.
                EXPECT_TRUE(clipped.isEmpty()) << "font × " << scale << (remote ? ", remote" : ", local")
                                               << ", page " << width << " px:\n"
                                               << clipped.join('\n').toStdString();
                page.hide();
            }
        }
    });
}

TEST(TechnikPage, FollowsTheSettingsAndTheHelper) {
    SettingsFixture fixture;
    auto probe = fakeProbe(3 * kGiB);
    TechnikPageModel::Inputs inputs = technikPageHandles(*fixture.settings);
    inputs.probe = probe.get();
    TechnikPageModel model(inputs);
    TechnikPageView page(model);
    // The page has not been shown up to here, and its texts must still follow the settings.
    STTSettings speech = fixture.settings->stt();
    speech.backend.mode = STTEngineMode::remote;
    // The blanks around the name are there on purpose: the page has to trim them, as the expected
    // "Remote STT (large-v3)" shows.
    speech.backend.model = QStringLiteral(" large-v3 ");
    speech.backend.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9000/v1"));
    fixture.settings->setStt(speech);
    const QStringList engine = page.sectionTexts(TechnikPageView::engine);
    EXPECT_TRUE(engine.contains(QStringLiteral("Remote")));
    EXPECT_TRUE(engine.contains(QStringLiteral("Remote STT (large-v3)")));
    EXPECT_TRUE(engine.contains(QStringLiteral("http://127.0.0.1:9000/v1")));
    fixture.chooseLayer3(SmoothingBackendChoice::remote);
    EXPECT_TRUE(page.sectionTexts(TechnikPageView::layer3).contains(QStringLiteral("Externe API")));
    // A known process number is enough for one reading, so the figure appears although the probe
    // is not polling yet.
    probe->setHelperPID(77);
    EXPECT_TRUE(page.sectionTexts(TechnikPageView::memory).contains(SystemInfo::formatMemory(3 * kGiB)));
    EXPECT_FALSE(probe->isPolling()) << "the hidden page asks for no samples";
    page.show();
    // Polling needs both a process number and a page that is shown. The number stays set below, so
    // the hiding alone stops it.
    EXPECT_TRUE(probe->isPolling());
    page.hide();
    EXPECT_FALSE(probe->isPolling());
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Has to be in place before the tests run, so that a painter warning from any of them counts
    // as a failure.
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
