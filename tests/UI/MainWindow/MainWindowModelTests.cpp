// The main window's state without a display: sections, symbols, view model,
// presenter and size rules.
#include "Bootstrap/PageSettingHandles.h"
#include "Dictation/DeliveryFakes.h"
#include "History/HistoryStore.h"
#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/AliasTestSupport.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "Lexicon/LexiconStore.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/SystemSymbols.h"
#include "UI/MainWindow/AppSection.h"
#include "UI/MainWindow/MainViewTexts.h"
#include "UI/MainWindow/MainWindowPresenter.h"
#include "UI/MainWindow/WindowGeometryPolicy.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace wf {
namespace {

// Sections and symbols

TEST(AppSection, RawValuesTitlesAndOrder) {
    ASSERT_EQ(AppSections::allCases.size(), 5u);
    EXPECT_EQ(AppSections::allCases.front(), AppSection::home);
    EXPECT_EQ(AppSections::allCases.back(), AppSection::settings);
    const std::vector<std::pair<const char*, const char*>> expected = {{"home", "Dashboard"},
                                                                       {"history", "Verlauf"},
                                                                       {"lexicon", "Wörterbücher"},
                                                                       {"technik", "Technikinfo"},
                                                                       {"settings", "Einstellungen"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const AppSection section = AppSections::allCases[i];
        EXPECT_EQ(AppSections::rawValue(section), QString::fromUtf8(expected[i].first));
        EXPECT_EQ(AppSections::id(section), AppSections::rawValue(section));
        EXPECT_EQ(AppSections::title(section), QString::fromUtf8(expected[i].second));
        EXPECT_EQ(AppSections::fromRawValue(AppSections::rawValue(section)), section);
    }
}

TEST(AppSection, OnlyTheExactRawValuesMakeASection) {
    EXPECT_EQ(AppSections::fromRawValue(QStringLiteral("technik")), AppSection::technik);
    for (const char* raw : {"", "Technik", "HOME", " home", "dashboard"}) {
        EXPECT_FALSE(AppSections::fromRawValue(QString::fromUtf8(raw))) << raw;
    }
}

TEST(SystemSymbols, EverySectionSymbolHasAThemeNameAndABundledFile) {
    for (const AppSection section : AppSections::allCases) {
        const QString name = AppSections::systemImage(section);
        const auto source = SystemSymbols::lookup(name);
        ASSERT_TRUE(source) << name.toStdString();
        EXPECT_FALSE(source->themeName.isEmpty());
        EXPECT_TRUE(SystemSymbols::names().contains(name));
        // The bundled file is in the source tree under the symbol's name.
        const QString file = qEnvironmentVariable("WF_SOURCE_DIR") +
                             QStringLiteral("/resources/icons/symbols/") + name + QStringLiteral(".svg");
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    }
    EXPECT_FALSE(SystemSymbols::lookup(QStringLiteral("no.such.symbol")));
}

// Texts

TEST(MainViewTexts, LexiconRowHelpAndBadgeFollowTheCount) {
    struct Case {
        int count;
        const char* help;
        const char* badge;
    };
    for (const Case& c :
         {Case{0, "Wörterbücher", ""}, Case{-3, "Wörterbücher", ""},
          Case{1, "1 neuer Wörterbuch-Vorschlag", "1"}, Case{12, "12 neue Wörterbuch-Vorschläge", "12"}}) {
        EXPECT_EQ(MainViewTexts::sidebarHelp(AppSection::lexicon, c.count), QString::fromUtf8(c.help))
            << c.count;
        EXPECT_EQ(MainViewTexts::badge(AppSection::lexicon, c.count), QString::fromUtf8(c.badge)) << c.count;
    }
    // Other rows keep their title and never show a badge.
    EXPECT_EQ(MainViewTexts::sidebarHelp(AppSection::history, 12), QStringLiteral("Verlauf"));
    EXPECT_TRUE(MainViewTexts::badge(AppSection::history, 12).isEmpty());
    EXPECT_EQ(MainViewTexts::windowTitle(std::nullopt), QStringLiteral("Wortfunk"));
    EXPECT_EQ(MainViewTexts::windowTitle(AppSection::technik), QStringLiteral("Technikinfo"));
    EXPECT_TRUE(MainViewTexts::versionFooter().startsWith(QStringLiteral("Version ")));
}

TEST(MainViewTexts, SidebarSwallowsOnlyLettersDigitsAndBlanks) {
    for (const char* text : {"a", "abc", "Ä", "7", " ", "ß1 "}) {
        EXPECT_TRUE(MainViewTexts::sidebarSwallowsKeyText(QString::fromUtf8(text))) << text;
    }
    // Keys without text (arrows, function keys), punctuation and Tab pass.
    for (const char* text : {"", ".", "a-", "+", "\x1b", "\t"}) {
        EXPECT_FALSE(MainViewTexts::sidebarSwallowsKeyText(QString::fromUtf8(text))) << text;
    }
}

// View model

MainViewModel::Inputs withSettings(AppSettings* settings) {
    return mainViewHandles(*settings);
}

// Settings over a fresh defaults file; `seed` runs on the defaults first.
struct SettingsFixture {
    explicit SettingsFixture(const std::function<void(UserDefaults&)>& seed = {}) {
        if (seed) {
            seed(defaults);
        }
        settings = AppSettings::loadOrSeed(defaults);
    }
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings;
};

TEST(MainViewModel, OnboardingMarkerIsSetExactlyWhenTheChoiceIsOpen) {
    SettingsFixture fresh;
    EXPECT_FALSE(fresh.settings->layer3().hasCompletedLayer3Onboarding);
    MainViewModel open(withSettings(fresh.settings.get()));
    ASSERT_TRUE(open.layer3OnboardingMarker());
    EXPECT_EQ(open.layer3OnboardingMarker()->id, QStringLiteral("layer3-onboarding"));

    SettingsFixture done(
        [](UserDefaults& d) { d.setBool(QStringLiteral("hasCompletedLayer3Onboarding"), true); });
    MainViewModel closed(withSettings(done.settings.get()));
    EXPECT_FALSE(closed.layer3OnboardingMarker());
}

TEST(MainViewModel, HotkeyFollowsTheChordButNotTheMode) {
    SettingsFixture fixture;
    MainViewModel model(withSettings(fixture.settings.get()));
    EXPECT_EQ(model.hotkey(), HotkeyDescription::from(fixture.settings->hotkey().config));
    QSignalSpy spy(&model, &MainViewModel::hotkeyChanged);

    HotkeySettings hotkey = fixture.settings->hotkey();
    hotkey.mode = hotkey.mode == HotkeyMode::hold ? HotkeyMode::toggle : HotkeyMode::hold;
    fixture.settings->setHotkey(hotkey);
    EXPECT_EQ(spy.count(), 0) << "a mode change keeps the description";

    hotkey.config = HotkeyConfig{{ModifierKey::leftCtrl}, std::nullopt};
    fixture.settings->setHotkey(hotkey);
    EXPECT_EQ(spy.count(), 1) << "another modifier";
    EXPECT_EQ(model.hotkey(), HotkeyDescription::from(hotkey.config));

    hotkey.config.keycode = 57; // the space bar
    fixture.settings->setHotkey(hotkey);
    EXPECT_EQ(spy.count(), 2) << "a key code";

    fixture.settings->setHotkey(hotkey);
    EXPECT_EQ(spy.count(), 2) << "the same chord again";
}

TEST(MainViewModel, SettersNotifyOnlyOnChange) {
    MainViewModel model;
    QSignalSpy selection(&model, &MainViewModel::selectionChanged);
    QSignalSpy count(&model, &MainViewModel::lexiconSuggestionCountChanged);
    QSignalSpy engine(&model, &MainViewModel::firstLaunchSheetEngineChanged);
    model.setSelection(AppSection::history);
    model.setSelection(AppSection::history);
    model.setLexiconSuggestionCount(0);
    model.setFirstLaunchSheetEngine(LocalSTTEngine::parakeetTdtV3);
    model.setFirstLaunchSheetEngine(LocalSTTEngine::parakeetTdtV3);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(engine.count(), 1);
    // Assigning the recorder hook always notifies.
    QSignalSpy hook(&model, &MainViewModel::onRecorderActiveChangeChanged);
    model.setOnRecorderActiveChange(nullptr);
    model.setOnRecorderActiveChange(nullptr);
    EXPECT_EQ(hook.count(), 2);
}

// A history with "kubanetes" corrected to "Kubernetes" in two entries: one
// suggestion. The worker's results wait in `deliveries` until a test runs them.
// The decisions come from `decisions` (default: decisions already read from
// the file as `writeDecisions` left it).
struct MiningFixture {
    explicit MiningFixture(
        const char* decisionsJSON = nullptr,
        std::function<std::shared_ptr<AliasSuggestionDecisionSource>(const QString&)> makeDecisions = {},
        bool historyRead = true) {
        test::ensureApplication();
        history = historyRead ? std::move(*HistoryStore::loadInMemoryFallback(30, historyDefaults))
                              : std::move(*HistoryStore::open(dir.file(QStringLiteral("history.store")), 30,
                                                              historyDefaults));
        addCorrected("kubanetes läuft wieder", "Kubernetes läuft wieder");
        addCorrected("wir nutzen kubanetes im Cluster", "wir nutzen Kubernetes im Cluster");
        worker = std::make_shared<LexiconAliasWorker>(std::make_shared<test::WordListSpellChecker>(),
                                                      deliveries.executor());
        if (decisionsJSON != nullptr) {
            dir.write(QStringLiteral("alias-suggestion-decisions.json"), decisionsJSON);
        }
        decisions = makeDecisions ? makeDecisions(decisionsFile())
                                  : std::make_shared<AliasSuggestionDecisionSource>(
                                        std::make_unique<AliasSuggestionDecisionStore>(decisionsFile()));
        model =
            std::make_unique<MainViewModel>(MainViewModel::Inputs{.lexicon = lexiconLibrariesPort(lexicon),
                                                                  .history = historyRecordsPort(*history),
                                                                  .aliasWorker = worker,
                                                                  .aliasDecisions = decisions});
    }

    void addCorrected(const char* processed, const char* correction) {
        HistoryEntryInit init;
        init.processedText = QString::fromUtf8(processed);
        init.userCorrection = QString::fromUtf8(correction);
        history->append(std::make_shared<HistoryEntry>(init));
    }
    QString decisionsFile() const { return dir.file(QStringLiteral("alias-suggestion-decisions.json")); }

    // Waits for `n` results and hands them to the GUI side in the order given.
    void deliver(std::size_t n, std::vector<std::size_t> order = {}) {
        ASSERT_TRUE(deliveries.deliver(n, std::move(order)));
    }

    test::TempDir dir;
    test::MemoryHistoryDefaults historyDefaults;
    std::unique_ptr<HistoryStore> history;
    LexiconStore lexicon{dir.file(QStringLiteral("lexicon.json")), {}};
    test::HeldDeliveries deliveries;
    std::shared_ptr<LexiconAliasWorker> worker;
    std::shared_ptr<AliasSuggestionDecisionSource> decisions;
    std::unique_ptr<MainViewModel> model;
};

TEST(MainViewModel, SuggestionCountHonoursRejectionsButNotDismissedVariants) {
    struct Case {
        const char* decisions;
        int count;
    };
    const std::vector<Case> cases = {
        {nullptr, 1},
        // Only variants dismissed ("rejected" false): still counted.
        {R"({"kubernetes": {"at": "2026-03-01T12:00:00Z", "rejected": false, "dismissedVariants": ["kubanetes"]}})",
         1},
        // A decision of an earlier release without "rejected" is a rejection.
        {R"({"kubernetes": {"at": "2026-03-01T12:00:00Z"}})", 0},
        {R"({"kubernetes": {"at": "2026-03-01T12:00:00Z", "rejected": true}})", 0},
        // An unreadable file means no decisions.
        {"not json", 1},
    };
    for (const Case& c : cases) {
        MiningFixture f(c.decisions);
        f.model->setLexiconSuggestionCount(7);
        f.model->recomputeLexiconSuggestionCount();
        f.deliver(1);
        EXPECT_EQ(f.model->lexiconSuggestionCount(), c.count) << (c.decisions ? c.decisions : "no file");
    }
}

TEST(MainViewModel, AnUnchangedCountDoesNotNotify) {
    MiningFixture f;
    f.model->recomputeLexiconSuggestionCount();
    f.deliver(1);
    ASSERT_EQ(f.model->lexiconSuggestionCount(), 1);
    QSignalSpy spy(f.model.get(), &MainViewModel::lexiconSuggestionCountChanged);
    f.model->recomputeLexiconSuggestionCount();
    f.deliver(1);
    EXPECT_EQ(spy.count(), 0);
}

// The badge follows the lexicon on its own, whether a window shows it or not:
// a rule that already covers the mishearing leaves nothing to suggest.
TEST(MainViewModel, ALexiconChangeRecountsTheBadge) {
    MiningFixture f;
    f.model->recomputeLexiconSuggestionCount();
    f.deliver(1);
    ASSERT_EQ(f.model->lexiconSuggestionCount(), 1);
    f.lexicon.add(QStringLiteral("Kubernetes"), QStringLiteral("kubanetes"), std::nullopt, false);
    f.deliver(1);
    EXPECT_EQ(f.model->lexiconSuggestionCount(), 0);
}

TEST(MainViewModel, AStaleResultNeverOverwritesANewerOne) {
    MiningFixture f;
    f.model->recomputeLexiconSuggestionCount(); // mines the history as it is: 1
    f.decisions->store()->reject(QStringLiteral("kubernetes"));
    f.model->recomputeLexiconSuggestionCount(); // after the rejection: 0
    // The newer result arrives first, the older one after it.
    f.model->setLexiconSuggestionCount(5);
    f.deliver(2, {1, 0});
    EXPECT_EQ(f.model->lexiconSuggestionCount(), 0);
}

// The history is read after the window may already ask for the count: the
// dictations appended meanwhile are only a part of it, so the count waits
// for the read and is mined once, over all of it.
TEST(MainViewModel, TheCountWaitsUntilTheHistoryIsRead) {
    MiningFixture f(nullptr, {}, false);
    ASSERT_FALSE(f.history->isLoaded());
    f.model->setLexiconSuggestionCount(7);
    f.model->recomputeLexiconSuggestionCount();
    f.model->recomputeLexiconSuggestionCount();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.deliveries.count(), 0u) << "nothing mined from a partly read history";
    EXPECT_EQ(f.model->lexiconSuggestionCount(), 7);

    f.history->beginLoading();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.history->isLoaded(); }, 30000));
    f.deliver(1);
    EXPECT_EQ(f.model->lexiconSuggestionCount(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.deliveries.count(), 0u) << "mined once after the read";
}

