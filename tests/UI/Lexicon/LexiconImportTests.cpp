// Export and import on the libraries page without widgets: the page's import
// flow and banner timer, and the state of the two import sheets, over a real
// store writing into a temporary folder.
#include "Foundation/FakeScheduler.h"
#include "Lexicon/LexiconExporter.h"
#include "Lexicon/LexiconImporter.h"
#include "Lexicon/LexiconStore.h"
#include "UI/Lexicon/LexiconExportFile.h"
#include "UI/Lexicon/LexiconFixtures.h"
#include "UI/Lexicon/LexiconImportFlow.h"
#include "UI/Lexicon/LexiconImportModels.h"
#include "UI/Lexicon/LexiconImportTexts.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Action = LexiconImportPlan::EntryDelta::Action;
using test::entry;
using test::library;

// Takes the entry by value, so the id is overwritten in a copy. Tests use it to give entries in
// different documents the same id, which the planner can match on apart from the term.
LexiconEntry withId(LexiconEntry e, const QUuid& id) {
    e.id = id;
    return e;
}

// Same idea for libraries: a document library given the id of a stored one is matched by id even
// when the names differ.
LexiconLibrary withLibId(LexiconLibrary lib, const QUuid& id) {
    lib.id = id;
    return lib;
}

// A real LexiconStore in its own temporary folder, together with the fake clock the flows run on.
// Member order matters: the constructor passes a path from dir to store, so dir has to be
// declared, and thus constructed, before store. Destruction runs the other way, so the folder
// outlives the store.
struct Store {
    explicit Store(std::vector<LexiconLibrary> libraries)
        : store(dir.file(QStringLiteral("lexicon.json")), std::move(libraries)) {}
    // The index is not checked. Tests that reach for a library an import should have created
    // therefore assert the library count first, so a failed import ends the test instead of
    // reading past the end.
    const LexiconLibrary& lib(int index) const { return store.libraries()[static_cast<std::size_t>(index)]; }
    // The file name is fixed, so a Store has one bundle file at a time. Open it before asking for
    // the next.
    QString bundleFile(const std::vector<LexiconLibrary>& libraries) const {
        return dir.write(QStringLiteral("bundle.json"),
                         LexiconExporter::encode(LexiconExporter::bundle(libraries)));
    }
    QString documentFile(const LexiconLibrary& library) const {
        return dir.write(QStringLiteral("one.json"),
                         LexiconExporter::encode(LexiconExporter::document(library)));
    }
    // Gets plans the way the page does: the libraries are encoded, written to disk and opened by a
    // flow, which plans them against what the store holds at that moment. A refused file fails the
    // expectation and yields an empty list, so the missing request is not dereferenced.
    std::vector<LexiconImportPlan> plans(const std::vector<LexiconLibrary>& libraries) {
        LexiconImportFlow flow(lexiconLibrariesPort(store), scheduler);
        auto request = flow.open(bundleFile(libraries));
        EXPECT_TRUE(request.has_value());
        return request ? request->plans : std::vector<LexiconImportPlan>{};
    }
    // Ignores case, so an entry that came in twice as "Flux" and "FLUX" counts as 2 and shows up
    // as a duplicate.
    int termCount(const LexiconLibrary& lib, const QString& term) const {
        return static_cast<int>(
            std::count_if(lib.entries.begin(), lib.entries.end(), [&](const LexiconEntry& e) {
                return e.term.compare(term, Qt::CaseInsensitive) == 0;
            }));
    }

    test::TempDir dir;
    test::FakeScheduler scheduler;
    LexiconStore store;
};

// Collects what a sheet reports.
struct Reports {
    // Gets one element per call of a close callback, so its size tells whether a sheet reported
    // once, several times or not at all.
    std::vector<std::pair<LexiconImportOutcome, int>> seen;
    // The preview's callback carries no count, so a fixed 1 fills the second field. Tests of that
    // sheet look at the outcome alone. The callback captures this, so a Reports object is declared
    // before its model and outlives it.
    LexiconImportReport::OnClose single() {
        return [this](LexiconImportOutcome outcome) { seen.emplace_back(outcome, 1); };
    }
    LexiconBundleImportModel::OnClose bundle() {
        return [this](LexiconImportOutcome outcome, int count) { seen.emplace_back(outcome, count); };
    }
};

