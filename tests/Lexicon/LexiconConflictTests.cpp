/*
 * Checks how entries with the same term in several libraries are found, how a merge of them is
 * proposed, and how the store carries it out. The steps build on each other: detection gives
 * groups, a group plus a chosen target gives a proposal or none, and the store applies that to its
 * own libraries. Built-in entries take part in groups and influence the merged values, but they
 * are never the target and never deleted. The tests rely on library order, which decides the
 * default target and the order of merged aliases.
 */
#include "Lexicon/LexiconConflictDetector.h"
#include "Lexicon/LexiconStore.h"
#include "LexiconTestValues.h"
#include "support/TempDir.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <unicode/locid.h>

using namespace wf;
using test::entry;

namespace {

// Built-in samples use this to show that protection passes from a duplicate to the entry that is
// kept.
LexiconEntry protectedEntry(const QString& term, std::optional<QString> soundsLike = std::nullopt) {
    auto e = entry(term, std::move(soundsLike));
    e.isProtected = true;
    return e;
}

// "key: canonical term ×occurrences [target library] ipa-conflict?"
QStringList describe(const std::vector<LexiconConflictGroup>& groups,
                     const std::vector<LexiconLibrary>& libraries) {
    QStringList out;
    for (const auto& group : groups) {
        // Stays "-" when a group offers no default target, which is the case for terms that exist
        // in built-in libraries alone.
        QString target = QStringLiteral("-");
        for (const auto& o : group.occurrences) {
            // The target is stored as an entry id, so its library is found by way of the
            // occurrence. The search stops at the first hit because the same entry id may occur in
            // more than one library.
            if (group.defaultTargetId && o.id == *group.defaultTargetId) {
                for (const auto& library : libraries) {
                    if (library.id == o.libId) {
                        target = library.name;
                    }
                }
                break;
            }
        }
        // Each `arg` call fills the lowest place markers still left: the first takes %1 and %2,
        // the count %3, and the last call %4 and %5.
        out << QStringLiteral("%1: %2 x%3 [%4]%5")
                   .arg(group.id, group.canonicalTerm)
                   .arg(group.occurrences.size())
                   .arg(target, group.ipaConflict ? QStringLiteral(" ipa") : QString());
    }
    return out;
}

} // namespace

TEST(LexiconConflicts, GroupsAcrossAllLibrariesSortedByTerm) {
    // A disabled entry still counts as a duplicate, which is why "rust" is expected with two
    // occurrences from the same library.
    auto disabled = entry(QStringLiteral("rust"));
    disabled.isEnabled = false;
    // The built-in "KUBERNETES" comes first, yet the group takes its name and target from the
    // user's library "Arbeit". "zig" exists in built-in libraries alone, so it keeps the first
    // spelling and has no target. "Docker" and "Docker " do not form a group, because the trailing
    // blank keeps their keys apart.
    const std::vector<LexiconLibrary> libraries{
        test::builtInLibrary(QStringLiteral("vibe"), QStringLiteral("Vibe"),
                             {entry(QStringLiteral("ZIG")), protectedEntry(QStringLiteral("KUBERNETES"))}),
        test::userLibrary(QStringLiteral("Arbeit"),
                          {entry(QStringLiteral("Kubernetes"), std::nullopt, QStringLiteral("ˈkuːbɐnetis")),
                           entry(QStringLiteral("Rust")), disabled, entry(QStringLiteral("Docker")),
                           entry(QStringLiteral("Äpfel"))}),
        test::userLibrary(QStringLiteral("Privat"),
                          {entry(QStringLiteral("kubernetes"), std::nullopt, QStringLiteral("ˈkuːbɐnetis ")),
                           entry(QStringLiteral("Docker ")), entry(QStringLiteral("äpfel"))},
                          false),
        test::builtInLibrary(QStringLiteral("ml"), QStringLiteral("ML"), {entry(QStringLiteral("zig"))}),
    };
    // The order follows the user's collation: the same under German and the C locale.
    const icu::Locale previous = icu::Locale::getDefault();
    // "Äpfel" must come first under both locales. Plain code point order would put it behind
    // "ZIG", as "Ä" lies after all ASCII letters.
    for (const char* locale : {"de_DE", "en_US_POSIX"}) {
        SCOPED_TRACE(locale);
        // Needs a new value in each round: ICU functions do nothing when they are handed a status
        // that already holds an error.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        EXPECT_EQ(describe(LexiconConflictDetector::detect(libraries), libraries),
                  (QStringList{
                      "äpfel: Äpfel x2 [Arbeit]",
                      "kubernetes: Kubernetes x3 [Arbeit] ipa",
                      "rust: Rust x2 [Arbeit]",
                      "zig: ZIG x2 [-]",
                  }));
    }
    // The default locale belongs to the whole process, so it is put back before tests that run
    // later can notice the change.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previous, status);
    const auto groups = LexiconConflictDetector::detect(libraries);
    ASSERT_EQ(groups.size(), 4u);
    // Second in the sorted list. Its occurrences follow library order: Vibe, Arbeit, Privat.
    const auto& kubernetes = groups[1];
    EXPECT_TRUE(kubernetes.occurrences[0].isReadOnly);
    EXPECT_EQ(kubernetes.occurrences[0].libName, QStringLiteral("Vibe"));
    EXPECT_EQ(kubernetes.occurrences[2].entry, libraries[2].entries[0]);
    // All occurrences of "zig" are read-only, so there is nothing to merge into, and even choosing
    // one that belongs to the group gives no proposal.
    EXPECT_FALSE(groups[3].isMergeable());
    EXPECT_FALSE(LexiconConflictDetector::proposal(groups[3], groups[3].occurrences[0].id, std::nullopt));
}

