/*
 * Checks the rules, texts and search behind the lexicon pages without building a widget: expected
 * German strings, counts and orderings are compared with what the static rule functions return.
 * Tests that need stored data put libraries into a LexiconWorld, whose settings, health and store
 * feed LexiconBackendRules::current; the resulting state then goes to the tile, banner and notice
 * rules. Style and health must be set before that call, because the state holds the values read at
 * that moment. Other tests hand libraries or entries straight to the text and search functions.
 * The sheet and export tests change data, so they read the store or the written file back
 * afterwards.
 */
#include "Bootstrap/PageSettingHandles.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconImporter.h"
#include "UI/Lexicon/LexiconBackendRules.h"
#include "UI/Lexicon/LexiconExportFile.h"
#include "UI/Lexicon/LexiconFixtures.h"
#include "UI/Lexicon/LexiconNavigation.h"
#include "UI/Lexicon/LexiconPageTexts.h"
#include "UI/Lexicon/LexiconRoute.h"
#include "UI/Lexicon/LexiconSearch.h"
#include "UI/Lexicon/LexiconSheetRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wf {
namespace {

using test::entry;
using test::library;
using Tint = LexiconBackendRules::CapTile::Tint;

// Builds the one QCoreApplication of the process on the first call and returns the same object
// afterwards. Qt allows a single instance and keeps references to argc and argv, so both are
// static and live as long as the program.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "lexicon-model-tests";
    // argv is closed with a null pointer, as for main, and argc leaves it out of the count.
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The constructor runs ahead of every test body, so the application object exists before a test
// creates settings, signals or a spell checker.
class LexiconModel : public ::testing::Test {
protected:
    LexiconModel() { app(); }
};

// ---- root page: numbers and banners ----

struct RootCase {
    // Shown through SCOPED_TRACE, so a failure in the shared loop names its row.
    const char* name;
    SmoothingHealth health;
    // Empty leaves the world's prompt style as it was built; a value is written as the expert
    // override before the state is read.
    std::optional<SmoothingPromptStyle> qwenExpertStyle;
    // Number of terms to generate. They must come out active and distinct, which the loop checks
    // before it looks at the tile.
    int activeTerms;
    QString tileValue;
    QString tileNote;
    bool dimmed;
    std::optional<Tint> bar; // absent: no bar
    // Compared with startsWith, so a row can give the whole banner or just its opening words.
    QString bannerStart;     // empty: no banner
};

// One table drives the tile and the banner, as both are derived from the same state. The rows sit
// on the edges of the rules: with a cap of 100, 79 terms give the accent tint, 80 orange and 100
// red, while the cap banner needs 101.
TEST_F(LexiconModel, RootPageTileAndBannerFollowTheActiveBackend) {
    const auto qwen = SmoothingBackendKind::llamaCppQwen34B();
    const auto apple = SmoothingBackendKind::appleFM();
    const auto remote = SmoothingBackendKind::remote(QStringLiteral("gpt"));
    const auto reason = BackendResolution::Banner::appleFMUnavailable();
    const QString capBanner =
        QStringLiteral("Aktive Wörterbücher überschreiten den Cap (100) — die ersten 100 "
                       "Einträge werden im Prompt verwendet (ADR-0036).");
    const QString appleNote = QStringLiteral(
        "Das On-Device-Systemmodell ohne Glättungs-Cap — die Layer-2-Ersetzung wirkt trotzdem.");
    // A degraded health counts as its fallback backend: falling back to a capped one brings back
    // "101 / 100" and the cap banner, falling back to remote shows the bare count. Installing,
    // off, probing and unavailable are treated as having no cap. A backend that ignores the
    // lexicon shows a dash and a dimmed tile, whatever the count.
    const std::vector<RootCase> cases = {
        {"qwen 101", SmoothingHealth::ready(qwen), {}, 101, "101 / 100", "", false, Tint::red, capBanner},
        {"qwen 100", SmoothingHealth::ready(qwen), {}, 100, "100 / 100", "", false, Tint::red, ""},
        {"qwen 80", SmoothingHealth::ready(qwen), {}, 80, "80 / 100", "", false, Tint::orange, ""},
        {"qwen 79", SmoothingHealth::ready(qwen), {}, 79, "79 / 100", "", false, Tint::accent, ""},
        {"apple", SmoothingHealth::ready(apple), {}, 150, "—", appleNote, true, {}, "Aktives Backend (Apple"},
        {"qwen minimal",
         SmoothingHealth::ready(qwen),
         SmoothingPromptStyle::minimal,
         150,
         "—",
         qwen.displayName() + " mit minimalem Prompt-Stil — die Layer-2-Ersetzung wirkt trotzdem.",
         true,
         {},
         "Aktives Backend (Qwen"},
        {"degraded to qwen",
         SmoothingHealth::degraded(SmoothingBackendChoice::automatic, qwen, reason),
         {},
         101,
         "101 / 100",
         "",
         false,
         Tint::red,
         capBanner},
        {"degraded to remote",
         SmoothingHealth::degraded(SmoothingBackendChoice::automatic, remote, reason),
         {},
         101,
         "101",
         "Backend ohne Cap",
         false,
         {},
         ""},
        {"installing", SmoothingHealth::installing(0.5), {}, 101, "101", "Backend ohne Cap", false, {}, ""},
        {"off", SmoothingHealth::off(), {}, 101, "101", "Backend ohne Cap", false, {}, ""},
        {"probing", SmoothingHealth::probing(), {}, 101, "101", "Backend ohne Cap", false, {}, ""},
        {"unavailable",
         SmoothingHealth::unavailable(SmoothingBackendChoice::automatic, reason),
         {},
         3,
         "3",
         "Backend ohne Cap",
         false,
         {},
         ""},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per row keeps the style and health of one row from leaking into the next.
        test::LexiconWorld world({library(QStringLiteral("Projekt"), test::terms(c.activeTerms))});
        if (c.qwenExpertStyle) {
            world.setExpertStyle(*c.qwenExpertStyle);
        }
        world.setHealth(c.health);
        const auto state = LexiconBackendRules::current(
            world.health.get(), lexiconPromptStyleHandles(*world.settings), world.lexicon());
        // Guards the premise of the row: if generated terms were dropped or merged, the tile would
        // be compared against the wrong count. ASSERT ends the whole test here, not just this row.
        ASSERT_EQ(state.activeTermCount, c.activeTerms);

        const auto tile = LexiconBackendRules::capTile(state);
        EXPECT_EQ(tile.value, c.tileValue);
        EXPECT_EQ(tile.note, c.tileNote);
        EXPECT_EQ(tile.dimmed, c.dimmed);
        EXPECT_EQ(tile.progress.has_value(), c.bar.has_value());
        if (c.bar) {
            EXPECT_EQ(tile.tint, *c.bar);
            // The bar stops at full: 79 terms give 0.79, while 101 terms would give 1.01 and are
            // held at 1.0.
            EXPECT_DOUBLE_EQ(*tile.progress, std::min(c.activeTerms / 100.0, 1.0));
        }
        const auto banner = LexiconBackendRules::librariesBanner(state);
        if (c.bannerStart.isEmpty()) {
            // The message dereferences the banner, which works because gtest evaluates it just on
            // failure, and failure here means that a banner exists.
            EXPECT_FALSE(banner.has_value()) << banner->toStdString();
        } else {
            // ASSERT rather than EXPECT, since the next line dereferences the banner.
            ASSERT_TRUE(banner.has_value());
            EXPECT_TRUE(banner->startsWith(c.bannerStart)) << banner->toStdString();
        }
    }
}

// Pits the plain totals against the active counts. Library B is switched off and Helm is a
// disabled entry, so both must appear in the totals but not in the active numbers.
TEST_F(LexiconModel, StatTilesCountAllLibrariesAndTheDeduplicatedActiveTerms) {
    test::LexiconWorld world({library(QStringLiteral("A"), {entry("Kubernetes"), entry("Helm", false)}),
                              library(QStringLiteral("B"), {entry("kubernetes"), entry("Argo")}, false),
                              library(QStringLiteral("C"), {entry("KUBERNETES"), entry("Istio")})});
    const auto& libraries = world.store->libraries();
    const auto libs = LexiconPageTexts::librariesTile(libraries);
    EXPECT_EQ(libs.title, QStringLiteral("Wörterbücher"));
    EXPECT_EQ(libs.value, QStringLiteral("3"));
    EXPECT_EQ(libs.subtitle, QStringLiteral("2 aktiv"));
    // The total is 2 + 2 + 2 = 6, with disabled entries and libraries included. Active are
    // Kubernetes from A, KUBERNETES and Istio from C; the first two differ only in case and count
    // once, which leaves 2.
    const auto entries = LexiconPageTexts::entriesTile(libraries, world.store->aggregateActiveTermCount());
    EXPECT_EQ(entries.value, QStringLiteral("6"));
    EXPECT_EQ(entries.subtitle, QStringLiteral("2 aktiv (dedupliziert)"));
}

// ---- library list and search ----

TEST_F(LexiconModel, SearchShowsMatchingLibrariesAsRowsAndOtherEntriesAsHits) {
    const auto kubernetes = library(QStringLiteral("Kubernetes"), {entry("kubectl")});
    // The library name does not contain "kube", so this library can appear only through its
    // entries: Kubelet by its term, Pod by its sounds-like text "kube pod".
    const auto cluster =
        library(QStringLiteral("Cluster"), {entry("Kubelet"), entry("Pod", true, "kube pod")});
    // Same word in two roles: here it is a library name and must give a row, in the next library
    // it is a term and must give a hit.
    const auto names = library(QStringLiteral("Müller"), {entry("Ärger")});
    const auto people = library(QStringLiteral("Leute"), {entry("Müller")});
    const std::vector libraries = {kubernetes, cluster, names, people};

    struct Case {
        const char* query;
        QStringList rows;
        // No value means that no search is running; an empty list means that a search ran and
        // found no entry.
        std::optional<QStringList> hits; // "library/term"
    };
    // Queries are trimmed and compared without regard to case, umlauts included, but "muller" does
    // not find "Müller". The entry kubectl is missing from the hits for "kube" because its library
    // already matches by name. A blank query shows all libraries in their given order.
    const std::vector<Case> cases = {
        {"kube", {"Kubernetes"}, QStringList{"Cluster/Kubelet", "Cluster/Pod"}},
        {"  KUBE \n", {"Kubernetes"}, QStringList{"Cluster/Kubelet", "Cluster/Pod"}},
        {"MÜLLER", {"Müller"}, QStringList{"Leute/Müller"}},
        {"muller", {}, QStringList{}},
        {"   ", {"Kubernetes", "Cluster", "Müller", "Leute"}, std::nullopt},
        {"", {"Kubernetes", "Cluster", "Müller", "Leute"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const QString query = QString::fromUtf8(c.query);
        QStringList rows;
        for (const auto& lib : LexiconSearch::filteredLibraries(libraries, query)) {
            rows << lib.name;
        }
        EXPECT_EQ(rows, c.rows);
        const auto hits = LexiconSearch::entryHits(libraries, query);
        // Must stop on a mismatch: the comparison below dereferences the expected list whenever
        // the search returned hits.
        ASSERT_EQ(hits.has_value(), c.hits.has_value());
        if (hits) {
            QStringList found;
            for (const auto& hit : *hits) {
                found << hit.library.name + QLatin1Char('/') + hit.entry.term;
            }
            EXPECT_EQ(found, *c.hits);
        }
    }
    // A decomposed umlaut in the query still finds the composed name.
    EXPECT_EQ(LexiconSearch::filteredLibraries(libraries, QStringLiteral("Mu\u0308ller")).size(), 1u);
    // The text quotes the query as typed, with its spaces, although the search itself trims it.
    EXPECT_EQ(LexiconSearch::noHitsText(QStringLiteral(" x ")), QStringLiteral("Keine Treffer für „ x “."));
}

TEST_F(LexiconModel, CountersRowBadgesAndDeleteTexts) {
    const auto three = library(QStringLiteral("Drei"), {entry("a"), entry("b", false), entry("c", false)});
    const auto one = library(QStringLiteral("Eins"), {entry("a")});
    // The total of 3 includes the two disabled entries. The second counter is optional and has a
    // value here because some entries are disabled.
    EXPECT_EQ(LexiconPageTexts::entryCounter(three) + QStringLiteral(" · ") +
                  *LexiconPageTexts::disabledCounter(three),
              QStringLiteral("3 Einträge · 2 stillgelegt"));
    EXPECT_EQ(LexiconPageTexts::entryCounter(one), QStringLiteral("1 Eintrag"));
    // With nothing disabled there is no second counter at all, rather than one that says 0.
    EXPECT_FALSE(LexiconPageTexts::disabledCounter(one));
    EXPECT_EQ(LexiconPageTexts::kindBadge(one), QStringLiteral("Eigenes"));
    EXPECT_EQ(LexiconPageTexts::kindBadge(test::builtIn(QStringLiteral("X"), {})),
              QStringLiteral("Eingebaut"));
    EXPECT_EQ(LexiconPageTexts::deleteTitle(three), QStringLiteral("Wörterbuch „Drei“ löschen?"));
    EXPECT_TRUE(
        LexiconPageTexts::deleteMessage(three).startsWith(QStringLiteral("Alle 3 Einträge gehen verloren.")));
    // The name is looked up by id in the given list. An id that is not in it, as on the next line,
    // falls back to the generic word instead of an empty title.
    EXPECT_EQ(LexiconPageTexts::libraryName({three}, three.id), QStringLiteral("Drei"));
    EXPECT_EQ(LexiconPageTexts::libraryName({three}, QUuid::createUuid()), QStringLiteral("Wörterbuch"));
}

TEST_F(LexiconModel, TheSwitchOfADisabledLibraryFollowsTheCap) {
    auto active = library(QStringLiteral("Aktiv"), test::terms(80));
    const auto newTerm = library(QStringLiteral("Neu"), {entry("Term 1"), entry("Frisch")}, false);
    const auto known =
        library(QStringLiteral("Bekannt"), {entry("TERM 2"), entry("term 3"), entry("Aus", false)}, false);
    test::LexiconWorld world({active, newTerm, known});
    const LexiconLibrariesPort lexicon = world.lexicon();
    EXPECT_FALSE(LexiconPageTexts::switchUsable(lexicon, newTerm, 100));
    // Takes the answer of switchUsable: false gives the reason for the locked switch, true gives
    // an empty text and so no tooltip.
    EXPECT_EQ(LexiconPageTexts::switchTooltip(false),
              QStringLiteral("Cap erreicht — deaktiviere zuerst ein anderes Wörterbuch."));
    EXPECT_TRUE(LexiconPageTexts::switchUsable(lexicon, known, 100));
    EXPECT_TRUE(LexiconPageTexts::switchUsable(lexicon, newTerm, std::nullopt)) << "no cap, no limit";
    EXPECT_TRUE(LexiconPageTexts::switchUsable(lexicon, active, 100)) << "switching off is always allowed";
    EXPECT_TRUE(LexiconPageTexts::switchTooltip(true).isEmpty());
}

// Library ids and tool pages share one path of QUuids, so a tool page is recognised by a fixed id.
// Two of these ids are spelled out here, which makes a changed constant fail the test; the third
// is checked by a round trip through identifier.
TEST_F(LexiconModel, TheRouteKnowsTheThreeToolPagesAndPushesOneElementAtATime) {
    EXPECT_EQ(
        LexiconRoute::toolPage(QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-DED11C70DED1"))),
        LexiconToolPage::conflicts);
    EXPECT_EQ(
        LexiconRoute::toolPage(QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-a11a5c0de001"))),
        LexiconToolPage::aliasCheck);
    EXPECT_EQ(LexiconRoute::toolPage(LexiconRoute::identifier(LexiconToolPage::suggestions)),
              LexiconToolPage::suggestions);
    // A random id, such as that of a library, must not be taken for a tool page.
    EXPECT_FALSE(LexiconRoute::toolPage(QUuid::createUuid()));

    std::vector<QUuid> path;
    // The navigation works directly on the caller's vector, so path has to outlive nav, and the
    // checks can read the result from path.
    const auto nav = LexiconNavigation::over(path);
    const QUuid a = QUuid::createUuid();
    nav.push(a);
    // Pushing the id that is already on top adds a second element; repeats are not merged.
    nav.push(a);
    EXPECT_EQ(path, (std::vector<QUuid>{a, a}));
    nav.pop();
    nav.pop();
    // One pop more than there were pushes: popping an empty path does nothing.
    nav.pop();
    EXPECT_TRUE(path.empty());
}

// ---- name sheets ----

TEST_F(LexiconModel, NameSheetsTrimAndRefuseBlankOrUnchangedNames) {
    using namespace LexiconNameSheetRules;
    struct Case {
        Kind kind;
        const char* initial;
        const char* field;
        std::optional<QString> confirmed;
    };
    // The trimmed field is the result, and inner spaces stay: " Mein  Projekt " becomes "Mein
    // Projekt". A rename is refused if the trimmed field equals the initial name, with case
    // counting. The initial name is not trimmed for this, so " Projekt " may be renamed to
    // "Projekt" without typing anything.
    const std::vector<Case> cases = {
        {Kind::newLibrary, "", "  X  ", QStringLiteral("X")},
        {Kind::newLibrary, "", " \n\t ", std::nullopt},
        {Kind::newLibrary, "", " Mein  Projekt ", QStringLiteral("Mein  Projekt")},
        {Kind::rename, "Projekt", "Projekt", std::nullopt},
        {Kind::rename, "Projekt", "  Projekt \n", std::nullopt},
        {Kind::rename, "Projekt", "projekt", QStringLiteral("projekt")},
        {Kind::rename, "Projekt", "   ", std::nullopt},
        {Kind::rename, " Projekt ", " Projekt ", QStringLiteral("Projekt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(confirmedName(c.kind, QString::fromUtf8(c.field), QString::fromUtf8(c.initial)),
                  c.confirmed);
    }
    // The old name goes into the text as it is; angle brackets are not escaped.
    EXPECT_EQ(texts(Kind::rename, QStringLiteral("A<b>")).explanation,
              QStringLiteral("Vergib einen neuen Namen für „A<b>“."));
    EXPECT_EQ(texts(Kind::newLibrary).confirmTitle, QStringLiteral("Anlegen"));
}

// ---- library page ----

TEST_F(LexiconModel, LibraryPageCountsSortsAndSearches) {
    struct CountCase {
        std::vector<LexiconEntry> entries;
        QString header;
    };
    // The "x von y aktiv" form appears as soon as one entry is disabled, even for a single entry.
    // Otherwise just the total is shown, with the singular for exactly 1 and the plural for 0.
    const std::vector<CountCase> counts = {
        {{entry("a"), entry("b"), entry("c", false)}, QStringLiteral("2 von 3 aktiv")},
        {{entry("a"), entry("b"), entry("c")}, QStringLiteral("3 Einträge")},
        {{entry("a")}, QStringLiteral("1 Eintrag")},
        {{}, QStringLiteral("0 Einträge")},
        {{entry("a", false)}, QStringLiteral("0 von 1 aktiv")},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(LexiconPageTexts::entryCountHeader(library(QStringLiteral("L"), c.entries)), c.header);
    }
    // No library, as after its deletion, reads like an empty one.
    EXPECT_EQ(LexiconPageTexts::entryCountHeader(std::nullopt), QStringLiteral("0 Einträge"));

    // These two terms differ only in case. The expected lists keep them in input order, so the
    // sort must treat them as equal and be stable.
    const auto first = entry("beta");
    const auto second = entry("Beta");
    const std::vector entries = {entry("zeta"),
                                 entry("Alpha"),
                                 first,
                                 second,
                                 entry("Übel", true, "uebel"),
                                 entry("Kubernetes", true, "Kuba Netz")};
    auto terms = [](const std::vector<LexiconEntry>& list) {
        QStringList out;
        for (const auto& e : list) {
            out << e.term;
        }
        return out;
    };
    // An empty query returns all entries, sorted. Übel stands before zeta, which a plain code
    // point comparison would not give, since Ü has a higher code than z.
    EXPECT_EQ(terms(LexiconSearch::filteredEntries(entries, QString())),
              (QStringList{"Alpha", "beta", "Beta", "Kubernetes", "Übel", "zeta"}));
    EXPECT_EQ(terms(LexiconSearch::filteredEntries(entries, QStringLiteral("  BET "))),
              (QStringList{"beta", "Beta"}));
    // Matches the sounds-like text "Kuba Netz", as the term Kubernetes does not contain "netz".
    EXPECT_EQ(terms(LexiconSearch::filteredEntries(entries, QStringLiteral("netz"))),
              (QStringList{"Kubernetes"}));
    // An umlaut is not reduced to its base letter. The next query finds the same entry, but by its
    // sounds-like text "uebel".
    EXPECT_EQ(terms(LexiconSearch::filteredEntries(entries, QStringLiteral("ubel"))), (QStringList{}));
    EXPECT_EQ(terms(LexiconSearch::filteredEntries(entries, QStringLiteral("uebel"))), (QStringList{"Übel"}));
}

struct NoticeCase {
    const char* name;
    SmoothingBackendKind kind;
    std::optional<SmoothingPromptStyle> qwenExpertStyle;
    int activeTerms;
    QString start; // empty: no notice
    // An empty end accepts whatever the notice ends with, because endsWith is true for an empty
    // string.
    QString end;
};

TEST_F(LexiconModel, LibraryPageNoticeRules) {
    const auto qwen = SmoothingBackendKind::llamaCppQwen34B();
    // The reason for the notice depends on backend and style first, then on the count: 3 terms are
    // enough where the lexicon is ignored, while a capped backend needs 101 and stays quiet at
    // 100. A remote backend has no notice even at 500.
    const std::vector<NoticeCase> cases = {
        {"apple", SmoothingBackendKind::appleFM(), {}, 3, "Aktives Backend (", "deine Pflege wirkt weiter."},
        {"qwen minimal", qwen, SmoothingPromptStyle::minimal, 3, qwen.displayName() + " läuft mit minimalem",
         "ein anderes Backend wählen."},
        {"qwen 101", qwen, {}, 101, qwen.displayName() + " nutzt nur die ersten 100 Einträge", "(ADR-0036)."},
        {"qwen structured 101", qwen, SmoothingPromptStyle::structured, 101,
         qwen.displayName() + " nutzt nur", ""},
        {"qwen 100", qwen, {}, 100, "", ""},
        {"remote default style", SmoothingBackendKind::remote(QStringLiteral("m")), {}, 500, "", ""},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::LexiconWorld world({library(QStringLiteral("L"), test::terms(c.activeTerms))});
        if (c.qwenExpertStyle) {
            world.setExpertStyle(*c.qwenExpertStyle);
        }
        world.setHealth(SmoothingHealth::ready(c.kind));
        const auto notice = LexiconBackendRules::libraryPageNotice(LexiconBackendRules::current(
            world.health.get(), lexiconPromptStyleHandles(*world.settings), world.lexicon()));
        if (c.start.isEmpty()) {
            EXPECT_FALSE(notice.has_value());
            // Rows without a notice end here, because the checks below dereference it.
            continue;
        }
        ASSERT_TRUE(notice.has_value());
        EXPECT_TRUE(notice->startsWith(c.start)) << notice->toStdString();
        EXPECT_TRUE(notice->endsWith(c.end)) << notice->toStdString();
    }
    // A state made by hand, with no backend, the default style and 500 terms: without a backend
    // even a large count gives no notice.
    EXPECT_FALSE(LexiconBackendRules::libraryPageNotice({std::nullopt, {}, 500}));
}

// The watch draws the pages again once per change of the prompt-style
// settings (expert mode and override moved together count once) and not for
// other Layer-3 values; the state reads the style through the handles, and
// without them the defaults apply.
TEST_F(LexiconModel, TheWatchFollowsThePromptStyleSettingsOnce) {
    test::LexiconWorld world({library(QStringLiteral("L"), test::terms(3))});
    const auto styles = lexiconPromptStyleHandles(*world.settings);
    LexiconBackendWatch watch(nullptr, styles, world.lexicon());
    int changes = 0;
    QObject::connect(&watch, &LexiconBackendWatch::changed, [&changes] { ++changes; });

    // The settings are read as a whole, changed in one value and written back, so the prompt style
    // in them stays the same and the watch must keep silent.
    Layer3Settings other = world.settings->layer3();
    other.setToneEnabled(true);
    world.settings->setLayer3(other);
    EXPECT_EQ(changes, 0);

    world.setExpertStyle(SmoothingPromptStyle::minimal);
    // The test runs no event loop between the change and this check, so the signal has to arrive
    // directly from the setter.
    EXPECT_EQ(changes, 1);

    const auto qwen = SmoothingBackendKind::llamaCppQwen34B();
    world.setHealth(SmoothingHealth::ready(qwen));
    const LexiconBackendState withStyles =
        LexiconBackendRules::current(world.health.get(), styles, world.lexicon());
    EXPECT_EQ(withStyles.promptStyle, SmoothingPromptStyle::minimal);
    EXPECT_TRUE(LexiconBackendRules::ignoresLexicon(withStyles));
    // Same world and health, but without the handles: the stored minimal style is not seen, and
    // the default, which does use the lexicon, takes its place.
    const LexiconBackendState defaults =
        LexiconBackendRules::current(world.health.get(), std::nullopt, world.lexicon());
    EXPECT_EQ(defaults.promptStyle, SmoothingPromptStyle::minimalWithLexicon);
    EXPECT_FALSE(LexiconBackendRules::ignoresLexicon(defaults));
}

TEST_F(LexiconModel, ADeletedLibraryHasNoCurrentLibraryAndAddingChangesNothing) {
    const auto kept = library(QStringLiteral("Bleibt"), {entry("a")});
    test::LexiconWorld world({kept});
    // Stands for a library that was deleted while its page or sheet was still open; no library in
    // the store has this id.
    const QUuid gone = QUuid::createUuid();
    EXPECT_FALSE(LexiconPageTexts::currentLibrary(world.store->libraries(), gone));
    // Having no id differs from an unknown id: here the store's library is returned, while the
    // unknown id above gives nothing.
    EXPECT_EQ(LexiconPageTexts::currentLibrary(world.store->libraries(), std::nullopt)->name,
              QStringLiteral("Bleibt"));
    HunspellSpellChecker checker;
    LexiconEntrySheetModel sheet(LexiconEntrySheetConfig::add(world.lexicon(), checker, gone));
    sheet.term = QStringLiteral("Neu");
    // A copy, not a reference; otherwise the list would later be compared with itself.
    const auto before = world.store->libraries();
    const int revision = world.store->revision();
    // Confirming still reports success although there is no library to take the entry. The two
    // checks after it show that neither the content nor the revision moved, so nothing was
    // written.
    EXPECT_TRUE(sheet.confirm());
    EXPECT_EQ(world.store->libraries(), before);
    EXPECT_EQ(world.store->revision(), revision);
}

TEST_F(LexiconModel, ExportFileNameAndEntryRowTexts) {
    // The name is trimmed at both ends and the slash, a path separator, becomes a hyphen. The
    // space inside the name stays.
    EXPECT_EQ(LexiconPageTexts::exportFileName(QStringLiteral("  Kunde/Projekt A  ")),
              QStringLiteral("wort-funk-woerterbuch-Kunde-Projekt A.json"));
    auto plain = entry("Helm");
    EXPECT_EQ(LexiconPageTexts::soundsLikeLine(plain), QStringLiteral("klingt wie: —"));
    // An empty string in the optional is not the same as no value, yet it must count as having no
    // sounds-like text.
    plain.soundsLike = QString();
    EXPECT_FALSE(LexiconPageTexts::hasSoundsLike(plain));
    EXPECT_FALSE(LexiconPageTexts::ipaLine(plain));
    auto rich = entry("Kubernetes", false, " kuba,  netes ");
    rich.ipa = QStringLiteral("ku.bɐ");
    // The row shows the stored text untouched: its outer and double spaces stay behind the label.
    EXPECT_EQ(LexiconPageTexts::soundsLikeLine(rich), QStringLiteral("klingt wie:  kuba,  netes "));
    EXPECT_EQ(LexiconPageTexts::ipaLine(rich), QStringLiteral("IPA: ku.bɐ"));
    // The argument is the entry's present state, so a disabled entry offers to be enabled.
    EXPECT_EQ(LexiconPageTexts::toggleMenuTitle(false), QStringLiteral("Aktivieren"));
    EXPECT_EQ(LexiconPageTexts::toggleMenuSymbol(false), QStringLiteral("play.circle"));
    EXPECT_TRUE(
        LexiconPageTexts::entrySwitchTooltip(false).startsWith(QStringLiteral("Eintrag stillgelegt")));
}

// ---- entry sheet, on Debian's hunspell dictionaries ----

TEST_F(LexiconModel, EntrySheetWarnsAboutRealWordsAndDuplicatesButStillConfirms) {
    HunspellSpellChecker checker;
    // The notices below depend on German words being known. Without the dictionary the test stops
    // here with the name of the package instead of failing on a text.
    ASSERT_TRUE(checker.availableLanguages().contains(QStringLiteral("de"))) << "hunspell-de-de missing";
    auto kube = entry("Kubernetes");
    test::LexiconWorld world({library(QStringLiteral("Cloud"), {kube})});
    const QUuid libId = world.store->libraries().front().id;

    LexiconEntrySheetModel add(LexiconEntrySheetConfig::add(world.lexicon(), checker, libId));
    // A new sheet starts with an empty term, which cannot be confirmed.
    EXPECT_FALSE(add.confirmEnabled());
    add.term = QStringLiteral("Ladeer");
    EXPECT_EQ(add.confirmLabel(), QStringLiteral("Hinzufügen"));
    add.soundsLike = QStringLiteral("laden");
    EXPECT_EQ(
        *add.riskNotice(),
        QStringLiteral("»laden« ist ein echtes Wort — der Wörterbuch-Ersatz würde auch absichtlich diktierte "
                       "Vorkommen treffen. Sicherer als Mehrwort-Eintrag (mit Kontext davor/danach)."));
    // The sounds-like text is split at commas. The single words laden and Haus are reported, in
    // lower case and now in the plural form; "lade dir", which has several words, and "ladeer" are
    // not.
    add.soundsLike = QStringLiteral("laden, Haus, lade dir, ladeer");
    EXPECT_TRUE(add.riskNotice()->startsWith(QStringLiteral("»laden«, »haus« sind echte Wörter — ")));
    // The label is the sole change caused by a risk: confirming stays possible.
    EXPECT_EQ(add.confirmLabel(), QStringLiteral("Trotzdem hinzufügen"));

    // The duplicate check ignores outer spaces and case, so this matches the stored Kubernetes.
    add.term = QStringLiteral("  kubernetes ");
    add.soundsLike = QStringLiteral("kuba netes");
    EXPECT_EQ(
        *add.duplicateNotice(),
        QStringLiteral(
            "Begriff existiert schon in »Cloud« — beim Aufräumen werden die Einträge zusammengeführt."));
    // The same sheet gets new values. Confirming trims the texts, and a sounds-like text of spaces
    // alone is stored as no value.
    add.term = QStringLiteral("  Helm ");
    add.soundsLike = QStringLiteral("   ");
    add.ipa = QStringLiteral("  hɛlm  ");
    add.isProtected = true;
    EXPECT_TRUE(add.confirm());
    // Fetched after confirming, because the entry is appended by it, and read before the next
    // change to the store.
    const LexiconEntry& added = world.store->libraries().front().entries.back();
    EXPECT_EQ(added.term, QStringLiteral("Helm"));
    EXPECT_EQ(added.soundsLike, std::nullopt);
    EXPECT_EQ(added.ipa, QStringLiteral("hɛlm"));
    EXPECT_TRUE(added.isProtected);

    // The sheet is filled from the entry handed over and recognises it in the store, so its own
    // term raises no duplicate notice.
    LexiconEntrySheetModel edit(LexiconEntrySheetConfig::edit(world.lexicon(), checker, libId, kube));
    EXPECT_EQ(edit.term, QStringLiteral("Kubernetes"));
    EXPECT_FALSE(edit.duplicateNotice()) << "the edited entry is no duplicate of itself";
    edit.soundsLike = QStringLiteral("laden");
    EXPECT_EQ(edit.confirmLabel(), QStringLiteral("Trotzdem speichern"));
    EXPECT_TRUE(edit.confirm());
    // The edit changes the entry in its place: Kubernetes is still the first one, ahead of the
    // added Helm.
    EXPECT_EQ(world.store->libraries().front().entries.front().soundsLike, QStringLiteral("laden"));

    // The blank rule holds for editing too, and confirm itself refuses, not just the state of the
    // button.
    edit.term = QStringLiteral(" \n ");
    EXPECT_FALSE(edit.confirmEnabled());
    EXPECT_FALSE(edit.confirm());
}

// ---- export ----

TEST_F(LexiconModel, ExportWritesAPrivateFileTheImporterReadsBack) {
    // Disabled, protected and with both optional texts set, so that a field lost on the way out or
    // in shows up when the file is read back.
    auto rich = entry("Kubernetes", false, "kuba netes");
    rich.ipa = QStringLiteral("ku.bɐ");
    rich.isProtected = true;
    const auto lib = library(QStringLiteral("Cloud"), {rich, entry("Helm")});
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("out.json"));
    ASSERT_TRUE(LexiconExportFile::write(lib, path).has_value());
    // The keyword struct is needed because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits of st_mode; what remains must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto parsed = LexiconImporter::parseFile(path);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ(parsed->front().library.name, QStringLiteral("Cloud"));
    ASSERT_EQ(parsed->front().entries.size(), 2u);
    EXPECT_TRUE(LexiconImporter::isIdentical(parsed->front().entries[0], rich));
    // The id is compared on its own, so the round trip must keep the entry's identity as well as
    // its content.
    EXPECT_EQ(parsed->front().entries[0].id, rich.id);

    const QString blocked = test::unwritableFolder(dir);
    const auto refused = LexiconExportFile::write(lib, blocked + QStringLiteral("/out.json"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().isEmpty());
    // A refused export must leave no partial file behind.
    EXPECT_FALSE(QFileInfo::exists(blocked + QStringLiteral("/out.json")));
}

} // namespace
} // namespace wf