// Round trip into the same store. The export keeps the library ids, so both libraries find
// themselves again as merge targets, and every entry compares as identical.
TEST(LexiconExchange, ExportAllIsPrivateHoldsEveryLibraryAndComesBackAsTwoUnchangedMerges) {
    Store s({library(QStringLiteral("Cloud"), {entry("Helm", true, "helm"), entry("Argo", false)}),
             library(QStringLiteral("Leer aus"), {entry("Kubectl")}, false)});
    const QString path = s.dir.file(QStringLiteral("alle.json"));
    ASSERT_TRUE(LexiconExportFile::writeAll(s.store.libraries(), path).has_value());
    // Qt keeps one hex digit of read, write and execute bits for owner, user, group and others, so
    // the mask covers all four classes and a single group or other bit would fail the comparison.
    // The user digit describes the current user, who is also the owner of a file just written,
    // hence both pairs are expected.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadUser | QFileDevice::WriteUser);

    LexiconImportFlow flow(lexiconLibrariesPort(s.store), s.scheduler);
    auto request = flow.open(path);
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->isBundle());
    EXPECT_EQ(request->fileName, QStringLiteral("alle.json"));
    ASSERT_EQ(request->plans.size(), 2u) << "the disabled library is exported too";

    Reports reports;
    LexiconBundleImportModel bundle(lexiconLibrariesPort(s.store), request->plans, request->fileName,
                                    reports.bundle());
    // Rows come in the order of the exported libraries, so row n has to point at library n of the
    // store.
    for (int row : {0, 1}) {
        EXPECT_EQ(bundle.rows()[static_cast<std::size_t>(row)].resolutionTag,
                  LexiconImportTarget::mergeInto(s.lib(row).id));
    }
    // Taken just before applying, so the difference counts the store changes made by applyAll
    // alone: one for each of the two merges.
    const int revision = s.store.revision();
    bundle.applyAll();
    EXPECT_EQ(s.store.revision(), revision + 2) << "every active row is applied, also an unchanged one";
    ASSERT_EQ(reports.seen.size(), 1u);
    // The count is 0 although two rows were applied, because neither had a ticked addition or
    // update. With nothing counted the outcome is skipped, not imported.
    EXPECT_EQ(reports.seen[0], std::make_pair(LexiconImportOutcome::skipped, 0));
    // Passes the sheet's report on to the flow, which turns outcome and count into the banner
    // text.
    flow.handleImportOutcome(reports.seen[0].first, reports.seen[0].second);
    EXPECT_EQ(flow.importInfo(), QStringLiteral("Keine Änderungen — alle Einträge waren bereits aktuell."));
    EXPECT_EQ(s.lib(0).entries.size(), 2u);
}

// One entry anywhere is enough. It counts even when both the entry and its library are disabled,
// while an empty list and libraries without entries offer nothing to export.
TEST(LexiconExchange, ExportIsOfferedWhileSomeLibraryHoldsAnEntry) {
    EXPECT_FALSE(LexiconImportTexts::canExport({}));
    EXPECT_FALSE(
        LexiconImportTexts::canExport({library(QStringLiteral("A"), {}), library(QStringLiteral("B"), {})}));
    EXPECT_TRUE(LexiconImportTexts::canExport(
        {library(QStringLiteral("A"), {}), library(QStringLiteral("B"), {entry("x", false)}, false)}));
}

TEST(LexiconExchange, AFileIsReadThroughTheCappedReaderAndARefusalGivesTheGermanReason) {
    Store s({library(QStringLiteral("Cloud"), {entry("Helm")})});
    QFile big(s.dir.file(QStringLiteral("gross.json")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte above the limit is the smallest size that has to be refused.
    ASSERT_TRUE(big.resize(LexiconImporter::maximumFileSize + 1)); // sparse: nothing to read but its size
    big.close();
    // The cases fail at different points: valid JSON with a foreign format, text that is not JSON,
    // a proper bundle with an empty list, a file over the size limit, and a path from dir.file
    // under which nothing was written. The first two share one message.
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {s.dir.write(QStringLiteral("fremd.json"), R"({"format": "something-else", "libraries": []})"),
         QStringLiteral("Diese Datei ist kein Wortfunk-Wörterbuch.")},
        {s.dir.write(QStringLiteral("kein-json.json"), "<html>"),
         QStringLiteral("Diese Datei ist kein Wortfunk-Wörterbuch.")},
        {s.dir.write(QStringLiteral("leer.json"),
                     R"({"format": "wort-funk-lexicon-bundle", "formatVersion": 1,
                         "exportedAt": "2026-01-01T00:00:00Z", "libraries": []})"),
         QStringLiteral("Die Datei enthält keine Wörterbücher.")},
        {big.fileName(), QStringLiteral("Die Datei ist größer als 10 MiB und wird nicht importiert.")},
        {s.dir.file(QStringLiteral("fehlt.json")),
         QStringLiteral("Die Datei konnte nicht gelesen werden: Die Datei wurde nicht gefunden.")},
    };
    for (const auto& c : cases) {
        // A fresh flow per case, so neither the error text nor the change count carries over from
        // the previous file.
        LexiconImportFlow flow(lexiconLibrariesPort(s.store), s.scheduler);
        int changes = 0;
        QObject::connect(&flow, &LexiconImportFlow::changed, [&changes] { ++changes; });
        EXPECT_FALSE(flow.open(c.path).has_value()) << c.path.toStdString();
        EXPECT_EQ(flow.importError(), c.message) << c.path.toStdString();
        // Checked before clearImportError, so the count covers the refusal alone: setting the
        // error is announced exactly once.
        EXPECT_EQ(changes, 1);
        flow.clearImportError();
        EXPECT_FALSE(flow.importError().has_value());
    }
    // None of the refused files touched the store.
    EXPECT_EQ(s.lib(0).entries.size(), 1u);
}

