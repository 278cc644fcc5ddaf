#include "Lexicon/LexiconLibrariesPort.h"
#include "Lexicon/LexiconStore.h"
#include "LexiconTestValues.h"
#include "support/TempDir.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>

using namespace wf;

// The port's `add` goes to the named user library, or without one to the
// first user library, which is made when there is none; each change reaches
// the observers of both change sources, and an observer whose context is
// gone hears nothing more.
TEST(LexiconLibrariesPort, AddsWhereTheStoreWouldAndObserversEndWithTheirContext) {
    test::TempDir dir;
    auto second = test::userLibrary(QStringLiteral("Zweite"), {});
    LexiconStore store(dir.file(QStringLiteral("lexicon.json")), {second});
    const LexiconLibrariesPort lexicon = lexiconLibrariesPort(store);

    int libraryChanges = 0;
    int revisions = 0;
    auto context = std::make_unique<QObject>();
    lexicon.librariesChanged(context.get(), [&libraryChanges] { ++libraryChanges; });
    lexicon.revisionChanged(context.get(), [&revisions] { ++revisions; });

    lexicon.add(second.id, QStringLiteral("Rust"), std::nullopt, std::nullopt, false);
    ASSERT_EQ(lexicon.libraries().size(), 1u);
    EXPECT_EQ(lexicon.libraries()[0].entries.at(0).term, QStringLiteral("Rust"));
    EXPECT_EQ(libraryChanges, 1);
    EXPECT_EQ(revisions, 1);

    lexicon.add(std::nullopt, QStringLiteral("Go"), QStringLiteral("goh"), std::nullopt, true);
    ASSERT_EQ(lexicon.libraries()[0].entries.size(), 2u) << "the first user library takes it";
    EXPECT_EQ(lexicon.libraries()[0].entries[1].soundsLike, QStringLiteral("goh"));
    EXPECT_EQ(revisions, 2);

    context.reset();
    lexicon.add(std::nullopt, QStringLiteral("Zig"), std::nullopt, std::nullopt, false);
    EXPECT_EQ(libraryChanges, 2);
    EXPECT_EQ(revisions, 2);

    test::TempDir empty;
    LexiconStore none(empty.file(QStringLiteral("lexicon.json")), {});
    lexiconLibrariesPort(none).add(std::nullopt, QStringLiteral("Rust"), std::nullopt, std::nullopt, false);
    ASSERT_EQ(none.libraries().size(), 1u);
    EXPECT_EQ(none.libraries()[0].name, QStringLiteral("Mein Wörterbuch"));
}
