/*
 * Puts the editing calls of LexiconStore through their paces: entries, libraries, the cap on
 * active terms, imports and the merging of duplicates. A test that edits builds a store over a
 * fresh temporary folder, makes its calls and then compares the libraries in memory, the revision
 * counter and often the JSON on disk. An accepted edit raises the revision by one however many
 * entries it touches, and a refused one leaves the libraries, the revision and the disk alone.
 * Import tests go from a document to a plan, set the plan's resolution, apply it and then merge
 * the duplicates that conflictGroups reports.
 */
#include "Lexicon/LexiconExporter.h"
#include "Lexicon/LexiconImporter.h"
#include "Lexicon/LexiconJSON.h"
#include "Lexicon/LexiconStore.h"
#include "LexiconTestValues.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>

using namespace wf;
using test::entry;

namespace {

// A store over a file in a temporary folder; nothing is written until an edit.
struct StoreFixture {
    // The order of these members matters: path is built from dir, and store is built from path. On
    // destruction the store goes first, while its folder still exists.
    test::TempDir dir;
    QString path = dir.file(QStringLiteral("lexicon.json"));
    LexiconStore store;

    // The libraries are handed over directly and not loaded from a file, so the revision starts at
    // 0 and a test can count its own edits.
    explicit StoreFixture(std::vector<LexiconLibrary> libraries)
        : store(path, std::move(libraries)) {}
    bool written() const { return QFileInfo::exists(path); }
    // The parse result is dereferenced unchecked, so call this only after an edit has written the
    // file.
    nlohmann::json file() const { return *LexiconJSON::parse(test::TempDir::read(path)); }
};

// Walks built-in libraries as well as user ones and keeps repeated ids, because idsUnique needs
// the full count.
std::vector<QUuid> allEntryIds(const LexiconStore& store) {
    std::vector<QUuid> ids;
    for (const auto& library : store.libraries()) {
        for (const auto& e : library.entries) {
            ids.push_back(e.id);
        }
    }
    return ids;
}

// A set drops repeats, so the sizes agree only if no id occurs twice in the whole store. Ids a, b,
// a would give a set of 2 against a list of 3.
bool idsUnique(const LexiconStore& store) {
    const auto ids = allEntryIds(store);
    return QSet<QUuid>(ids.begin(), ids.end()).size() == static_cast<qsizetype>(ids.size());
}

// Gives the first entry of a library and does not check that it is alone; at() throws if the
// library or entry is missing. The result is a reference, so a test that needs the old value after
// another edit copies it first.
const LexiconEntry& only(const LexiconStore& store, std::size_t library = 0) {
    return store.libraries().at(library).entries.at(0);
}

} // namespace