// What counts is the number of plans, not the format of the file: the file is written as a bundle,
// but with a single library the request does not call itself one. The empty store has no match, so
// the plan creates "Solo".
TEST(LexiconExchange, AOneLibraryBundleGoesToThePreview) {
    Store s({});
    LexiconImportFlow flow(lexiconLibrariesPort(s.store), s.scheduler);
    const auto request = flow.open(s.bundleFile({library(QStringLiteral("Solo"), {entry("a")})}));
    ASSERT_TRUE(request.has_value());
    EXPECT_FALSE(request->isBundle());
    EXPECT_EQ(request->plans.front().resolution,
              LexiconImportPlan::Resolution::createNew(QStringLiteral("Solo")));
}

// Each banner starts a 4 s timer that is not cancelled by later banners. When it fires, it clears
// the banner if the text is still the one it was started for. The steps below follow from that
// rule.
TEST(LexiconExchange, TheBannerTimerComparesByText) {
    Store s({});
    LexiconImportFlow flow(lexiconLibrariesPort(s.store), s.scheduler);
    const QString done = QStringLiteral("Import abgeschlossen.");
    const QString unchanged = QStringLiteral("Keine Änderungen — alle Einträge waren bereits aktuell.");

    // Another text 2 s later stays until 4 s after it was set.
    flow.handleImportOutcome(LexiconImportOutcome::imported, 1);
    // Counted from the first banner, its timer is due at 4 s. The second banner is set at 2 s, so
    // its own timer is due at 6 s.
    s.scheduler.advance(2s);
    flow.handleImportOutcome(LexiconImportOutcome::skipped, 1);
    s.scheduler.advance(2s);
    // At 4 s the first timer has fired, found a different text and left it alone. The next 2 s
    // bring the second timer, which clears its own text.
    EXPECT_EQ(flow.importInfo(), unchanged);
    s.scheduler.advance(2s);
    EXPECT_FALSE(flow.importInfo().has_value());

    // The same text again: the first timer clears it early, also after a close.
    flow.handleImportOutcome(LexiconImportOutcome::imported, 1);
    // The clock for this part starts anew: the first timer is due at 4 s, the banner is closed by
    // hand at 1 s, and the same text is set again with a timer due at 5 s.
    s.scheduler.advance(1s);
    flow.clearImportInfo();
    // A count of 0 gives the same text as 1 does, which is what makes the older timer take this
    // banner for its own.
    flow.handleImportOutcome(LexiconImportOutcome::imported, 0);
    EXPECT_EQ(flow.importInfo(), done);
    // This reaches 4 s, so the banner goes after 3 s on screen instead of 4.
    s.scheduler.advance(3s);
    EXPECT_FALSE(flow.importInfo().has_value());
    // Lets the second timer, still due at 5 s, run out. Otherwise it would be among the pending
    // timers of the next part.
    s.scheduler.advance(10s);

    // A cancel changes nothing and arms nothing.
    flow.handleImportOutcome(LexiconImportOutcome::imported, 3);
    EXPECT_EQ(flow.importInfo(), QStringLiteral("Import abgeschlossen — 3 Wörterbücher aktualisiert."));
    // Read after the import has started its timer, so an equal number afterwards shows that the
    // cancel started none.
    const auto pending = s.scheduler.pendingTimers();
    flow.handleImportOutcome(LexiconImportOutcome::cancelledAll, 2);
    EXPECT_EQ(s.scheduler.pendingTimers(), pending);
    EXPECT_EQ(flow.importInfo(), QStringLiteral("Import abgeschlossen — 3 Wörterbücher aktualisiert."));
}