// Some 20,000 decisions, the one that counts among them: the file is read on
// the source's worker, and the count waits until it is known.
TEST(MainViewModel, AHugeDecisionsFileIsReadOffTheGuiThreadAndTheCountWaitsForIt) {
    MiningFixture f(nullptr, [](const QString& file) {
        std::string json = R"({"kubernetes":{"at":"2026-03-01T12:00:00Z","rejected":true})";
        for (int i = 0; i < 20000; ++i) {
            json += ",\"wort" + std::to_string(i) + R"(":{"at":"2026-03-01T12:00:00Z","rejected":true})";
        }
        json += "}";
        std::ofstream(QFile::encodeName(file).toStdString(), std::ios::binary) << json;
        return std::make_shared<AliasSuggestionDecisionSource>(file);
    });

    f.model->setLexiconSuggestionCount(7);
    f.model->recomputeLexiconSuggestionCount();
    EXPECT_FALSE(f.decisions->isLoaded()) << "the file is not read on the GUI thread";
    EXPECT_EQ(f.deliveries.count(), 0u) << "no count before the decisions are known";
    EXPECT_EQ(f.model->lexiconSuggestionCount(), 7);

    ASSERT_TRUE(QTest::qWaitFor([&] { return f.decisions->isLoaded(); }, 30000));
    f.deliver(1);
    EXPECT_EQ(f.model->lexiconSuggestionCount(), 0) << "the rejection in the file counts";
    EXPECT_EQ(f.decisions->store()->rejectedIDs().size(), 20001u);
}

