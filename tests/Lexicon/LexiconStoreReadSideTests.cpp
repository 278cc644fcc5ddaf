/*
 * Checks what LexiconStore derives from libraries held in memory: the list of active entries, the
 * transcription prompt, the snapshot hash with its JSON payload, and the helpers for alias text.
 * The tests build entries and libraries, hand them to a store through storeWith() and compare the
 * results, mostly with exact texts. Library order and entry order carry meaning, because the first
 * enabled entry for a term wins and the front of the list is what survives a prompt cut. Hash and
 * payload must agree, so one test derives both from the same library and then changes one field at
 * a time.
 */
#include "Lexicon/LexiconStore.h"
#include "support/TempDir.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace wf;

namespace {

// Pass an id where the payload or the hash is compared, since the id is part of the payload and
// has to be the same in each run. Without one, the entry keeps the id it has from make().
LexiconEntry entry(const char* term, std::optional<QString> soundsLike = std::nullopt,
                   const char* id = nullptr) {
    LexiconEntry e = LexiconEntry::make(QString::fromUtf8(term), soundsLike);
    if (id != nullptr) {
        e.id = QUuid::fromString(QString::fromLatin1(id));
    }
    return e;
}

LexiconLibrary library(const char* name, std::vector<LexiconEntry> entries, bool enabled = true) {
    return LexiconLibrary{QUuid::createUuid(), QString::fromUtf8(name), LexiconLibraryKind::user(), enabled,
                          std::move(entries)};
}

// The libraries go in through the constructor, so the tests need no lexicon file at the path given
// here.
LexiconStore storeWith(std::vector<LexiconLibrary> libraries) {
    return LexiconStore(QStringLiteral("/nonexistent/lexicon.json"), std::move(libraries));
}

// Renders an entry as "GitHub[Gitub]", or as the bare term when it has no alias. The alias shows
// which of two entries with the same term has won.
QStringList terms(const std::vector<LexiconEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) {
        out << e.term +
                   (e.soundsLike ? QStringLiteral("[") + *e.soundsLike + QStringLiteral("]") : QString());
    }
    return out;
}

const QString instruction = QStringLiteral(
    "Sprache: Deutsch. Bitte wörtlich auf Deutsch transkribieren. Äußerungen enthalten auch Fachbegriffe. "
    "Diktier-Steuerwörter wörtlich transkribieren: Anführungszeichen, Zitat, Anfangzeichen, Anfangszeichen, "
    "Anführungs Zeichen.");

} // namespace

TEST(LexiconStoreReadSide, ActiveEntriesFirstEnabledWins) {
    // "github" loses to "GitHub" because terms are compared without regard to case. "Rust " and
    // "Rust" both stay, so a trailing space does make a different term.
    auto a = library("A", {entry("GitHub", QStringLiteral("Gitub")), entry("github"),
                           entry("Rust ", std::nullopt), entry("Rust")});
    auto b = library("B", {entry("GitHub", QStringLiteral("Git Hab")), entry("Swift")});
    // Swift is switched off as an entry and Zig through its library; both ways must keep a term
    // out of the list and out of the count.
    b.entries[1].isEnabled = false;
    auto off = library("Off", {entry("Zig")}, false);
    auto store = storeWith({a, b, off});
    EXPECT_EQ(terms(store.entries()), (QStringList{"GitHub[Gitub]", "Rust ", "Rust"}));
    EXPECT_EQ(store.aggregateActiveTermCount(), 3);

    // The store got its own copies of the libraries, so the change to a reaches it only through
    // setLibraries(). With A off, B's GitHub is no longer shadowed and brings its own alias.
    a.isEnabled = false;
    store.setLibraries({a, b, off});
    EXPECT_EQ(terms(store.entries()), (QStringList{"GitHub[Git Hab]"}));
}

TEST(LexiconStoreReadSide, InitialPromptGoldenTexts) {
    EXPECT_EQ(storeWith({}).buildInitialPrompt(), instruction);
    EXPECT_EQ(storeWith({library("L", {entry("Kubernetes", QStringLiteral("Kubontes")), entry("GitHub")})})
                  .buildInitialPrompt(),
              instruction + QStringLiteral(" Vokabular: Kubernetes (klingt wie Kubontes), GitHub."));
    // Aliases in a non-Latin script and blank ones are left out. Qwen loses its only alias and
    // with it the whole bracket, while Qwen3 keeps two of its four list items.
    EXPECT_EQ(storeWith({library("L", {entry("Qwen", QStringLiteral("Квен")),
                                       entry("Qwen3", QStringLiteral("Gwen, Quen, , Квен"))})})
                  .buildInitialPrompt(),
              instruction + QStringLiteral(" Vokabular: Qwen, Qwen3 (klingt wie Gwen, Quen)."));
}