// ---- bundle sheet ----

TEST(LexiconBundleImport, ABundleOfThreeStartsOnMergeByIdMergeByNameAndNew) {
    // The ids are made up front because the store and the bundle both need them: one for the match
    // by id, one to show that a built-in library is not matched even by its own id.
    const QUuid sharedId = QUuid::createUuid();
    const QUuid builtInId = QUuid::createUuid();
    LexiconLibrary builtIn = test::builtIn(QStringLiteral("Neu"), {entry("x")});
    builtIn.id = builtInId;
    Store s({withLibId(library(QStringLiteral("Projekt"), {entry("Helm")}), sharedId),
             library(QStringLiteral("Kunden"), {}), builtIn});
    // The first library matches "Projekt" by id despite its other name, the second matches
    // "Kunden" by name without regard to case. The third shares id and name with the built-in
    // library and still starts as a new one.
    auto plans = s.plans(
        {withLibId(library(QStringLiteral("Anders benannt"), {entry("Helm"), entry("Argo")}), sharedId),
         library(QStringLiteral("KUNDEN"), {entry("Meier")}),
         withLibId(library(QStringLiteral("Neu"), {entry("a"), entry("b")}), builtInId)});
    Reports reports;
    LexiconBundleImportModel bundle(lexiconLibrariesPort(s.store), plans, QStringLiteral("b.json"),
                                    reports.bundle());
    ASSERT_EQ(bundle.rows().size(), 3u);
    EXPECT_EQ(bundle.rows()[0].resolutionTag, LexiconImportTarget::mergeInto(sharedId));
    // The name field is filled from the document even while the row merges, so it is ready if the
    // row is switched to a new library.
    EXPECT_EQ(bundle.rows()[0].customName, QStringLiteral("Anders benannt"));
    EXPECT_EQ(bundle.rows()[1].resolutionTag, LexiconImportTarget::mergeInto(s.lib(1).id));
    EXPECT_EQ(bundle.rows()[2].resolutionTag, LexiconImportTarget::createNew());
    EXPECT_EQ(bundle.rows()[2].customName, QStringLiteral("Neu"));

    // The choices run from a new library through one merge for each of the two user libraries to
    // skipping. The built-in library is left out.
    QStringList titles;
    for (const auto& choice : bundle.choices()) {
        titles << choice.title;
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Als neues Wörterbuch anlegen"),
                                   QStringLiteral("Mergen mit: Projekt"),
                                   QStringLiteral("Mergen mit: Kunden"), QStringLiteral("Überspringen")}));
    EXPECT_EQ(LexiconImportTexts::bundleTitle(3), QStringLiteral("3 Wörterbücher importieren"));
    // Row 0 adds Argo and finds Helm identical, row 1 adds Meier, row 2 adds a and b: 1 + 1 + 2 =
    // 4 additions, no update, 1 identical.
    const auto totals = bundle.totals();
    EXPECT_EQ(std::tie(totals.adds, totals.updates, totals.identicals), std::make_tuple(4, 0, 1));
    EXPECT_EQ(LexiconImportTexts::bundleImportButton(bundle.activeCount()),
              QStringLiteral("Importieren (3 Wörterbücher)"));

    // Merged into "Kunden" by a new choice: compared afresh; skipping drops a row from the totals.
    bundle.applyResolutionChange(0, LexiconImportTarget::createNew());
    // Without a target there is nothing to compare with, so Helm turns from identical into an
    // addition beside Argo.
    EXPECT_EQ(bundle.rows()[0].plan.addCount(), 2);
    EXPECT_EQ(bundle.rows()[0].plan.resolution,
              LexiconImportPlan::Resolution::createNew(QStringLiteral("Anders benannt")));
    bundle.applyResolutionChange(2, LexiconImportTarget::skip());
    // Row 0 now brings 2 and row 1 still 1. The 2 additions of the skipped row no longer count.
    EXPECT_EQ(bundle.totals().adds, 3);
    EXPECT_EQ(LexiconImportTexts::bundleImportButton(bundle.activeCount()),
              QStringLiteral("Importieren (2 Wörterbücher)"));
    // The refused change leaves the row as it was, on skip, rather than falling back to a new
    // library.
    bundle.applyResolutionChange(2, LexiconImportTarget::mergeInto(builtInId));
    EXPECT_EQ(bundle.rows()[2].resolutionTag, LexiconImportTarget::skip())
        << "a built-in library is no target";
}

