/*
 * Checks that an alias which is also an ordinary word is reported as risky, first by calling the
 * linter directly and then through a worker that hands its list back on the GUI thread. The direct
 * tests go from single words over one alias text to whole libraries, and use the installed
 * dictionaries, so their results depend on what those accept. The worker tests start a run, spin
 * until the callback has stored its result in a local optional, and then compare. They need the
 * application object first, because delivery goes to its thread.
 */
#include "Lexicon/AliasTestSupport.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconAliasLinter.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace wf;

namespace {

// Debian's de_DE and en_US, as the application uses them.
const HunspellSpellChecker& systemDictionaries() {
    // Built at the first call and then shared by the tests that ask for it, so they all see the
    // same set of dictionaries.
    static const HunspellSpellChecker checker;
    return checker;
}

// Without a second argument `soundsLike` stays as `make` left it. That differs from passing "",
// which stores an empty alias text; the linter must cope with both.
LexiconEntry entry(const char* term, std::optional<const char*> soundsLike) {
    LexiconEntry made = LexiconEntry::make(QString::fromUtf8(term));
    if (soundsLike) {
        made.soundsLike = QString::fromUtf8(*soundsLike);
    }
    return made;
}

// Each call creates a new id, so two libraries stay distinct even under the same name. The
// defaults describe a library the audit looks at; a test that wants one skipped says so through
// the last two arguments.
LexiconLibrary library(const char* name, std::vector<LexiconEntry> entries, bool enabled = true,
                       LexiconLibraryKind kind = LexiconLibraryKind::user()) {
    return LexiconLibrary{QUuid::createUuid(), QString::fromUtf8(name), kind, enabled, std::move(entries)};
}

// Terms and risky aliases, in result order.
std::vector<std::pair<QString, QStringList>> summary(const std::vector<LexiconAliasWarning>& warnings) {
    // Leaves out ids and library names, since those ids are random and would make expected lists
    // unwieldy. The order is kept, so comparing the result also checks the sorting.
    std::vector<std::pair<QString, QStringList>> out;
    for (const auto& warning : warnings) {
        out.emplace_back(warning.term, warning.riskyAliases);
    }
    return out;
}

} // namespace

// Every word below was checked against Debian's dictionaries: de_DE accepts
// "Haus", "Maus", "Tisch", "Baum" but not their lower-case forms; en_US accepts
// "mops", "docker", "house", "Baum"; neither knows "kubanetes" or "haus".
TEST(LexiconAliasLinter, RealWordAliasesWithTheSystemDictionaries) {
    // An assertion rather than an expectation: the rows need both languages, and if one dictionary
    // is not installed the test should stop here with that cause instead of failing row by row.
    const auto& checker = systemDictionaries();
    ASSERT_EQ(LexiconAliasLinter::checkLanguages(checker),
              (QStringList{QStringLiteral("de"), QStringLiteral("en")}));

    struct Row {
        const char* soundsLike;
        const char* term;
        QStringList expected;
    };
    // Comma, semicolon and "|" all separate aliases. In the second row "Haus", "haus" and "HAUS"
    // fold to the single result "haus". The third row shows that the term is trimmed and compared
    // without case, so an alias equal to its own term is no risk. In the fourth, "mops" and
    // "docker" keep their order in the text while the unknown "kubanetes" between them drops out.
    const std::vector<Row> rows{
        // "new york" has a blank, "mops" is the term; "haus" counts through "Haus".
        {"Haus, new york, Mops", "Mops", {QStringLiteral("haus")}},
        {"Haus; haus | HAUS", "Wort", {QStringLiteral("haus")}},
        {"mops", "  Mops \n", {}},
        {"mops, kubanetes, docker", "Hund", {QStringLiteral("mops"), QStringLiteral("docker")}},
        {"kubanetes, kuba netes", "Kubernetes", {}},
        {"", "Mops", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.soundsLike);
        EXPECT_EQ(LexiconAliasLinter::realWordAliases(checker, QString::fromUtf8(row.soundsLike),
                                                      QString::fromUtf8(row.term)),
                  row.expected);
    }
    // An entry that never had an alias text gives the same empty answer as one with an empty text.
    EXPECT_TRUE(LexiconAliasLinter::realWordAliases(checker, std::nullopt, QStringLiteral("Mops")).isEmpty());
}