TEST(LexiconStoreEditing, RefusedInputChangesAndWritesNothing) {
    auto user = test::userLibrary(QStringLiteral("Arbeit"), {entry(QStringLiteral("Rust"))});
    const auto builtIn = test::builtInLibrary(QStringLiteral("vibe-coding"), QStringLiteral("Vibe-Coding"),
                                              {entry(QStringLiteral("pnpm"))});
    // Every row's store is built from copies of these two libraries, so ids taken here are valid
    // in each of them.
    const QUuid entryId = user.entries[0].id;
    const QUuid builtInEntry = builtIn.entries[0].id;
    const QUuid unknown = QUuid::createUuid();

    struct Row {
        const char* name;
        std::function<void(LexiconStore&)> edit;
    };
    // The refusals are of four kinds: text that is blank once trimmed, an id the store does not
    // hold, a change to the content or name of a built-in library, and a switch set to the value
    // it already has. Switching a whole built-in library is not among them, as that is allowed.
    const std::vector<Row> rows{
        {"add a blank term", [](LexiconStore& s) { s.add(QStringLiteral(" \n\t"), {}, {}, false); }},
        {"add a blank term to a library",
         [&](LexiconStore& s) { s.add(user.id, QStringLiteral("  "), {}, {}, false); }},
        {"add to an unknown library",
         [&](LexiconStore& s) { s.add(unknown, QStringLiteral("Zig"), {}, {}, false); }},
        {"add to a built-in library",
         [&](LexiconStore& s) { s.add(builtIn.id, QStringLiteral("Zig"), {}, {}, false); }},
        {"update to a blank term",
         [&](LexiconStore& s) { s.update(user.id, entryId, QStringLiteral(" "), {}, {}, true); }},
        {"update an unknown entry",
         [&](LexiconStore& s) { s.update(user.id, unknown, QStringLiteral("Zig"), {}, {}, true); }},
        {"update a built-in entry",
         [&](LexiconStore& s) { s.update(builtIn.id, builtInEntry, QStringLiteral("Zig"), {}, {}, true); }},
        {"remove from a built-in library", [&](LexiconStore& s) { s.remove(builtIn.id, builtInEntry); }},
        {"switch an entry to what it is",
         [&](LexiconStore& s) { s.setEntryEnabled(user.id, entryId, true); }},
        {"switch an unknown entry", [&](LexiconStore& s) { s.setEntryEnabled(user.id, unknown, false); }},
        {"suppress in a built-in library",
         [&](LexiconStore& s) { s.setSuppressRealWordWarning(builtIn.id, builtInEntry, true); }},
        {"add a blank-named library",
         [](LexiconStore& s) { EXPECT_FALSE(s.addLibrary(QStringLiteral(" \n"))); }},
        {"rename to a blank name", [&](LexiconStore& s) { s.renameLibrary(user.id, QStringLiteral("  ")); }},
        {"rename a built-in library",
         [&](LexiconStore& s) { s.renameLibrary(builtIn.id, QStringLiteral("Neu")); }},
        {"remove a built-in library", [&](LexiconStore& s) { s.removeLibrary(builtIn.id); }},
        {"remove an unknown library", [&](LexiconStore& s) { s.removeLibrary(unknown); }},
        {"switch an unknown library", [&](LexiconStore& s) { s.setEnabled(unknown, false); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own store and folder, so an edit that wrongly goes through cannot
        // upset the rows after it.
        StoreFixture f({user, builtIn});
        // This is a copy, not a reference; otherwise the comparison below would hold the store
        // against itself.
        const auto before = f.store.libraries();
        row.edit(f.store);
        EXPECT_EQ(f.store.libraries(), before);
        // Equal libraries are not enough: an edit that changed nothing but still counted or saved
        // would show up here or in the file check.
        EXPECT_EQ(f.store.revision(), 0);
        EXPECT_FALSE(f.written());
    }
}

// With only a built-in library present there is nowhere to add to, so add makes a user library and
// puts it in front of the built-in one.
TEST(LexiconStoreEditing, AddingCreatesThePrimaryLibraryWhenNeeded) {
    StoreFixture f({test::builtInLibrary(QStringLiteral("vibe-coding"), QStringLiteral("Vibe-Coding"), {})});
    // All three texts are trimmed. The term becomes "Kubernetes", while the two blank hints become
    // no value at all and not an empty string.
    f.store.add(QStringLiteral("  Kubernetes \n"), QStringLiteral("  "), QStringLiteral(" "), true);
    ASSERT_EQ(f.store.libraries().size(), 2u);
    const auto& primary = f.store.libraries()[0];
    EXPECT_EQ(primary.name, QStringLiteral("Mein Wörterbuch"));
    EXPECT_TRUE(primary.kind.isUser());
    EXPECT_TRUE(primary.isEnabled);
    // Copied on purpose: the second add below grows the entry list, and the id is still needed
    // after it.
    const LexiconEntry added = only(f.store);
    EXPECT_EQ(added.term, QStringLiteral("Kubernetes"));
    EXPECT_FALSE(added.soundsLike);
    EXPECT_FALSE(added.ipa);
    EXPECT_TRUE(added.isProtected);
    EXPECT_TRUE(added.isEnabled);
    EXPECT_EQ(added.createdAt, added.updatedAt);
    EXPECT_EQ(f.store.revision(), 1);
    // Two libraries are in memory but only one is in this list. The built-in one is saved merely
    // as an on/off switch under its key.
    EXPECT_EQ(f.file()["userDictionaries"].size(), 1u);
    EXPECT_EQ(f.file()["builtInActivation"], (nlohmann::json{{"vibe-coding", true}}));

    // The same term again goes into the same library; only the first is active.
    f.store.add(QStringLiteral("Kubernetes"), QStringLiteral(" Kubontes "), {}, false);
    // libraries() shows what is stored, repeats included, whereas entries() gives the active terms
    // with a repeat left out: 2 against 1 here.
    ASSERT_EQ(f.store.libraries()[0].entries.size(), 2u);
    EXPECT_EQ(f.store.libraries()[0].entries[1].soundsLike, QStringLiteral("Kubontes"));
    EXPECT_EQ(f.store.entries().size(), 1u);
    EXPECT_EQ(f.store.entries()[0].id, added.id);
    EXPECT_EQ(f.store.revision(), 2);
}

// The suppressed warning belongs to the variants it was set for. An update therefore keeps it only
// if the cleaned new variants equal the stored ones, whatever happens to the term or the IPA.
TEST(LexiconStoreEditing, UpdateClearsTheSuppressedWarningOnlyWhenVariantsChange) {
    struct Row {
        std::optional<QString> stored;
        std::optional<QString> given;
        bool keepsSuppression;
    };
    // The given text is cleaned before it is compared: "  Kubontes, Kuber \n" becomes the stored
    // text and keeps the flag, and "  " becomes no value, which equals a stored none. In the last
    // row the stored value is an empty string, which is not the same as none, so even giving
    // nothing counts as a change.
    const std::vector<Row> rows{
        {QStringLiteral("Kubontes, Kuber"), QStringLiteral("  Kubontes, Kuber \n"), true},
        {std::nullopt, std::nullopt, true},
        {std::nullopt, QStringLiteral("  "), true},
        {QStringLiteral("Kubontes"), QStringLiteral("Kubontes, Kuber"), false},
        {std::nullopt, QStringLiteral("Kubontes"), false},
        {QStringLiteral("Kubontes"), QStringLiteral(" "), false},
        {QString(), std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.value_or(QStringLiteral("<none>")).toStdString() + " -> " +
                     row.given.value_or(QStringLiteral("<none>")).toStdString());
        auto e = entry(QStringLiteral("Kubernetes"), row.stored);
        e.suppressRealWordWarning = true;
        // Starts switched off because update takes no on/off argument; the check below shows that
        // it leaves the switch as it was.
        e.isEnabled = false;
        // A fixed early date makes sure that the stamp set by the update is later, without waiting
        // for the clock to move.
        e.createdAt = ReferenceDate{100};
        e.updatedAt = ReferenceDate{100};
        const auto library = test::userLibrary(QStringLiteral("Arbeit"), {e});
        StoreFixture f({library});
        f.store.update(library.id, e.id, QStringLiteral(" K8s "), row.given, QStringLiteral(" ˈkeɪts "),
                       true);
        const auto& updated = only(f.store);
        EXPECT_EQ(updated.suppressRealWordWarning, row.keepsSuppression);
        EXPECT_EQ(updated.term, QStringLiteral("K8s"));
        // The expected value comes from the store's own cleaning function, so this shows that the
        // hint is stored cleaned, not what cleaning does.
        EXPECT_EQ(updated.soundsLike, LexiconStore::cleanHint(row.given));
        EXPECT_EQ(updated.ipa, QStringLiteral("ˈkeɪts"));
        EXPECT_TRUE(updated.isProtected);
        EXPECT_FALSE(updated.isEnabled);
        EXPECT_EQ(updated.id, e.id);
        EXPECT_EQ(updated.createdAt, ReferenceDate{100});
        EXPECT_GT(updated.updatedAt, ReferenceDate{100});
        EXPECT_EQ(f.store.revision(), 1);
    }
}

// One store goes through eight accepted edits in a row. The library indexes and the final revision
// depend on that order, so a step put in or moved changes the later numbers.
TEST(LexiconStoreEditing, SwitchesAndLibraries) {
    auto e = entry(QStringLiteral("Rust"));
    e.updatedAt = ReferenceDate{100};
    auto twin = e; // an old file may hold the same id twice
    // The twin stands behind "Go", so a removal that stopped at the first match would leave two
    // entries and not one.
    const auto user = test::userLibrary(QStringLiteral("Arbeit"), {e, entry(QStringLiteral("Go")), twin});
    const auto builtIn =
        test::builtInLibrary(QStringLiteral("vibe-coding"), QStringLiteral("Vibe-Coding"), {});
    StoreFixture f({user, builtIn});

    f.store.setEntryEnabled(user.id, e.id, false);
    EXPECT_FALSE(only(f.store).isEnabled);
    EXPECT_GT(only(f.store).updatedAt, ReferenceDate{100});
    EXPECT_EQ(f.store.revision(), 1);

    // The on/off switch renews updatedAt, but the warning switch must not. The stamp is copied
    // before the call so that the two can be compared.
    const auto stamped = only(f.store).updatedAt;
    f.store.setSuppressRealWordWarning(user.id, e.id, true);
    EXPECT_TRUE(only(f.store).suppressRealWordWarning);
    EXPECT_EQ(only(f.store).updatedAt, stamped);

    // A built-in library's entries cannot be edited, yet the library itself can be switched. The
    // choice is stored under its key, not under its id.
    f.store.setEnabled(builtIn.id, false);
    EXPECT_FALSE(f.store.libraries()[1].isEnabled);
    EXPECT_EQ(f.file()["builtInActivation"], (nlohmann::json{{"vibe-coding", false}}));

    // Names need not be unique: both calls succeed, next to a library already called "Arbeit", and
    // only the returned ids tell the three apart.
    const auto first = f.store.addLibrary(QStringLiteral(" Arbeit "));
    const auto second = f.store.addLibrary(QStringLiteral("Arbeit"));
    // Both results are optional and must hold a value before they are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    ASSERT_EQ(f.store.libraries().size(), 4u);
    // New user libraries go behind the existing user ones and before the built-in ones, so the
    // built-in library moves from index 1 to 3.
    EXPECT_EQ(f.store.libraries()[1].id, *first);
    EXPECT_EQ(f.store.libraries()[1].name, QStringLiteral("Arbeit"));
    EXPECT_EQ(f.store.libraries()[2].id, *second);
    EXPECT_TRUE(f.store.libraries()[3].isBuiltIn()) << "user libraries stay in front";

    f.store.renameLibrary(*first, QStringLiteral(" Privat\n"));
    EXPECT_EQ(f.store.libraries()[1].name, QStringLiteral("Privat"));
    f.store.remove(user.id, e.id);
    EXPECT_EQ(f.store.libraries()[0].entries.size(), 1u) << "every entry with the id goes";
    f.store.removeLibrary(*second);
    EXPECT_EQ(f.store.libraries().size(), 3u);
    // Eight edits: two switches on an entry, one on a library, two libraries added, one renamed,
    // one entry removal and one library removal. Removing both twins counts once.
    EXPECT_EQ(f.store.revision(), 8);
    // The store holds three libraries, but the built-in one is not written to this list.
    EXPECT_EQ(f.file()["userDictionaries"].size(), 2u);
}

// The lookup finds the first library, in store order, that holds the same term regardless of case
// and surrounding blanks. Built-in libraries are searched too.
TEST(LexiconStoreEditing, DuplicateLibraryName) {
    auto edited = entry(QStringLiteral("GitHub"));
    const auto arbeit = test::userLibrary(QStringLiteral("Arbeit"), {edited});
    // This library is switched off, and the first row still expects it to be found, so the lookup
    // does not depend on a library being active.
    const auto archiv = test::userLibrary(QStringLiteral("Archiv"), {entry(QStringLiteral("GITHUB"))}, false);
    const auto builtIn =
        test::builtInLibrary(QStringLiteral("ml"), QStringLiteral("ML"), {entry(QStringLiteral("ggml"))});
    // The store is const and only queried, so the path is not written to and need not exist.
    const LexiconStore store(QStringLiteral("/nonexistent/lexicon.json"), {arbeit, archiv, builtIn});
    struct Row {
        const char* term;
        std::optional<QUuid> excluding;
        std::optional<QString> expected;
    };
    // In the first row the excluded id is that of "GitHub" in "Arbeit", the entry being edited. It
    // must not count as its own duplicate, so the search goes on to "GITHUB" in "Archiv". Without
    // the exclusion "Arbeit" comes first. A blank term has no duplicate.
    const std::vector<Row> rows{
        {" github \n", edited.id, QStringLiteral("Archiv")},
        {"github", std::nullopt, QStringLiteral("Arbeit")},
        {"GGML", std::nullopt, QStringLiteral("ML")},
        {"gitlab", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.term);
        EXPECT_EQ(store.duplicateLibraryName(QString::fromUtf8(row.term), row.excluding), row.expected);
    }
}

TEST(LexiconStoreEditing, CanEnableKeepsActiveTermsWithinTheCap) {
    struct Row {
        const char* name;
        int active;
        std::vector<LexiconEntry> candidate;
        bool candidateOn;
        std::optional<int> cap;
        bool expected;
    };
    auto twoNew = test::terms(QStringLiteral("Neu"), 2);
    auto alreadyActive = test::terms(QStringLiteral("Aktiv"), 5); // the same terms as the active library
    // Seven entries, of which five are active elsewhere. Only the two new ones count, so 78 active
    // terms become 80.
    auto twoNewAndKnown = twoNew;
    twoNewAndKnown.insert(twoNewAndKnown.end(), alreadyActive.begin(), alreadyActive.end());
    // Three entries with one switched off add two, which again ends at 80; counting all three
    // would give 81 and a refusal.
    auto switchedOffEntries = test::terms(QStringLiteral("Neu"), 3);
    switchedOffEntries[2].isEnabled = false;
    // Both spellings are the same term to the store, yet each one counts: 79 + 2 = 81 is refused,
    // where counting the term once would give 80 and pass.
    const std::vector<LexiconEntry> sameKeyTwice{entry(QStringLiteral("Zig")), entry(QStringLiteral("zig"))};
    // The rows fit a limit of four fifths of the cap, but never below one term. A cap of 100
    // allows 80, so 78 + 2 passes and 78 + 3 does not. A cap of 2 gives 1.6, so a second term is
    // refused, while caps 0 and 1 still allow one. A library that is already on passes whatever
    // the count, and so does any known library when there is no cap.
    const std::vector<Row> rows{
        {"78 active, 2 new", 78, twoNew, false, 100, true},
        {"78 active, 3 new", 78, test::terms(QStringLiteral("Neu"), 3), false, 100, false},
        {"known terms are not added", 78, twoNewAndKnown, false, 100, true},
        {"switched-off entries are not added", 78, switchedOffEntries, false, 100, true},
        {"the same new term twice counts twice", 79, sameKeyTwice, false, 100, false},
        {"81 active, nothing new", 81, alreadyActive, false, 100, false},
        {"a library already on", 200, twoNew, true, 100, true},
        {"no cap", 200, twoNew, false, std::nullopt, true},
        {"cap 0 allows one", 0, test::terms(QStringLiteral("Neu"), 1), false, 0, true},
        {"cap 1 allows one", 0, test::terms(QStringLiteral("Neu"), 1), false, 1, true},
        {"cap 2 allows one", 1, test::terms(QStringLiteral("Neu"), 1), false, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto candidate = test::userLibrary(QStringLiteral("Kandidat"), row.candidate, row.candidateOn);
        const LexiconStore store(
            QStringLiteral("/nonexistent/lexicon.json"),
            {test::userLibrary(QStringLiteral("Aktiv"), test::terms(QStringLiteral("Aktiv"), row.active)),
             candidate});
        EXPECT_EQ(store.canEnable(candidate.id, row.cap), row.expected);
    }
    // The same missing cap lets a known library through above, so the refusal here comes from the
    // id alone.
    const LexiconStore empty(QStringLiteral("/nonexistent/lexicon.json"), {});
    EXPECT_FALSE(empty.canEnable(QUuid::createUuid(), std::nullopt)) << "an unknown library";
}

// The document is exported from a library still in the store, so its library id and both entry ids
// are taken. Importing it as new must give the copy fresh ids, or later calls by id would hit two
// entries.
TEST(LexiconStoreEditing, ImportingAsNewNeverSharesIds) {
    const auto arbeit = test::userLibrary(
        QStringLiteral("Arbeit"),
        {entry(QStringLiteral("Kubernetes"), QStringLiteral("Kubontes")), entry(QStringLiteral("Rust"))});
    StoreFixture f({arbeit});
    const auto document = LexiconExporter::document(arbeit, std::nullopt);

    // The sheet matched "Arbeit" itself; the user chose a new library instead.
    auto plan = LexiconImporter::buildPlan(document, std::nullopt);
    // The resolution decides where the entries go when the plan is applied; the plan itself was
    // built with no target, so both entries count as additions.
    plan.resolution = LexiconImportPlan::Resolution::createNew(QStringLiteral(" \n"));
    f.store.applyImport(plan);
    ASSERT_EQ(f.store.libraries().size(), 2u);
    const auto& copy = f.store.libraries()[1];
    EXPECT_NE(copy.id, arbeit.id);
    EXPECT_EQ(copy.name, QStringLiteral("Arbeit")) << "a blank name falls back to the document's";
    ASSERT_EQ(copy.entries.size(), 2u);
    EXPECT_EQ(copy.entries[0].term, QStringLiteral("Kubernetes"));
    EXPECT_TRUE(idsUnique(f.store));
    // One import is one change, although it adds a library and two entries.
    EXPECT_EQ(f.store.revision(), 1);

    // The duplicates this made merge away.
    const auto groups = f.store.conflictGroups();
    // One group for each term, since "Kubernetes" and "Rust" now stand in both libraries.
    ASSERT_EQ(groups.size(), 2u);
    // The groups were fetched once, before the first merge. The second is still valid after it
    // because the two groups share no entry.
    for (const auto& group : groups) {
        // Asserted before the merge because the optional default target is dereferenced there.
        ASSERT_TRUE(group.isMergeable());
        f.store.mergeConflict(group, *group.defaultTargetId, std::nullopt);
    }
    EXPECT_TRUE(f.store.conflictGroups().empty());
    ASSERT_EQ(f.store.libraries()[0].entries.size(), 2u);
    EXPECT_EQ(f.store.libraries()[0].entries[0].id, arbeit.entries[0].id)
        << "the first writable occurrence is kept";
    EXPECT_EQ(f.store.libraries()[0].entries[0].soundsLike, QStringLiteral("Kubontes"));
    // Merging takes entries out of the copy but leaves the emptied library in place.
    EXPECT_TRUE(f.store.libraries()[1].entries.empty());
}

TEST(LexiconStoreEditing, ImportingAsNewTakesTheTickedEntries) {
    // Only the library's id collides with the document; the entry ids are free. This is the
    // opposite of the test above, where the entry ids were taken as well.
    const auto taken = test::userLibrary(QStringLiteral("Vorhanden"), {});
    auto plain = entry(QStringLiteral("Rust"));
    auto unticked = entry(QStringLiteral("Go"));
    const LexiconLibraryDocument document({taken.id, QStringLiteral("Import"), false, QStringLiteral("user")},
                                          {plain, unticked}, ReferenceDate{0}, std::nullopt);
    StoreFixture f({taken});
    auto plan = LexiconImporter::buildPlan(document, std::nullopt);
    // Both additions start out ticked, so unticking one means taking its id out of the set.
    plan.selectedAddIds.remove(unticked.id);
    plan.resolution = LexiconImportPlan::Resolution::createNew(QStringLiteral(" Neu "));
    f.store.applyImport(plan);
    ASSERT_EQ(f.store.libraries().size(), 2u);
    const auto& made = f.store.libraries()[1];
    EXPECT_NE(made.id, taken.id) << "the document's library id is taken";
    EXPECT_EQ(made.name, QStringLiteral("Neu"));
    // The new library takes its on/off switch from the document, which has it off.
    EXPECT_FALSE(made.isEnabled);
    ASSERT_EQ(made.entries.size(), 1u);
    EXPECT_EQ(made.entries[0], plain) << "an id not yet in the store is kept, the entry unchanged";
}

// The three document entries cover the three outcomes: one updates a matching term, one is added
// and one is already there unchanged.
TEST(LexiconStoreEditing, MergingAnImportIntoALibrary) {
    auto kubernetes =
        entry(QStringLiteral("Kubernetes"), QStringLiteral("Kubontes"), QStringLiteral("ˈkuːbɐnetis"));
    // This flag, the creation date and the IPA are things the imported entry lacks or has
    // differently, so the checks below can tell what the merge keeps.
    kubernetes.suppressRealWordWarning = true;
    kubernetes.createdAt = ReferenceDate{100};
    auto docker = entry(QStringLiteral("Docker"));
    const auto elsewhere = entry(QStringLiteral("Podman"));
    const auto arbeit = test::userLibrary(QStringLiteral("Arbeit"), {kubernetes, docker});
    const auto privat = test::userLibrary(QStringLiteral("Privat"), {elsewhere});

    // Built against an older state of "Arbeit": the matched Kubernetes entry has
    // since been replaced by one with another id.
    auto source = entry(QStringLiteral("KUBERNETES"), QStringLiteral("K8s, kubontes"));
    source.isProtected = true;
    source.isEnabled = false;
    auto stale = kubernetes;
    stale.id = QUuid::createUuid();
    const LexiconLibraryDocument document(
        {QUuid::createUuid(), QStringLiteral("arbeit"), true, QStringLiteral("user")},
        {source, elsewhere, docker}, ReferenceDate{0}, std::nullopt);
    auto plan =
        LexiconImporter::buildPlan(document, test::userLibrary(QStringLiteral("Arbeit"), {stale, docker}));
    plan.resolution = LexiconImportPlan::Resolution::mergeInto(arbeit.id);
    // "KUBERNETES" matches despite its case and differs, so it is an update. "Podman" is not in
    // this library and is an addition, and "Docker" is identical.
    ASSERT_EQ(plan.updateCount(), 1);
    ASSERT_EQ(plan.addCount(), 1);
    ASSERT_EQ(plan.identicalCount(), 1);

    // The store holds the current "Arbeit", whose Kubernetes entry does not have the id the plan
    // remembers. The update must therefore find its target by the term.
    StoreFixture f({arbeit, privat});
    f.store.applyImport(plan);
    EXPECT_EQ(f.store.revision(), 1);
    const auto& merged = f.store.libraries()[0].entries[0];
    // The target keeps its id, creation date and suppressed warning and takes the term, variants
    // and switches from the source. Unlike update, an import keeps the warning suppressed even
    // though the variants changed.
    EXPECT_EQ(merged.id, kubernetes.id);
    EXPECT_EQ(merged.createdAt, ReferenceDate{100});
    EXPECT_TRUE(merged.suppressRealWordWarning);
    EXPECT_EQ(merged.term, QStringLiteral("KUBERNETES"));
    EXPECT_EQ(merged.soundsLike, QStringLiteral("K8s, kubontes"));
    EXPECT_EQ(merged.ipa, QStringLiteral("ˈkuːbɐnetis")) << "the source has none";
    EXPECT_TRUE(merged.isProtected);
    EXPECT_FALSE(merged.isEnabled);
    // Two entries were there and one was added; the identical "Docker" is not stored again.
    ASSERT_EQ(f.store.libraries()[0].entries.size(), 3u);
    const auto& added = f.store.libraries()[0].entries[2];
    EXPECT_EQ(added.term, QStringLiteral("Podman"));
    EXPECT_NE(added.id, elsewhere.id) << "its id belongs to an entry of another library";
    EXPECT_TRUE(idsUnique(f.store));

    const auto groups = f.store.conflictGroups();
    ASSERT_EQ(groups.size(), 1u);
    // The chosen target is the second occurrence, the one in "Privat". So the entry just imported
    // into "Arbeit" goes, which takes that library from 3 entries to 2 and leaves "Privat" with
    // its one.
    f.store.mergeConflict(groups[0], groups[0].occurrences[1].id, std::nullopt);
    EXPECT_TRUE(f.store.conflictGroups().empty());
    EXPECT_EQ(f.store.libraries()[0].entries.size(), 2u);
    EXPECT_EQ(f.store.libraries()[1].entries.size(), 1u);

    // A target library removed meanwhile: nothing happens.
    StoreFixture gone({privat});
    // The same plan is used again on a store without its target. It must not fall back to creating
    // a library.
    gone.store.applyImport(plan);
    EXPECT_EQ(gone.store.revision(), 0);
    EXPECT_FALSE(gone.written());
}