TEST(LexiconBundleImport, RowsAreToldApartByPositionNotByLibraryId) {
    const QUuid id = QUuid::createUuid();
    Store s({library(QStringLiteral("Ziel"), {})});
    // Both documents carry the same library id, so any lookup by id would hit the first row for
    // both. The changes below go to one row at a time, and the other has to stay as it was.
    auto plans = s.plans({withLibId(library(QStringLiteral("Erste"), {entry("a")}), id),
                          withLibId(library(QStringLiteral("Zweite"), {entry("b")}), id)});
    Reports reports;
    LexiconBundleImportModel bundle(lexiconLibrariesPort(s.store), plans, QStringLiteral("b.json"),
                                    reports.bundle());
    bundle.applyResolutionChange(1, LexiconImportTarget::skip());
    bundle.setCustomName(0, QStringLiteral("Nur die erste"));
    bundle.toggleExpanded(1);
    EXPECT_TRUE(bundle.rows()[0].isActive());
    EXPECT_FALSE(bundle.rows()[1].isActive());
    EXPECT_EQ(bundle.rows()[1].customName, QStringLiteral("Zweite"));
    EXPECT_FALSE(bundle.rows()[0].isExpanded);
    bundle.applyResolutionChange(7, LexiconImportTarget::skip()); // out of range: ignored
    bundle.applyAll();
    ASSERT_EQ(s.store.libraries().size(), 2u);
    // "Ziel" keeps index 0 and the new library is appended. Its name and its entry "a" together
    // show that row 0 was the one applied.
    EXPECT_EQ(s.lib(1).name, QStringLiteral("Nur die erste"));
    EXPECT_EQ(s.lib(1).entries.front().term, QStringLiteral("a"));
}

TEST(LexiconBundleImport, TwoRowsMergingIntoOneLibraryAddNoEntryTwice) {
    const QUuid argo = QUuid::createUuid();
    Store s({library(QStringLiteral("Cloud"), {entry("Helm")})});
    const QUuid cloud = s.lib(0).id;
    // The second document holds the same Argo under its id and once more
    // under another id and spelling, plus one entry of its own.
    auto plans =
        s.plans({withLibId(library(QStringLiteral("Cloud"),
                                   {withId(entry("Argo", true, "argo"), argo), entry("Flux")}),
                           cloud),
                 library(QStringLiteral("CLOUD"), {withId(entry("Argo", true, "argo"), argo),
                                                   entry("FLUX", true, "flucks"), entry("Kubectl")})});
    Reports reports;
    LexiconBundleImportModel bundle(lexiconLibrariesPort(s.store), plans, QStringLiteral("b.json"),
                                    reports.bundle());
    EXPECT_EQ(bundle.rows()[1].resolutionTag, LexiconImportTarget::mergeInto(cloud));
    EXPECT_EQ(bundle.rows()[1].plan.addCount(), 3) << "planned against the library before the import";
    // Rows are applied in order, and the second has to be compared with what the first left
    // behind. Argo is then present by id, FLUX meets Flux by its term and becomes an update, and
    // Kubectl remains as an addition: Helm, Argo, Flux and Kubectl make 4. Applying the second
    // plan as it was first built would add Argo and Flux twice.
    bundle.applyAll();
    const LexiconLibrary& merged = s.lib(0);
    EXPECT_EQ(merged.entries.size(), 4u);
    for (const QString& term : {QStringLiteral("Argo"), QStringLiteral("Flux"), QStringLiteral("Kubectl")}) {
        EXPECT_EQ(s.termCount(merged, term), 1) << term.toStdString();
    }
    // Compares in lower case so that the test does not settle which spelling survives the merge.
    const auto flux = std::find_if(merged.entries.begin(), merged.entries.end(), [](const LexiconEntry& e) {
        return e.term.toLower() == QLatin1String("flux");
    });
    EXPECT_EQ(flux->soundsLike, QStringLiteral("flucks")) << "the later row's change is merged in";
    ASSERT_EQ(reports.seen.size(), 1u);
    // Both rows count, although they went into one library: the number is about rows, not about
    // distinct targets.
    EXPECT_EQ(reports.seen[0], std::make_pair(LexiconImportOutcome::imported, 2));
}