// A pipe by the decisions file's name gives nothing until someone writes into
// it; nobody does here. It is not waited for: the decisions start empty and
// the count goes on.
TEST(MainViewModel, APipeAsTheDecisionsFileHoldsNothingUp) {
    MiningFixture f(nullptr, [](const QString& file) {
        EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        return std::make_shared<AliasSuggestionDecisionSource>(file);
    });

    f.model->setLexiconSuggestionCount(7);
    f.model->recomputeLexiconSuggestionCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.decisions->isLoaded(); }, 30000));
    f.deliver(1);
    EXPECT_EQ(f.model->lexiconSuggestionCount(), 1);
    EXPECT_TRUE(f.decisions->store()->rejectedIDs().empty());
}

// Presenter

TEST(MainWindowPresenter, RequestsBeforeTheHookAreCarriedOutOnce) {
    MainViewModel model;
    MainWindowPresenter presenter(model);
    presenter.show(AppSection::history);
    presenter.show(AppSection::technik);
    EXPECT_EQ(model.selection(), AppSection::technik) << "selected at once";
    EXPECT_TRUE(presenter.hasPendingPresentation());
    int calls = 0;
    presenter.setBringToFront([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(presenter.hasPendingPresentation());
    presenter.openSettingsSTT();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(model.selection(), AppSection::settings);
    EXPECT_EQ(model.settingsScrollTarget().target(), QStringLiteral("stt-backend"));
    presenter.triggerFirstLaunchSheet(LocalSTTEngine::parakeetTdtV3);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(model.firstLaunchSheetEngine(), LocalSTTEngine::parakeetTdtV3);
}

TEST(MainWindowPresenter, InstallingTheHookWithNothingPendingShowsNothing) {
    MainViewModel model;
    MainWindowPresenter presenter(model);
    int calls = 0;
    presenter.setBringToFront([&] { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(MainWindowPresenter, TheViewModelsRecorderHookReachesTheRootsHook) {
    MainViewModel model;
    MainWindowPresenter presenter(model);
    std::vector<bool> seen;
    presenter.onRecorderActiveChange = [&](bool active) { seen.push_back(active); };
    ASSERT_TRUE(model.onRecorderActiveChange());
    model.onRecorderActiveChange()(true);
    model.onRecorderActiveChange()(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// A window that records what the presenter does to it; setting the autosave
// name "restores" `saved`.
class FakeWindow final : public ConfigurableMainWindow {
public:
    std::optional<QSize> saved;
    QSize size{640, 480};
    QString name;
    int autosaveSets = 0;
    int resizes = 0;
    int limits = 0;
    bool kept = false;

    void keepWhenClosed() override { kept = true; }
    void setContentSizeLimits(QSize min, QSize max) override {
        ++limits;
        size = WindowGeometryPolicy::clampedContentSize(size, min, max); // as a real window does at once
    }
    QString frameAutosaveName() const override { return name; }
    void setFrameAutosaveName(const QString& value) override {
        ++autosaveSets;
        name = value;
        if (saved) {
            size = *saved;
        }
    }
    QSize contentSize() const override { return size; }
    void setContentSize(QSize value) override {
        ++resizes;
        size = value;
    }
};

TEST(MainWindowPresenter, ConfiguresAWindowsFrameOnceAndResetsOneOutOfBounds) {
    struct Case {
        std::optional<QSize> saved;
        QSize opened;
    };
    const std::vector<Case> cases = {
        {QSize(1600, 900), QSize(1180, 720)}, {QSize(800, 900), QSize(1180, 720)},
        {QSize(940, 900), QSize(940, 900)}, // half of a 1920-pixel screen
        {QSize(1300, 500), QSize(1180, 720)}, {QSize(1300, 900), QSize(1300, 900)},
        {QSize(1180, 560), QSize(1180, 560)}, {QSize(1534, 720), QSize(1534, 720)},
        {std::nullopt, QSize(1180, 720)}, // nothing saved: Qt's first size is out of bounds
    };
    for (const Case& c : cases) {
        MainViewModel model;
        MainWindowPresenter presenter(model);
        FakeWindow window;
        window.saved = c.saved;
        presenter.configureWindow(window);
        presenter.configureWindow(window);
        EXPECT_EQ(window.size, c.opened) << (c.saved ? c.saved->width() : 0);
        EXPECT_EQ(window.name, QStringLiteral("WortfunkMainWindow"));
        EXPECT_EQ(window.autosaveSets, 1);
        EXPECT_LE(window.resizes, 1);
        EXPECT_EQ(window.limits, 2) << "limits every time";
        EXPECT_TRUE(window.kept);
    }
}

TEST(WindowGeometryPolicy, ClampsAndDecidesResets) {
    using namespace WindowGeometryPolicy;
    EXPECT_EQ(clampedContentSize(QSize(2000, 400)), QSize(1534, 560));
    EXPECT_EQ(clampedContentSize(QSize(700, 200000)), QSize(880, 100000));
    EXPECT_EQ(clampedContentSize(QSize(940, 700)), QSize(940, 700));
    EXPECT_EQ(clampedContentSize(QSize(1300, 900)), QSize(1300, 900));
    for (const QSize size : {QSize(1600, 720), QSize(870, 720), QSize(1300, 500), QSize(1300, 100001)}) {
        EXPECT_TRUE(frameRestoreNeedsReset(size)) << size.width() << "x" << size.height();
    }
    for (const QSize size : {QSize(1300, 900), QSize(880, 560), QSize(1000, 720), QSize(1534, 100000)}) {
        EXPECT_FALSE(frameRestoreNeedsReset(size)) << size.width() << "x" << size.height();
    }
}

// The smallest window in screen pixels: the usual one at the usual scale
// (and below it), half of a 1280-pixel screen at every larger one.
TEST(WindowGeometryPolicy, TheSmallestWindowAtTheDesktopsScale) {
    using namespace WindowGeometryPolicy;
    for (const auto& [scale, expected] :
         {std::pair{1.0, QSize(880, 560)}, std::pair{0.5, QSize(880, 560)}, std::pair{1.25, QSize(512, 448)},
          std::pair{1.5, QSize(426, 373)}, std::pair{2.0, QSize(320, 280)}}) {
        const QSize smallest = minContentAt(scale);
        EXPECT_EQ(smallest, expected) << "scale " << scale;
        if (scale > 1.0) {
            EXPECT_LE(smallest.width() * scale, 640) << "scale " << scale;
            EXPECT_GT((smallest.width() + 1) * scale, 640) << "scale " << scale << ": as wide as half allows";
        }
    }
}

TEST(WindowGeometryPolicy, FitsARestoredFrameOntoTheScreenItOpensOn) {
    using WindowGeometryPolicy::fittedFrame;
    const QRect small(0, 0, 1280, 800);
    const QMargins decoration(4, 30, 4, 4);
    struct Case {
        QRect frame;
        QRect available;
        QRect fitted;
    };
    const std::vector<Case> cases = {
        // Saved on 2560x1440, opened on 1280x800: shrunk into the free area, the title bar on screen.
        {QRect(900, 40, 1534, 1350), small, QRect(4, 30, 1272, 766)},
        // Fits already: left where it was.
        {QRect(40, 60, 1180, 700), small, QRect(40, 60, 1180, 700)},
        // Fits in size, hangs off the bottom right: moved back on.
        {QRect(600, 400, 1180, 560), small, QRect(96, 236, 1180, 560)},
        // The title bar above the top edge: moved down.
        {QRect(20, 0, 1180, 600), small, QRect(20, 30, 1180, 600)},
        // A panel at the top: the free area starts below it.
        {QRect(20, 10, 1180, 600), QRect(0, 28, 1280, 692), QRect(20, 58, 1180, 600)},
        // 1280x720: the whole window on screen.
        {QRect(0, 0, 1180, 720), QRect(0, 0, 1280, 720), QRect(4, 30, 1180, 686)},
    };
    for (const Case& c : cases) {
        const QRect fitted = fittedFrame(c.frame, c.available, decoration);
        EXPECT_EQ(fitted, c.fitted) << fitted.x() << "," << fitted.y() << " " << fitted.width() << "x"
                                    << fitted.height();
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(decoration)));
    }
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
