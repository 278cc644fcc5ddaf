// The prompt-module activations across two boots of the composition root in
// one private data folder: the first start writes the file, the next one
// reads it back.
#include "Bootstrap/AppBootSequence.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>

namespace wf {
namespace {

std::shared_ptr<AppDependencies> bootRoot(JSONFileUserDefaults& defaults) {
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    return AppDependencies::boot(nullptr, test::quietBootOptions(&defaults));
}

TEST(RootActivations, FirstStartWritesTheFileAndTheNextBootReadsIt) {
    test::ScopedXdgHome home;
    int argc = 1;
    char name[] = "root_activation_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    JSONFileUserDefaults defaults(home.root().file("defaults.json"));
    const QString file = PromptModuleActivationStore::defaultFile();
    ASSERT_FALSE(QFileInfo::exists(file));

    {
        auto deps = bootRoot(defaults);
        ASSERT_TRUE(QFileInfo::exists(file)); // the first start stamps the catalog version
        const auto store = deps->promptModuleActivations().lock();
        ASSERT_NE(store, nullptr);
        EXPECT_NE(store->state().catalogVersion, 0);
        store->setActive(false, QStringLiteral("style.emoji"), SmoothingBackendKindKey::llamaCppQwen34B);
    }

    auto deps = bootRoot(defaults);
    const auto store = deps->promptModuleActivations().lock();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->state(), PromptModuleActivationStore::loadFromDisk(file));
    EXPECT_FALSE(store->state()
                     .activations.at(rawValue(SmoothingBackendKindKey::llamaCppQwen34B))
                     .at(QStringLiteral("style.emoji")));
}

} // namespace
} // namespace wf
