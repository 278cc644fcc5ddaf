/*
 * Checks how an import decides what to do before anything is changed. A document is first matched
 * to a target library, then its entries are compared with that library's entries, and the outcome
 * becomes a plan with preselected additions and updates. The last test covers the rules that turn
 * such selections into an enabled or disabled import and a final outcome. Matching goes by id
 * first and by name or term second throughout.
 */
#include "Lexicon/LexiconImportDecisions.h"
#include "Lexicon/LexiconImporter.h"
#include "LexiconTestValues.h"

#include <gtest/gtest.h>

using namespace wf;
using test::entry;

namespace {

using Action = LexiconImportPlan::EntryDelta::Action;

// Fixes what these tests do not vary: an enabled user library, stamped at the reference date and
// without an app version.
LexiconLibraryDocument documentFor(const QUuid& id, const QString& name,
                                   std::vector<LexiconEntry> entries = {}) {
    return LexiconLibraryDocument({id, name, true, QStringLiteral("user")}, std::move(entries),
                                  ReferenceDate{0}, std::nullopt);
}

LexiconEntry withId(LexiconEntry e, const QUuid& id) {
    e.id = id;
    return e;
}

// Gives readable names in failure messages; the return after the switch is reached only for a
// value outside the enumeration.
const char* actionName(Action action) {
    switch (action) {
    case Action::add:
        return "add";
    case Action::update:
        return "update";
    case Action::identical:
        return "identical";
    }
    return "?";
}

} // namespace

