// Runs under scripts/with-desktop: accepting a suggestion whose heard form is
// a real word (the system's German dictionary), by keyboard alone, with
// screenshots of the page, the confirmation and the entry sheet.
#include "Lexicon/HunspellSpellChecker.h"
#include "LexiconSuggestionsFixture.h"
#include "UI/Lexicon/LexiconAcceptControls.h"
#include "UI/Lexicon/LexiconDesktopSupport.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "UI/Lexicon/LexiconSuggestionsPageView.h"

#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {
namespace {

using namespace test::desktop;

// Opens the card's accept menu with Space and takes its first item, "Annehmen".
void acceptByKeyboard(const QWidget* button) {
    ASSERT_TRUE(tabTo(button));
    keys({QStringLiteral("space")});
    ASSERT_NE(appeared<QMenu>(), nullptr);
    keys({QStringLiteral("Down"), QStringLiteral("Return")});
}

TEST(LexiconAcceptOnDesktop, ARealWordIsConfirmedByKeyboardAlone) {
    test::SuggestionWorld world({test::userLib("Orte")}, std::make_shared<HunspellSpellChecker>());
    world.correct("ich fliege nach kabel", "ich fliege nach Kabul");
    world.correct("in kabel gelandet", "in Kabul gelandet");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new LexiconSuggestionsPageView(world.sources(), &window);
    layout->addWidget(page);
    window.resize(900, 720);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    activate(&window);
    screenshot(QStringLiteral("suggestions-page"));
    const auto* accept = page->findChild<LexiconMenuButton*>(QStringLiteral("accept-kabul"));
    ASSERT_NE(accept, nullptr);

    // "Bearbeiten…" is the confirmation's Return: the entry sheet warns about the real word.
    acceptByKeyboard(accept);
    ASSERT_NE(appeared<LexiconRealWordConfirmation>(), nullptr);
    screenshot(QStringLiteral("suggestions-real-word-confirmation"));
    keys({QStringLiteral("Return")});
    auto* sheet = appeared<LexiconEntrySheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("Trotzdem annehmen"));
    screenshot(QStringLiteral("suggestions-edit-before-accept"));
    keys({QStringLiteral("Escape")});
    EXPECT_TRUE(closed<LexiconEntrySheet>());

    // Escape on the confirmation changes nothing.
    acceptByKeyboard(accept);
    ASSERT_NE(appeared<LexiconRealWordConfirmation>(), nullptr);
    keys({QStringLiteral("Escape")});
    EXPECT_TRUE(closed<LexiconRealWordConfirmation>());
    QCoreApplication::sendPostedEvents(); // the turn at which an accept would run
    EXPECT_EQ(world.store.revision(), 0);

    // Tab to "Trotzdem annehmen" and press it.
    acceptByKeyboard(accept);
    auto* confirmation = appeared<LexiconRealWordConfirmation>();
    ASSERT_NE(confirmation, nullptr);
    ASSERT_TRUE(tabTo(confirmation->acceptButton()));
    keys({QStringLiteral("space")});
    EXPECT_TRUE(closed<LexiconRealWordConfirmation>());
    // The accept runs at the event loop's next turn after the confirmation
    // closed, which on a busy machine can come after the close was seen.
    EXPECT_TRUE(waitUntil([&world] { return world.store.revision() > 0; }));
    const LexiconLibrary& orte = world.store.libraries().front();
    ASSERT_EQ(orte.entries.size(), 1u);
    EXPECT_EQ(orte.entries.front().term, QStringLiteral("Kabul"));
    EXPECT_EQ(orte.entries.front().soundsLike, QStringLiteral("kabel"));
    screenshot(QStringLiteral("suggestions-accepted"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