TEST(LexiconAliasLinter, RealWordTestByLanguage) {
    const auto& checker = systemDictionaries();
    struct Row {
        const char* word;
        QStringList languages;
        bool expected;
    };
    // One accepting language is enough: "house" fails for German alone but passes once English
    // joins. An empty list asks no dictionary, so even "Haus" is not a real word there, and "fr",
    // for which the checker has no dictionary, gives false instead of falling back to another
    // language.
    const std::vector<Row> rows{
        {"haus", {QStringLiteral("de")}, true},
        {"haus", {QStringLiteral("en")}, false},
        {"house", {QStringLiteral("de")}, false},
        {"house", {QStringLiteral("de"), QStringLiteral("en")}, true},
        {"Haus", {}, false},
        {"haus", {QStringLiteral("fr")}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(LexiconAliasLinter::isRealWord(checker, QString::fromUtf8(row.word), row.languages),
                  row.expected);
    }
}

TEST(LexiconAliasLinter, AuditsOnlyActiveUserEntriesAndSortsByTerm) {
    // German knows "Baum", so this entry and the next would both produce a warning if their flags
    // were ignored. With an unknown alias the test would pass without proving anything.
    LexiconEntry disabled = entry("Maus", "Baum");
    disabled.isEnabled = false;
    LexiconEntry suppressed = entry("Kuh", "Baum");
    suppressed.suppressRealWordWarning = true;
    // Holds two entries that warn and three that must not: one disabled, one with its warning
    // suppressed and one without aliases. "kubanetes" next to "Haus" shows that the warning lists
    // just the risky part of an alias text.
    const LexiconLibrary work =
        library("Arbeit", {entry("Banane", "Tisch"), entry("apfel", "Haus, kubanetes"), disabled, suppressed,
                           entry("Leer", std::nullopt)});
    // This library and the next carry the alias "Haus", which does warn in an active user library,
    // so what keeps them out is the disabled state here and the built-in kind there.
    const LexiconLibrary off = library("Aus", {entry("Aus", "Haus")}, false);
    const LexiconLibrary builtIn = library("Mitgeliefert", {entry("Fest", "Haus")}, true,
                                           LexiconLibraryKind::builtIn(QStringLiteral("demo")));
    const LexiconLibrary home = library("Privat", {entry("Apfel", "Maus")});

    // The argument order matters: `work` comes before `home`, and that decides which of the equal
    // terms "apfel" and "Apfel" is listed first.
    const auto warnings = LexiconAliasLinter::audit(systemDictionaries(), {work, off, builtIn, home});

    // "apfel" and "Apfel" compare equal and keep audit order; "Banane" follows.
    const std::vector<std::pair<QString, QStringList>> expected{
        {QStringLiteral("apfel"), {QStringLiteral("haus")}},
        {QStringLiteral("Apfel"), {QStringLiteral("maus")}},
        {QStringLiteral("Banane"), {QStringLiteral("tisch")}},
    };
    EXPECT_EQ(summary(warnings), expected);
    // Stops the test before the index below could reach past the end of a shorter list.
    ASSERT_EQ(warnings.size(), 3u);
    // One warning is compared in full, because `summary` hides the entry id, the library id and
    // the library name.
    EXPECT_EQ(warnings[1], (LexiconAliasWarning{home.entries[0].id,
                                                home.id,
                                                QStringLiteral("Privat"),
                                                QStringLiteral("Apfel"),
                                                {QStringLiteral("maus")}}));

    // An empty language list is not the same as leaving the argument out. Left out, the checker's
    // own languages are used; empty, the check is off and libraries that warned above give
    // nothing.
    EXPECT_TRUE(LexiconAliasLinter::audit(systemDictionaries(), {work, home}, QStringList{}).empty());
    EXPECT_TRUE(LexiconAliasLinter::realWordAliases(systemDictionaries(), QStringLiteral("Haus"),
                                                    QStringLiteral("X"), QStringList{})
                    .isEmpty());
}

TEST(LexiconAliasLinter, DictionaryFolderDecidesTheLanguages) {
    // Declared before the checker that reads from it, so the folder is removed after the checker
    // is gone. It holds links to the English pair of files and no German ones.
    test::TempDir onlyEnglish;
    for (const char* file : {"en_US.aff", "en_US.dic"}) {
        ASSERT_TRUE(QFile::link(HunspellSpellChecker::systemDictionaryFolder() + QLatin1Char('/') +
                                    QLatin1String(file),
                                onlyEnglish.file(QLatin1String(file))));
    }
    const HunspellSpellChecker english(onlyEnglish.path());
    EXPECT_EQ(LexiconAliasLinter::checkLanguages(english), QStringList{QStringLiteral("en")});
    // "Haus" is a German word, so without the German dictionary it is no longer a risk and just
    // "house" remains.
    EXPECT_EQ(
        LexiconAliasLinter::realWordAliases(english, QStringLiteral("Haus, house"), QStringLiteral("X")),
        QStringList{QStringLiteral("house")});
}

// The only test that leaves the checker without any dictionary, so the
// once-per-process line is its own.
TEST(LexiconAliasLinter, WithoutDictionariesNothingIsReportedAndThatIsLoggedOnce) {
    test::TempDir empty;
    // Starts capturing before the first checker exists, so a line written during construction
    // would be counted as well.
    test::LogCapture log;
    const LexiconLibrary work = library("Arbeit", {entry("Mops", "Haus")});
    for (int round = 0; round < 2; ++round) {
        // A new checker in each round shows that the line is limited per process and not per
        // checker object.
        const HunspellSpellChecker checker(empty.path());
        EXPECT_TRUE(LexiconAliasLinter::checkLanguages(checker).isEmpty());
        EXPECT_TRUE(LexiconAliasLinter::audit(checker, {work}).empty());
        EXPECT_TRUE(LexiconAliasLinter::realWordAliases(checker, QStringLiteral("Haus"), QStringLiteral("X"))
                        .isEmpty());
    }
    const auto lines = log.lines(QStringLiteral("de.talvik.wort-funk.settings"));
    // Six linter calls on two checkers lead to one line. It has to name the searched folder, so
    // that a user can tell where dictionaries were expected.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.contains(empty.path()));
}

TEST(LexiconAliasWorker, AuditResultArrivesOnTheGuiThread) {
    test::ensureApplication();
    // Shared with the worker, so the direct audit further down asks the very same checker.
    auto checker = std::make_shared<HunspellSpellChecker>();
    LexiconAliasWorker worker(checker);
    const std::vector<LexiconLibrary> libraries{
        library("Arbeit", {entry("Mops", "Haus"), entry("Banane", "Tisch")})};

    // Both variables are written by the callback, which runs on the GUI thread like this test, so
    // they need no lock.
    std::optional<std::vector<LexiconAliasWarning>> result;
    QThread* deliveredOn = nullptr;
    worker.audit(libraries, std::nullopt, nullptr, [&](std::vector<LexiconAliasWarning> warnings) {
        deliveredOn = QThread::currentThread();
        result = std::move(warnings);
    });
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    // The direct call is the reference: same checker and same libraries, so the thread is the one
    // difference. The size check after it rules out that both lists are merely empty.
    EXPECT_EQ(*result, LexiconAliasLinter::audit(*checker, libraries));
    EXPECT_EQ(result->size(), 2u);
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

TEST(LexiconAliasWorker, CancelledAuditDeliversTheEmptyList) {
    test::ensureApplication();
    // This checker accepts every word, so each of the three entries is sure to give a warning, and
    // it holds the run at its first question until released.
    auto gated = std::make_shared<test::GatedSpellChecker>();
    LexiconAliasWorker worker(gated);
    const std::vector<LexiconLibrary> libraries{
        library("Arbeit", {entry("Eins", "uno"), entry("Zwei", "due"), entry("Drei", "tre")})};

    std::optional<std::vector<LexiconAliasWarning>> cancelled;
    auto ticket =
        worker.audit(libraries, std::nullopt, nullptr,
                     [&](std::vector<LexiconAliasWarning> warnings) { cancelled = std::move(warnings); });
    // The first entry already found its warning when the cancel arrives.
    ASSERT_TRUE(gated->waitUntilAsked());
    // Cancel has to come before release. The other way round the worker could finish all three
    // entries first, and the test would depend on timing. Now the run wakes up already cancelled,
    // with one warning in hand, and must not deliver that partial list.
    ticket.cancel();
    gated->release();
    ASSERT_TRUE(test::spinUntil([&] { return cancelled.has_value(); }));
    // The optional tells an empty delivery from none at all: a cancelled run still calls back, so
    // a caller waiting for it is not left hanging.
    EXPECT_TRUE(cancelled->empty());

    std::optional<std::vector<LexiconAliasWarning>> full;
    // The same worker runs again. The gate stays open once released, so this run does not wait,
    // and its three warnings show that the cancel affected just the run its ticket belonged to.
    worker.audit(libraries, std::nullopt, nullptr,
                 [&](std::vector<LexiconAliasWarning> warnings) { full = std::move(warnings); });
    ASSERT_TRUE(test::spinUntil([&] { return full.has_value(); }));
    EXPECT_EQ(full->size(), 3u);
}

TEST(LexiconAliasWorker, ResultForAGoneContextIsDropped) {
    test::ensureApplication();
    LexiconAliasWorker worker(std::make_shared<HunspellSpellChecker>());
    const std::vector<LexiconLibrary> libraries{library("Arbeit", {entry("Mops", "Haus")})};

    bool droppedCalled = false;
    // Allocated by hand so that the test decides when it dies, which is after the run was
    // requested and before its result can be delivered.
    auto* context = new QObject;
    worker.audit(libraries, std::nullopt, context, [&](auto) { droppedCalled = true; });
    delete context;

    // Runs and deliveries keep their order, so once the second result is in,
    // the first one has been handled.
    QObject alive;
    // Serves as a marker. Checking `droppedCalled` right after the delete would prove nothing, as
    // the first run might not have finished yet.
    bool secondCalled = false;
    worker.audit(libraries, std::nullopt, &alive, [&](auto) { secondCalled = true; });
    ASSERT_TRUE(test::spinUntil([&] { return secondCalled; }));
    EXPECT_FALSE(droppedCalled);
}