// Tries the rules for finding the target one against the other: id before name, user libraries
// only, names compared without regard to case but with their blanks.
TEST(LexiconImporter, TargetLibraryByIdThenName) {
    const QUuid docId = QUuid::createUuid();
    auto arbeit = test::userLibrary(QStringLiteral("Arbeit"), {});
    auto sameIdOtherName = test::userLibrary(QStringLiteral("Privat"), {});
    sameIdOtherName.id = docId;
    // This library agrees with the document in both id and name, so only its built-in kind can
    // keep it from matching.
    auto builtInWithId = test::builtInLibrary(QStringLiteral("vibe-coding"), QStringLiteral("Arbeit"), {});
    builtInWithId.id = docId;
    auto lowerCase = test::userLibrary(QStringLiteral("arbeit"), {});
    auto trailingBlank = test::userLibrary(QStringLiteral("Arbeit "), {});
    auto secondArbeit = test::userLibrary(QStringLiteral("ARBEIT"), {});

    struct Row {
        const char* name;
        std::vector<LexiconLibrary> libraries;
        std::optional<QUuid> expected;
    };
    // In the first row the name match stands ahead of the id match in the list, so a search that
    // took the first hit of either sort would fail. The row with two same-named libraries expects
    // the first one, although its case differs from the document's.
    const std::vector<Row> rows{
        {"an id match beats a name match", {arbeit, sameIdOtherName}, sameIdOtherName.id},
        {"a built-in library never matches, not even by id", {builtInWithId}, std::nullopt},
        {"past a built-in id the name decides", {builtInWithId, lowerCase}, lowerCase.id},
        {"a name differing only in case matches", {lowerCase}, lowerCase.id},
        {"a trailing blank does not", {trailingBlank}, std::nullopt},
        {"of two same-named libraries the first wins", {secondArbeit, lowerCase}, secondArbeit.id},
        {"nothing to match", {}, std::nullopt},
    };
    const auto document = documentFor(docId, QStringLiteral("Arbeit"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto target = LexiconImporter::findTargetLibrary(document, row.libraries);
        // Stops on a mismatch, since the expected id is dereferenced whenever a target was found.
        ASSERT_EQ(target.has_value(), row.expected.has_value());
        if (target) {
            EXPECT_EQ(target->id, *row.expected);
        }
    }
}

// Every row is one source entry with the action and target it should get. Copies of an existing
// entry keep its id and are matched by it; entries built anew have to be found by their term.
TEST(LexiconImporter, DeltasByIdThenTerm) {
    auto kubernetes = entry(QStringLiteral("Kubernetes"), QStringLiteral("Kubontes"));
    auto emptyVariants = entry(QStringLiteral("Docker"), QString());
    auto rustOld = entry(QStringLiteral("Rust"), QStringLiteral("Rasst"));
    auto rustNew = entry(QStringLiteral("rust"));
    // Two entries share a term apart from case. The earlier has variants and the later has none,
    // so the action shows which of them was used for the comparison.
    const std::vector<LexiconEntry> target{kubernetes, emptyVariants, rustOld, rustNew};

    auto renamed = kubernetes;
    renamed.term = QStringLiteral("K8s");
    auto otherIdSameTermOtherCase = entry(QStringLiteral("kubernetes"), QStringLiteral("Kubontes"));
    auto withoutVariants = entry(QStringLiteral("Docker"));
    // Changes only the warning switch and the dates, which are not part of the comparison. An
    // entry differing in nothing else is not offered as an update.
    auto onlyBookkeeping = kubernetes;
    onlyBookkeeping.suppressRealWordWarning = true;
    onlyBookkeeping.createdAt = ReferenceDate{1};
    onlyBookkeeping.updatedAt = ReferenceDate{2};
    auto switchedOff = kubernetes;
    switchedOff.isEnabled = false;
    auto protectedNow = kubernetes;
    protectedNow.isProtected = true;
    auto withIPA = kubernetes;
    withIPA.ipa = QStringLiteral("ˈkuːbɐnetis");
    auto emptyIPA = kubernetes;
    emptyIPA.ipa = QString();
    auto rustPlain = entry(QStringLiteral("rust"));
    auto newTerm = entry(QStringLiteral("Zig"));
    // The id is newly made and the term ends in a blank, so neither way of matching finds the
    // existing "Docker".
    auto newTermTakingKnownId = withId(entry(QStringLiteral("Docker ")), QUuid::createUuid());

    struct Row {
        const char* name;
        LexiconEntry source;
        Action action;
        std::optional<QUuid> target;
    };
    // For "rust" the later entry is the one compared: against the earlier one, with its "Rasst",
    // the result would be an update. Libraries of the same name behave the other way round, where
    // the first wins. A term matched despite different case still counts as changed, so the
    // source's spelling can replace the old one.
    const std::vector<Row> rows{
        {"an id match with a changed term is an update", renamed, Action::update, kubernetes.id},
        {"a term differing in case is matched but updated", otherIdSameTermOtherCase, Action::update,
         kubernetes.id},
        {"absent and empty variants are identical", withoutVariants, Action::identical, emptyVariants.id},
        {"switch, dates and suppression do not count", onlyBookkeeping, Action::identical, kubernetes.id},
        {"the entry's switch counts", switchedOff, Action::update, kubernetes.id},
        {"the protection counts", protectedNow, Action::update, kubernetes.id},
        {"a new IPA counts", withIPA, Action::update, kubernetes.id},
        {"an empty IPA is none", emptyIPA, Action::identical, kubernetes.id},
        {"of two same terms the later is compared", rustPlain, Action::identical, rustNew.id},
        {"an unknown term is new", newTerm, Action::add, std::nullopt},
        {"a trailing blank makes another term", newTermTakingKnownId, Action::add, std::nullopt},
    };
    std::vector<LexiconEntry> sources;
    for (const auto& row : rows) {
        sources.push_back(row.source);
    }
    // All sources go through one call. Several of them match the same target, and each still gets
    // its own delta, in the order of the sources; the index-based checks below depend on this.
    const auto deltas = LexiconImporter::computeDeltas(sources, target);
    ASSERT_EQ(deltas.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(actionName(deltas[i].action), actionName(rows[i].action));
        // A delta is identified by its source entry, not its target. The two differ when the match
        // was made by term.
        EXPECT_EQ(deltas[i].id(), rows[i].source.id);
        ASSERT_EQ(deltas[i].target.has_value(), rows[i].target.has_value());
        if (deltas[i].target) {
            EXPECT_EQ(deltas[i].target->id, *rows[i].target);
        }
    }
}

// Shows the same document planned twice, once into an existing library and once without a target,
// and what is ticked in advance in each case.
TEST(LexiconImporter, PlanSelectsAddsAndUpdates) {
    auto same = entry(QStringLiteral("Rust"));
    auto changed = entry(QStringLiteral("Go"));
    auto target = test::userLibrary(QStringLiteral("arbeit"), {same, changed});
    auto changedSource = changed;
    changedSource.soundsLike = QStringLiteral("Gou");
    const auto fresh = entry(QStringLiteral("Zig"));
    // The leading blank would prevent a match by name, but the target is handed over directly
    // here. It also shows below that the name of a new library is taken over unchanged.
    const auto document =
        documentFor(QUuid::createUuid(), QStringLiteral(" Arbeit"), {same, changedSource, fresh});

    const auto merge = LexiconImporter::buildPlan(document, target);
    EXPECT_EQ(merge.resolution, LexiconImportPlan::Resolution::mergeInto(target.id));
    EXPECT_EQ(merge.preExistingTargetName, QStringLiteral("arbeit"));
    // Additions and updates start out selected, while the identical entry appears only in its
    // count. The three entries thus split into one of each.
    EXPECT_EQ(merge.selectedAddIds, QSet<QUuid>{fresh.id});
    EXPECT_EQ(merge.selectedUpdateIds, QSet<QUuid>{changed.id});
    EXPECT_EQ(merge.addCount(), 1);
    EXPECT_EQ(merge.updateCount(), 1);
    EXPECT_EQ(merge.identicalCount(), 1);

    // Without a target there is nothing to compare with, so all three entries are additions,
    // including the two that were identical or changed before.
    const auto createNew = LexiconImporter::buildPlan(document, std::nullopt);
    EXPECT_EQ(createNew.resolution, LexiconImportPlan::Resolution::createNew(QStringLiteral(" Arbeit")));
    EXPECT_FALSE(createNew.preExistingTargetName);
    EXPECT_EQ(createNew.selectedAddIds.size(), 3);
    EXPECT_TRUE(createNew.selectedUpdateIds.isEmpty());
    EXPECT_EQ(createNew.addCount(), 3);
}

TEST(LexiconImporter, DecisionRules) {
    using Row = LexiconImportDecisions::BundleRowSnapshot;
    // The cases below show the meaning by position: whether the row takes part, whether its new
    // name is blank, and whether anything in it is selected.
    const Row ready{true, false, true};
    const Row nothingSelected{true, false, false};
    const Row blankName{true, true, true};
    const Row skipped{false, true, true};
    struct Case {
        const char* name;
        std::vector<Row> rows;
        bool disabled;
        LexiconImportOutcome outcome;
    };
    // Blocking and outcome are judged separately. A single active row with a blank name blocks the
    // import even though another is ready, while active rows with nothing ticked do not block it
    // but end as skipped. Rows that are skipped count for neither, so their blank names do no
    // harm.
    const std::vector<Case> cases{
        {"no rows", {}, true, LexiconImportOutcome::skipped},
        {"all skipped", {skipped, skipped}, true, LexiconImportOutcome::skipped},
        {"one ready", {ready}, false, LexiconImportOutcome::imported},
        {"an active blank new name", {ready, blankName}, true, LexiconImportOutcome::imported},
        {"a skipped blank name does not block", {ready, skipped}, false, LexiconImportOutcome::imported},
        {"active but nothing ticked", {nothingSelected}, false, LexiconImportOutcome::skipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LexiconImportDecisions::isBundleImportDisabled(c.rows), c.disabled);
        EXPECT_EQ(LexiconImportDecisions::bundleOutcome(c.rows), c.outcome);
    }

    const QUuid id = QUuid::createUuid();
    // One selected id in either set is enough for the import to count as done; with both empty it
    // was skipped.
    EXPECT_EQ(LexiconImportDecisions::singleOutcome({}, {}), LexiconImportOutcome::skipped);
    EXPECT_EQ(LexiconImportDecisions::singleOutcome({id}, {}), LexiconImportOutcome::imported);
    EXPECT_EQ(LexiconImportDecisions::singleOutcome({}, {id}), LexiconImportOutcome::imported);
    // For a new library the name passed as second argument decides: the resolution's own name is
    // empty in both calls, yet "Arbeit" enables the import. Merging needs no name, so an empty one
    // does not block it.
    EXPECT_TRUE(
        LexiconImportDecisions::isSingleImportDisabled(LexiconImportPlan::Resolution::createNew({}), {}));
    EXPECT_FALSE(LexiconImportDecisions::isSingleImportDisabled(LexiconImportPlan::Resolution::createNew({}),
                                                                QStringLiteral("Arbeit")));
    EXPECT_FALSE(
        LexiconImportDecisions::isSingleImportDisabled(LexiconImportPlan::Resolution::mergeInto(id), {}));
}