TEST(LexiconBundleImport, ReplanningKeepsTheTicksByEntryId) {
    const QUuid kept = QUuid::createUuid();
    const QUuid dropped = QUuid::createUuid();
    const QUuid nowThere = QUuid::createUuid();
    // Planned without a target, so all three entries are additions and start out ticked. The next
    // step removes one tick by hand.
    LexiconImportPlan previous = LexiconImporter::buildPlan(
        {{QUuid::createUuid(), QStringLiteral("D"), true, QStringLiteral("user")},
         {withId(entry("Kept"), kept), withId(entry("Dropped"), dropped), withId(entry("There"), nowThere)},
         ReferenceDate::now(),
         std::nullopt},
        std::nullopt);
    previous.selectedAddIds.remove(dropped);
    // "There" has the same id and content as in the document and becomes identical. "kept" has
    // another id but the same term apart from case, and its differing soundsLike makes it an
    // update. "Dropped" has no counterpart and stays an addition.
    LexiconLibrary target =
        library(QStringLiteral("Ziel"), {withId(entry("There"), nowThere), entry("kept", true, "k")});
    previous.resolution = LexiconImportPlan::Resolution::mergeInto(target.id);

    const auto plan = LexiconBundleImportModel::replanKeepingTicks(previous, target);
    EXPECT_EQ(plan.resolution, previous.resolution);
    EXPECT_EQ(plan.selectedAddIds, QSet<QUuid>{}) << "the unticked addition stays unticked";
    // The ticks are keyed by the id of the incoming entry, not by that of the entry it updates.
    // This is what lets a tick follow its entry from the additions to the updates.
    EXPECT_EQ(plan.selectedUpdateIds, QSet<QUuid>{kept})
        << "a ticked addition that became an update stays ticked";
    EXPECT_EQ(plan.identicalCount(), 1);
}

// Four rows, one counted: the first is active but identical, the second adds an entry, the third
// is skipped, and the last is active but has nothing to tick.
TEST(LexiconBundleImport, TheBannerCountsActiveRowsThatHadATickedAdditionOrUpdate) {
    Store s({library(QStringLiteral("Da"), {entry("same")})});
    // A copy with its id intact, so the first row merges into the library it came from.
    const LexiconLibrary existing = s.lib(0);
    auto plans = s.plans({existing,                                       // all identical
                          library(QStringLiteral("Neu A"), {entry("a")}), // adds
                          library(QStringLiteral("Neu B"), {entry("b")}), // adds, skipped below
                          library(QStringLiteral("Leer"), {})});          // nothing
    Reports reports;
    LexiconBundleImportModel bundle(lexiconLibrariesPort(s.store), plans, QStringLiteral("b.json"),
                                    reports.bundle());
    bundle.applyResolutionChange(2, LexiconImportTarget::skip());
    bundle.applyAll();
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0], std::make_pair(LexiconImportOutcome::imported, 1));
    EXPECT_EQ(LexiconImportTexts::resultText(LexiconImportOutcome::imported, 1),
              QStringLiteral("Import abgeschlossen."));
    // "Da" was there before, "Neu A" and "Leer" are new. Being created does not depend on being
    // counted.
    EXPECT_EQ(s.store.libraries().size(), 3u) << "the empty library is created too";
}

TEST(LexiconBundleImport, TheImportGateAndTheNameOfANewLibrary) {
    Store s({});
    auto plans = s.plans(
        {library(QStringLiteral("Eins"), {entry("a")}), library(QStringLiteral("Zwei"), {entry("b")})});
    Reports reports;
    LexiconBundleImportModel bundle(lexiconLibrariesPort(s.store), plans, QStringLiteral("b.json"),
                                    reports.bundle());
    // Blanks and a line break count as no name. One active row without a name blocks the whole
    // import, although the other row is fine.
    bundle.setCustomName(0, QStringLiteral("  \n"));
    EXPECT_TRUE(bundle.rows()[0].nameRequired());
    EXPECT_TRUE(bundle.isImportDisabled());
    bundle.applyAll();
    EXPECT_TRUE(reports.seen.empty()) << "nothing happens while the button is disabled";
    // A skipped row needs no name, so this lifts the block while the name is still blank.
    bundle.applyResolutionChange(0, LexiconImportTarget::skip());
    EXPECT_FALSE(bundle.isImportDisabled());
    bundle.applyResolutionChange(1, LexiconImportTarget::skip());
    EXPECT_TRUE(bundle.isImportDisabled()) << "no active row";
    // The blank name is still in the field after skipping and switching back, so a new one has to
    // be typed before applyAll can run.
    bundle.applyResolutionChange(0, LexiconImportTarget::createNew());
    bundle.setCustomName(0, QStringLiteral(" Mit Rand "));
    bundle.applyAll();
    ASSERT_EQ(s.store.libraries().size(), 1u);
    EXPECT_EQ(s.lib(0).name, QStringLiteral("Mit Rand")) << "handed on as typed, trimmed by the store";
    // The sheet has already reported its import, so a later cancel must not add a second report.
    bundle.cancel();
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0].first, LexiconImportOutcome::imported);
}