TEST(LexiconStoreReadSide, InitialPromptStaysWithinTheEngineBudget) {
    std::vector<LexiconEntry> many;
    // Five hundred terms with aliases exceed the token budget, so the cut really happens; the
    // missing last term below confirms it.
    for (int i = 0; i < 500; ++i) {
        many.push_back(entry(qPrintable(QStringLiteral("Fachbegriff%1").arg(i)),
                             QStringLiteral("Fachbegrif %1").arg(i)));
    }
    const auto store = storeWith({library("Viele", many)});
    const QString prompt = store.buildInitialPrompt();
    EXPECT_TRUE(prompt.startsWith(instruction +
                                  QStringLiteral(" Vokabular: Fachbegriff0 (klingt wie Fachbegrif 0)")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral(".")));
    EXPECT_LE(LexiconStore::estimatePromptTokens(prompt), LexiconStore::initialPromptTokenBudget);
    EXPECT_FALSE(prompt.contains(QStringLiteral("Fachbegriff499")));

    // With an exact counter the same rule holds: nearest to the front win.
    const auto words = [](const QString& text) {
        // Splitting at single spaces gives a count that can be checked by hand, unlike the
        // estimate used above.
        return static_cast<int>(text.split(QLatin1Char(' ')).size());
    };
    const QString counted = LexiconStore::buildInitialPrompt(store.entries(), words);
    EXPECT_LE(words(counted), LexiconStore::initialPromptTokenBudget);
    EXPECT_TRUE(counted.contains(QStringLiteral("Fachbegriff0 ")));
    // The instruction alone is never cut, even when not one term fits.
    EXPECT_EQ(LexiconStore::buildInitialPrompt(store.entries(), [](const QString&) { return 1000; }),
              instruction);
}

TEST(LexiconStoreReadSide, SnapshotHashCoversOnlyWhatChangesADictation) {
    EXPECT_EQ(storeWith({}).currentSnapshotHash(),
              QStringLiteral(
                  "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945")); // SHA-256 of "[]"
    EXPECT_EQ(storeWith({}).currentSnapshotBundle().payloadJSON, QStringLiteral("[]"));

    // The entries stand in the reverse of their payload order. Alpha/Beta comes first there
    // although its id is the higher one, so the payload is sorted by term and not by id. An unset
    // soundsLike or ipa leaves its key out, and the slash is written as "\/"; a change in either
    // would give a different hash for the same lexicon.
    auto base =
        library("L", {entry("zeta", std::nullopt, "11111111-1111-1111-1111-111111111111"),
                      entry("Alpha/Beta", QStringLiteral("alfa"), "22222222-2222-2222-2222-222222222222")});
    const QString hash = storeWith({base}).currentSnapshotHash();
    const auto bundle = storeWith({base}).currentSnapshotBundle();
    EXPECT_EQ(bundle.hash, hash);
    EXPECT_EQ(bundle.payloadJSON,
              QStringLiteral(
                  R"([{"id":"22222222-2222-2222-2222-222222222222","isProtected":false,"soundsLike":"alfa",)"
                  R"("term":"Alpha\/Beta"},{"id":"11111111-1111-1111-1111-111111111111","isProtected":false,)"
                  R"("term":"zeta"}])"));

    // The dates and the warning flag are not in the payload, and sorting makes the order of
    // entries irrelevant, so neither copy may move the hash.
    auto same = base;
    same.entries[0].createdAt = ReferenceDate{1};
    same.entries[1].updatedAt = ReferenceDate{2};
    same.entries[0].suppressRealWordWarning = true;
    auto reordered = base;
    std::swap(reordered.entries[0], reordered.entries[1]);
    for (const auto& unchanged : {same, reordered}) {
        EXPECT_EQ(storeWith({unchanged}).currentSnapshotHash(), hash);
    }
    // ZETA comes from a later library and loses to zeta, so it never reaches the payload.
    EXPECT_EQ(storeWith({base, library("Other", {entry("ZETA")})}).currentSnapshotHash(), hash);

    // Each copy differs from base in one field, so a failure points to a field missing from the
    // payload. The last one changes only the case of the term: that is ignored when duplicates are
    // sought, but it does count for the hash.
    auto variant = base;
    variant.entries[1].soundsLike = QStringLiteral("alpha");
    auto ipa = base;
    ipa.entries[0].ipa = QStringLiteral("ˈtseːta");
    auto guarded = base;
    guarded.entries[0].isProtected = true;
    auto term = base;
    term.entries[0].term = QStringLiteral("Zeta");
    for (const auto& changed : {variant, ipa, guarded, term}) {
        EXPECT_NE(storeWith({changed}).currentSnapshotHash(), hash);
    }
    // Another entry winning the term changes the id in the payload.
    EXPECT_NE(storeWith({library("First", {entry("zeta")}), base}).currentSnapshotHash(), hash);
}

TEST(LexiconStoreReadSide, TextHelpers) {
    // Aliases are compared without regard to case and the first spelling is kept: Gitub, gitub and
    // GITUB become one, then Git Hub is added.
    EXPECT_EQ(LexiconStore::unionSoundsLike(QStringLiteral("Gitub, gitub"), QStringLiteral("GITUB, Git Hub")),
              QStringLiteral("Gitub, Git Hub"));
    // A list of nothing but blanks gives nullopt and not an empty string, so "no alias" has one
    // form. cleanHint() below does the same for a blank hint.
    EXPECT_EQ(LexiconStore::unionSoundsLike(std::nullopt, QStringLiteral(" , ")), std::nullopt);
    EXPECT_EQ(LexiconStore::stripNonLatinAliases(QStringLiteral("Gwen, Quen, , Квен")),
              QStringLiteral("Gwen, Quen"));
    EXPECT_EQ(LexiconStore::cleanHint(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(LexiconStore::cleanHint(QStringLiteral(" ˈkɔrə ")), QStringLiteral("ˈkɔrə"));
}
