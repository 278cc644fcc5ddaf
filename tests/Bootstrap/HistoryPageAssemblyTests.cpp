// The history page and the start page's list as the composition root
// registers them: the rows of both open in depth.
#include "Bootstrap/HistoryPageAssembly.h"
#include "Bootstrap/PageSettingHandles.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryStore.h"
#include "History/HistoryTestSupport.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/ForensicFooter.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Each test gets a store with one entry that has passed through Layer 3, and a main view over it.
// One entry means one row, which the depth check relies on.
class HistoryPageAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The key goes in before the store is opened and the entry is made, because entries seal
        // their texts with the provider's current key.
        HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
        auto opened =
            HistoryStore::loadOrSeed(home.root().file(QStringLiteral("history.store")), 0, historyDefaults);
        ASSERT_TRUE(opened);
        store = std::move(*opened);
        HistoryEntryInit init;
        init.rawText = QStringLiteral("hallo welt");
        init.subprocessedText = QStringLiteral("Hallo Welt.");
        init.layer3Backend = QStringLiteral("Qwen 3 4B");
        init.layer3InjectDecision = QStringLiteral("layer3");
        init.layer3Output = QStringLiteral("Hallo, Welt.");
        // The inserted text equals the Layer 3 output, in line with the "layer3" decision above,
        // while the raw and the intermediate text differ from it and give the row stages to show.
        init.processedText = *init.layer3Output;
        store->append(std::make_shared<HistoryEntry>(init));
        settings = AppSettings::loadOrSeed(defaults);
        MainViewModel::Inputs inputs = mainViewHandles(*settings);
        // The history is not among the handles made from the settings, so it is added before the
        // inputs are moved into the model.
        inputs.history = historyRecordsPort(*store);
        model = std::make_unique<MainViewModel>(std::move(inputs));
        view = std::make_unique<MainView>(*model);
    }
    void TearDown() override {
        // Taken down against the direction of use: the view works on the model, and the model
        // reads the store through its port, so each goes before what it relies on.
        view.reset();
        model.reset();
        store.reset();
        HistoryCryptoProvider::resetToEphemeralForTesting();
    }

    // The row's stack after its expand button; the compare button stays
    // hidden without a comparison model.
    static void expectDepth(QWidget& list) {
        // The list fills in once its worker has filtered.
        ASSERT_TRUE(test::spinUntil([&list] { return !list.findChildren<HistoryRow*>().isEmpty(); }));
        const auto rows = list.findChildren<HistoryRow*>();
        ASSERT_EQ(rows.size(), 1);
        // Both buttons exist in the row either way; what is tested is whether they are hidden.
        // isHidden() asks for the widget's own flag, so it also works in a list that was never
        // shown.
        auto* compare = rows[0]->findChild<QToolButton*>(QStringLiteral("historyRowCompare"));
        ASSERT_NE(compare, nullptr);
        EXPECT_TRUE(compare->isHidden());
        auto* expand = rows[0]->findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
        ASSERT_NE(expand, nullptr);
        EXPECT_FALSE(expand->isHidden());
        // The click acts at once, so the stack is looked up without processing events in between.
        expand->click();
        auto* stack = rows[0]->findChild<HistoryLayerStack*>();
        ASSERT_NE(stack, nullptr);
        EXPECT_NE(stack->footer(), nullptr);
    }

    // Declared first because the settings file below takes its path from it; members are built in
    // this order and destroyed in the reverse one.
    test::ScopedXdgHome home;
    test::MemoryDefaults historyDefaults;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<MainViewModel> model;
    std::unique_ptr<MainView> view;
};

TEST_F(HistoryPageAssemblyTest, StartPageAndHistoryPageRowsOpenInDepth) {
    const auto startList = HistoryPageAssembly::registerPages(*view, defaults, {.history = store.get()});
    ASSERT_TRUE(startList);
    // The factory is given no parent, so the widget belongs to the unique_ptr here.
    std::unique_ptr<QWidget> list(startList(*model, nullptr));
    expectDepth(*list);

    model->setSelection(AppSection::history);
    // The page for the new selection is looked up only after pending events have run.
    QApplication::processEvents();
    ASSERT_NE(view->currentPage(), nullptr);
    expectDepth(*view->currentPage());
}

// The rows of both lists keep their relative time current on the one clock
// the assembly owns, which ticks only while a row is on screen.
TEST_F(HistoryPageAssemblyTest, BothListsFollowTheAssemblysOneClock) {
    const auto startList = HistoryPageAssembly::registerPages(*view, defaults, {.history = store.get()});
    // The clock is found as a child of the view, so the assembly has to hang it there; a second
    // one for the other list would make the count 2.
    const auto tickers = view->findChildren<RelativeTimeTicker*>();
    ASSERT_EQ(tickers.size(), 1);
    RelativeTimeTicker& ticker = *tickers[0];
    std::unique_ptr<QWidget> list(startList(*model, nullptr));
    list->show();
    ASSERT_TRUE(test::spinUntil([&list] { return !list->findChildren<HistoryRow*>().isEmpty(); }));
    EXPECT_TRUE(ticker.isRunning());
    // The clock has to stop with the hiding itself, since no events are processed before the
    // check. This also makes sure that the later running state comes from the history page's row.
    list->hide();
    EXPECT_FALSE(ticker.isRunning());

    model->setSelection(AppSection::history);
    view->show();
    QApplication::processEvents();
    ASSERT_NE(view->currentPage(), nullptr);
    QWidget& page = *view->currentPage();
    ASSERT_TRUE(test::spinUntil([&page] { return !page.findChildren<HistoryRow*>().isEmpty(); }));
    EXPECT_TRUE(ticker.isRunning());
}

} // namespace
} // namespace wf

// The tests create widgets, which need a QApplication and not just a QCoreApplication.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