TEST(LexiconBundleImport, DetailLinesNameTwentyTermsPerKind) {
    // "u1" and "U1" match without regard to case and differ in soundsLike, so the plan has 21
    // additions and one update.
    LexiconLibrary target = library(QStringLiteral("Ziel"), {entry("u1", true, "alt")});
    std::vector<LexiconEntry> entries = test::terms(21, QStringLiteral("n"));
    entries.push_back(entry("U1", true, "neu"));
    const auto plan = LexiconImporter::buildPlan(
        LexiconExporter::document(library(QStringLiteral("Doc"), entries)), target);
    const QStringList lines = LexiconImportTexts::detailLines(plan);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Neu: n1, n2, ")));
    // With 21 additions the list stops after n20 and the ellipsis stands for the rest. The single
    // update below gets no ellipsis and appears in the document's spelling.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("n20 …")));
    EXPECT_EQ(lines[1], QStringLiteral("Aktualisiert: U1"));
}

// ---- preview sheet ----

TEST(LexiconImportPreview, MergingADocumentWhoseEntriesAreAllPresent) {
    // The document is made from the first library, so the match goes by id. The built-in library
    // of the same name must neither be picked as target nor show up among the choices.
    Store s({library(QStringLiteral("Cloud"), {entry("Helm"), entry("Argo")}),
             test::builtIn(QStringLiteral("Cloud"), {entry("Helm")})});
    Reports reports;
    LexiconImportPreviewModel model(lexiconLibrariesPort(s.store),
                                    LexiconImporter::buildPlan(LexiconExporter::document(s.lib(0)), s.store),
                                    reports.single());
    EXPECT_EQ(model.resolutionTag(), LexiconImportTarget::mergeInto(s.lib(0).id));
    EXPECT_EQ(model.createName(), QStringLiteral("Cloud"));
    EXPECT_FALSE(model.wantsNameFocus());
    EXPECT_EQ(model.sourceLine(), QStringLiteral("Quelle: „Cloud“ · 2 Einträge"));
    EXPECT_EQ(model.resolutionSubtitle(), QStringLiteral("Wird mit „Cloud“ zusammengeführt."));
    EXPECT_EQ(model.identicalOnlyBanner(),
              QStringLiteral(
                  "Alle 2 Einträge sind bereits im Ziel vorhanden. „Importieren“ schließt ohne Änderung."));
    ASSERT_EQ(model.choices().size(), 2u) << "built-in libraries are never offered";
    EXPECT_EQ(model.choices()[1].title, QStringLiteral("In bestehendes mergen: Cloud"));
    // Having nothing to add does not block the button: the import closes the sheet and reports it
    // as skipped.
    EXPECT_FALSE(model.isImportDisabled());
    // Three attempts to close and one report: after the first importNow the model ignores both a
    // second click and a cancel.
    model.importNow();
    model.importNow();
    model.cancel();
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0].first, LexiconImportOutcome::skipped);
    EXPECT_EQ(s.lib(0).entries.size(), 2u);
}

TEST(LexiconImportPreview, ABlankNameIsRequiredAndSwitchingTargetsReplans) {
    Store s({library(QStringLiteral("Ziel"), {entry("Helm", true, "helm")})});
    // The blank name gives no match by name, so the plan starts on a new library, and the sheet
    // asks for a name before anything can be imported.
    LexiconLibrary document = library(QStringLiteral("  "), {entry("Helm", true, "hellm"), entry("Argo")});
    Reports reports;
    LexiconImportPreviewModel model(lexiconLibrariesPort(s.store),
                                    LexiconImporter::buildPlan(LexiconExporter::document(document), s.store),
                                    reports.single());
    EXPECT_EQ(model.resolutionTag(), LexiconImportTarget::createNew());
    EXPECT_TRUE(model.wantsNameFocus());
    EXPECT_TRUE(model.createNameTrimmedIsEmpty());
    EXPECT_TRUE(model.isImportDisabled());
    model.setCreateName(QStringLiteral("Neu"));
    EXPECT_FALSE(model.isImportDisabled());
    // The typed name goes straight into the plan's resolution, so the plan can be applied without
    // reading the name field again.
    EXPECT_EQ(model.plan().resolution, LexiconImportPlan::Resolution::createNew(QStringLiteral("Neu")));

    int replans = 0;
    // Connected after the name was typed, so the count covers the change of target alone.
    QObject::connect(&model, &LexiconImportPreviewModel::planReplaced, [&replans] { ++replans; });
    model.setResolution(LexiconImportTarget::mergeInto(s.lib(0).id));
    EXPECT_EQ(replans, 1);
    // Compared with "Ziel", Helm differs in soundsLike and is the update, while Argo is the
    // addition.
    EXPECT_EQ(std::make_tuple(model.plan().addCount(), model.plan().updateCount()), std::make_tuple(1, 1));
    EXPECT_EQ(model.plan().preExistingTargetName, QStringLiteral("Ziel"));
    // Argo is the only addition here, so removing its tick leaves the section unselected. The
    // switch below has to bring the tick back.
    model.setSelected(model.deltas(Action::add).front().id(), Action::add, false);
    EXPECT_FALSE(model.isSectionSelected(Action::add));
    model.setResolution(LexiconImportTarget::createNew());
    EXPECT_EQ(model.createName(), QStringLiteral("Neu")) << "the typed name survives a switch";
    // Without a target both entries of the document are additions again.
    EXPECT_EQ(model.plan().addCount(), 2);
    EXPECT_TRUE(model.isSectionSelected(Action::add)) << "a new plan starts with everything ticked";
    // A random id names no library in the store, so the model keeps its present target.
    model.setResolution(LexiconImportTarget::mergeInto(QUuid::createUuid()));
    EXPECT_EQ(model.resolutionTag(), LexiconImportTarget::createNew()) << "an unknown library is ignored";
}