TEST(LexiconConflicts, MergeProposals) {
    // Has no IPA, so that the rows below can show where one comes from. The aliases are chosen to
    // overlap in "Kubontes" and "kubontes", which must be merged into one.
    auto target = entry(QStringLiteral("Kubernetes"), QStringLiteral("Kubontes"));
    auto other =
        entry(QStringLiteral("kubernetes"), QStringLiteral("kubontes, K8s"), QStringLiteral("ˈkuːbɐ"));
    auto third = entry(QStringLiteral("KUBERNETES"), QStringLiteral("Kuba"), QStringLiteral("kjuːbɚ"));
    auto builtIn = protectedEntry(QStringLiteral("Kubernetes"), QStringLiteral("Kubis"));
    // A copy keeps the id, so `target.id` still selects the entry in the libraries that use this
    // variant.
    auto withIPA = target;
    withIPA.ipa = QStringLiteral("ˈkuːbɐnetis");
    auto sharedId = third; // the same entry id in another library

    const auto arbeit = test::userLibrary(QStringLiteral("Arbeit"), {target});
    const auto privat = test::userLibrary(QStringLiteral("Privat"), {other, third});
    const auto vibe = test::builtInLibrary(QStringLiteral("vibe"), QStringLiteral("Vibe"), {builtIn});

    struct Row {
        const char* name;
        std::vector<LexiconLibrary> libraries;
        QUuid chosen;
        std::optional<QString> chosenIPA;
        std::optional<QString> ipa;
        bool isProtected;
        std::vector<QUuid> deleted;
    };
    // Copied from `arbeit` and therefore the same library id; just the entry's IPA differs.
    auto arbeitWithIPA = arbeit;
    arbeitWithIPA.entries[0] = withIPA;
    auto archiv = test::userLibrary(QStringLiteral("Archiv"), {sharedId});
    // The first three rows walk down the order of choice for the IPA: the user's, then the
    // target's, then the first other occurrence that has one. A blank choice counts as none. In
    // the fourth row the built-in duplicate passes on its protection but is not listed for
    // deletion. In the last, "Archiv" holds an entry with the target's own id; deleting by that id
    // could hit the target, so just `other` goes.
    const std::vector<Row> rows{
        {"a chosen IPA, trimmed, wins",
         {arbeitWithIPA, privat},
         target.id,
         QStringLiteral("  kʊˈbɛrnətɛs \n"),
         QStringLiteral("kʊˈbɛrnətɛs"),
         false,
         {other.id, third.id}},
        {"with none chosen the target's IPA wins",
         {arbeitWithIPA, privat},
         target.id,
         QStringLiteral("  "),
         QStringLiteral("ˈkuːbɐnetis"),
         false,
         {other.id, third.id}},
        {"without the target's, the first other's",
         {arbeit, privat},
         target.id,
         std::nullopt,
         QStringLiteral("ˈkuːbɐ"),
         false,
         {other.id, third.id}},
        {"a protected built-in duplicate protects, and stays",
         {arbeit, vibe},
         target.id,
         std::nullopt,
         std::nullopt,
         true,
         {}},
        {"another library's entry with the target's id is left alone",
         {privat, archiv},
         third.id,
         std::nullopt,
         QStringLiteral("kjuːbɚ"),
         false,
         {other.id}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto groups = LexiconConflictDetector::detect(row.libraries);
        // The terms in each row differ by case at most, so they must fall into one group before a
        // proposal makes sense.
        ASSERT_EQ(groups.size(), 1u);
        const auto proposal = LexiconConflictDetector::proposal(groups[0], row.chosen, row.chosenIPA);
        ASSERT_TRUE(proposal);
        EXPECT_EQ(proposal->targetEntryId, row.chosen);
        EXPECT_EQ(proposal->mergedIPA, row.ipa);
        EXPECT_EQ(proposal->mergedIsProtected, row.isProtected);
        std::vector<QUuid> deleted;
        // Reduced to entry ids in proposal order; the library ids are left out because the rows do
        // not list them.
        for (const auto& [libId, entryId] : proposal->entriesToDelete) {
            deleted.push_back(entryId);
        }
        EXPECT_EQ(deleted, row.deleted);
    }

    // All three libraries together: the target's aliases come first, the others follow in library
    // order. "kubontes" is dropped because "Kubontes" is already there, and the spelling that came
    // first stays.
    const auto groups = LexiconConflictDetector::detect({arbeit, privat, vibe});
    ASSERT_EQ(groups.size(), 1u);
    const auto proposal = LexiconConflictDetector::proposal(groups[0], target.id, std::nullopt);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->mergedTerm, QStringLiteral("Kubernetes"));
    EXPECT_EQ(proposal->mergedSoundsLike, QStringLiteral("Kubontes, K8s, Kuba, Kubis"));
    EXPECT_EQ(proposal->targetLibId, arbeit.id);
    // The built-in entry is an occurrence of this group, so the refusal comes from its being
    // read-only. The id after it belongs to no occurrence at all.
    EXPECT_FALSE(LexiconConflictDetector::proposal(groups[0], builtIn.id, std::nullopt))
        << "a built-in target";
    EXPECT_FALSE(LexiconConflictDetector::proposal(groups[0], QUuid::createUuid(), std::nullopt))
        << "unknown";
}