TEST(LexiconImportPreview, TicksDecideWhatIsImportedAndAnEmptySelectionIsSkipped) {
    Store s({library(QStringLiteral("Ziel"), {entry("Helm", true, "helm")})});
    LexiconLibrary document =
        library(QStringLiteral("Ziel"), {entry("Helm", true, "hellm"), entry("Argo"), entry("Flux")});
    {
        Reports reports;
        LexiconImportPreviewModel model(
            lexiconLibrariesPort(s.store),
            LexiconImporter::buildPlan(LexiconExporter::document(document), s.store), reports.single());
        // Clears both additions, Argo and Flux, so that Flux can be ticked again on its own in the
        // next step.
        model.setSectionSelected(Action::add, false);
        EXPECT_FALSE(model.isSectionSelected(Action::add));
        model.setSelected(model.deltas(Action::add)[1].id(), Action::add, true);
        model.setSelected(model.deltas(Action::update)[0].id(), Action::update, false);
        // The id is real but belongs to an update. Had it been accepted, the set of ticked
        // additions would hold 2 ids instead of 1.
        model.setSelected(model.deltas(Action::update)[0].id(), Action::add,
                          true); // not an addition: ignored
        EXPECT_EQ(model.plan().selectedAddIds.size(), 1);
        model.importNow();
        EXPECT_EQ(reports.seen.at(0).first, LexiconImportOutcome::imported);
        // Helm was there before and Flux is the one ticked addition. Argo and the change to Helm
        // stay out.
        ASSERT_EQ(s.lib(0).entries.size(), 2u);
        EXPECT_EQ(s.lib(0).entries[0].soundsLike, QStringLiteral("helm"))
            << "the unticked update is left out";
        EXPECT_EQ(s.lib(0).entries[1].term, QStringLiteral("Flux"));
    }
    Reports reports;
    // Planned without the store, so the document becomes a second library named "Ziel" instead of
    // merging into the first.
    LexiconImportPreviewModel model(
        lexiconLibrariesPort(s.store),
        LexiconImporter::buildPlan(LexiconExporter::document(document), std::nullopt), reports.single());
    model.setSectionSelected(Action::add, false);
    model.importNow();
    // The outcome follows the ticked entries, not the store: a library is created here and the
    // report is still skipped.
    EXPECT_EQ(reports.seen.at(0).first, LexiconImportOutcome::skipped);
    ASSERT_EQ(s.store.libraries().size(), 2u) << "a new library is created even without entries";
    EXPECT_TRUE(s.lib(1).entries.empty());
}

// The parts come in a fixed order, joined by a middle dot: soundsLike, IPA, protected, disabled.
// Being enabled is the normal case and is not mentioned, so an entry with none of the four gives a
// dash instead of an empty line.
TEST(LexiconImportPreview, HintLines) {
    LexiconEntry full = entry("Helm", false, "helm, hellm");
    full.ipa = QStringLiteral("hɛlm");
    full.isProtected = true;
    EXPECT_EQ(LexiconImportTexts::hintLine(full),
              QStringLiteral("klingt wie: helm, hellm · IPA: hɛlm · geschützt · deaktiviert"));
    EXPECT_EQ(LexiconImportTexts::hintLine(entry("Helm")), QStringLiteral("—"));
}

} // namespace
} // namespace wf