TEST(LexiconConflicts, StoreMergeWritesOnceAndKeepsBuiltIns) {
    // The flags and the creation date are set to unusual values, so it would show if the merge
    // rebuilt the entry instead of changing it in place.
    auto target = entry(QStringLiteral("Kubernetes"), QStringLiteral("Kubontes"));
    target.suppressRealWordWarning = true;
    target.isEnabled = false;
    target.createdAt = ReferenceDate{100};
    const auto builtIn = protectedEntry(QStringLiteral("kubernetes"), QStringLiteral("Kubis"));
    // "Rust" stands before the target, so the checks below can see that the kept entry stays at
    // index 1 and its neighbour is untouched.
    const auto arbeit = test::userLibrary(QStringLiteral("Arbeit"), {entry(QStringLiteral("Rust")), target});
    const auto privat = test::userLibrary(QStringLiteral("Privat"),
                                          {entry(QStringLiteral("KUBERNETES"), QStringLiteral("K8s"))});
    const auto vibe = test::builtInLibrary(QStringLiteral("vibe"), QStringLiteral("Vibe"), {builtIn});
    // Declared before the store, so the folder with its file exists for as long as the store does.
    test::TempDir dir;
    LexiconStore store(dir.file(QStringLiteral("lexicon.json")), {arbeit, privat, vibe});

    const auto groups = store.conflictGroups();
    ASSERT_EQ(groups.size(), 1u);
    // Choosing the built-in occurrence gives no proposal: nothing happens.
    store.mergeConflict(groups[0], builtIn.id, std::nullopt);
    // No proposal must also mean no write, and the revision is how the test sees that.
    EXPECT_EQ(store.revision(), 0);

    // The merge changes "Arbeit" and "Privat" at once but raises the revision by one, so both
    // changes are a single write and no state in between is saved.
    store.mergeConflict(groups[0], target.id, QStringLiteral(" ˈkuːbɐ "));
    EXPECT_EQ(store.revision(), 1);
    ASSERT_EQ(store.libraries()[0].entries.size(), 2u);
    const auto& kept = store.libraries()[0].entries[1];
    EXPECT_EQ(kept.id, target.id);
    // The target's alias first, then "K8s" from "Privat" and "Kubis" from the built-in library, in
    // library order.
    EXPECT_EQ(kept.soundsLike, QStringLiteral("Kubontes, K8s, Kubis"));
    EXPECT_EQ(kept.ipa, QStringLiteral("ˈkuːbɐ"));
    // Protection is taken over from the built-in duplicate. The enabled state, the suppressed
    // warning and the creation date stay the target's own, even though the duplicates differ.
    EXPECT_TRUE(kept.isProtected);
    EXPECT_FALSE(kept.isEnabled);
    EXPECT_TRUE(kept.suppressRealWordWarning);
    EXPECT_EQ(kept.createdAt, ReferenceDate{100});
    // The duplicate is gone but its library remains, now empty. The built-in entry is unchanged,
    // although its alias and its protection were used.
    EXPECT_TRUE(store.libraries()[1].entries.empty());
    EXPECT_EQ(store.libraries()[2].entries, std::vector<LexiconEntry>{builtIn});

    // A target that has gone meanwhile: nothing is written.
    store.mergeConflict(groups[0], privat.entries[0].id, std::nullopt);
    // The group was taken before the first merge and still lists the deleted entry, so a proposal
    // could be made from it. The store has to look for the target in its current libraries before
    // it changes anything; otherwise it would delete the remaining duplicates in favour of an
    // entry that no longer exists.
    EXPECT_EQ(store.revision(), 1);
}
