/*
 * Tests the offer to add a corrected word to the lexicon, and the sheet that shows the prompt of a
 * smoothed entry. The correction sheet asks for its index through a hook that the fixture holds
 * back, so a test decides whether the answer comes early, late or after the sheet is gone. A row
 * test checks that both sheets are wired up when opened from the history. The remaining tests
 * build the prompt blocks and the prompt sheet directly and check their texts, copy buttons and
 * closing keys. The main function of the test program stands at the end.
 */
#include "Layer3/SmoothingPrompts.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/CorrectionSheet.h"
#include "UI/History/ForensicsBlocks.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryLayerStackModel.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/HistoryWidgetFixture.h"
#include "UI/History/LexiconNudgeHooks.h"
#include "UI/History/LexiconNudgeView.h"
#include "UI/History/PromptForensicsSheet.h"
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace wf {
namespace {

const QString delivered = QStringLiteral("wir nutzen kubanetis im Cluster");

// Fits the fixture's texts: the delivered sentence holds the variant "kubanetis", the typed
// correction the term "Kubernetes". The frequency of 2 comes back in the offer as "schon 2×
// korrigiert".
AliasSuggestion kubernetes() {
    AliasSuggestion s;
    s.id = QStringLiteral("kubernetes");
    s.canonicalKey = s.id;
    s.suggestedTerm = QStringLiteral("Kubernetes");
    s.variants = {QStringLiteral("kubanetis")};
    s.frequency = 2;
    return s;
}

void expectReachableAndNamed(QWidget* window) {
    const QStringList problems = test::tabAndNameProblems(window);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

class ForensicsWidgetTest : public test::HistoryViewTest {
protected:
    // Hooks whose index the test hands over when it likes.
    CorrectionLexiconNudge scriptedHooks() {
        // Keeps the callback instead of answering. A later sheet overwrites it, so deliverIndex()
        // serves the sheet that asked last.
        return {[this](QObject*, CorrectionLexiconNudge::IndexDone done) { pendingIndex = std::move(done); },
                [this](const AliasSuggestion& s) { accepted.push_back(s.suggestedTerm); }};
    }
    void deliverIndex() {
        // A failed ASSERT leaves just this helper, not the calling test. The callback is not
        // cleared after use, so it can be called a second time.
        ASSERT_TRUE(pendingIndex);
        pendingIndex(LexiconNudgeHooks::indexOf({kubernetes()}));
    }
    CorrectionSheet* openCorrectionSheet() {
        CorrectionSheetActions actions{
            [this](const std::optional<QString>& c, const std::optional<QString>&) { saved.push_back(c); },
            {},
            {},
            {}};
        auto* sheet =
            new CorrectionSheet({delivered, delivered, std::nullopt, std::nullopt, std::nullopt, false},
                                std::move(actions), ratingSession, &userDefaults, &host);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Must come before open(), because the index is requested when the sheet comes on screen.
        sheet->setLexiconNudge(scriptedHooks(), nudgeSession);
        host.show();
        sheet->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return sheet;
    }
    static void typeCorrection(CorrectionSheet* sheet) {
        QPlainTextEdit* text = sheet->textEditor();
        text->setFocus();
        // Replaces the whole text in one step, so the model sees the finished correction and no
        // half typed words.
        text->setPlainText(QStringLiteral("wir nutzen Kubernetes im Cluster"));
    }
    // Builds an entry that went through smoothing and appends it to the store. The text carries
    // markup on purpose: a label that interpreted it would show other characters than the stored
    // ones.
    std::shared_ptr<HistoryEntry> smoothed(std::optional<QString> prompt,
                                           std::optional<QString> reason = {}) {
        HistoryEntryInit init;
        init.timestamp = QDateTime::currentDateTimeUtc();
        init.rawText = QStringLiteral("<b>roh</b>");
        init.processedText = init.rawText;
        init.layer3Backend = QStringLiteral("Qwen 3");
        init.llmMs = 412;
        // 64 equal characters, so the shortened form in the sheet can be compared without caring
        // which part was kept.
        init.layer3PromptHash = QString(64, QLatin1Char('f'));
        init.fallbackReason = std::move(reason);
        init.style = QStringLiteral("casual");
        init.smoothingPrompt = std::move(prompt);
        auto entry = std::make_shared<HistoryEntry>(init);
        store->append(entry);
        return entry;
    }

    QWidget host;
    JSONFileUserDefaults userDefaults{dir.file(QStringLiteral("defaults.json"))};
    RatingAutoOpenSession ratingSession;
    LexiconNudgeSession nudgeSession;
    CorrectionLexiconNudge::IndexDone pendingIndex;
    std::vector<QString> accepted;
    std::vector<std::optional<QString>> saved;
};

TEST_F(ForensicsWidgetTest, TheOfferShowsWhenTheIndexArrivesAndKeepsTheSheetsKeys) {
    CorrectionSheet* sheet = openCorrectionSheet();
    LexiconNudgeView* nudge = sheet->lexiconNudgeView();
    ASSERT_NE(nudge, nullptr);
    ASSERT_TRUE(pendingIndex) << "asked for when the sheet came on screen";
    typeCorrection(sheet);
    // The correction alone is not enough: the offer needs both the typed text and the index, in
    // whichever order they arrive.
    EXPECT_FALSE(nudge->isVisible()) << "nothing to offer before the index";
    deliverIndex();
    ASSERT_TRUE(nudge->offer()->isVisible());
    EXPECT_EQ(nudge->titleLabel()->text(), QStringLiteral("»Kubernetes« ins Wörterbuch aufnehmen?"));
    EXPECT_TRUE(nudge->messageLabel()->text().contains(QStringLiteral("schon 2× korrigiert")));
    expectReachableAndNamed(sheet);

    sheet->textEditor()->setFocus();
    // The accept button must not act as a default button here, or a line break in the editor would
    // add the word to the lexicon.
    QTest::keyClick(sheet->textEditor(), Qt::Key_Return);
    EXPECT_TRUE(accepted.empty()) << "Return in the editor is a line break";
    EXPECT_TRUE(sheet->isVisible());

    nudge->acceptButton()->click();
    // Accepting calls the hook once and swaps the offer for a confirmation. The correction itself
    // stays unsaved until the user saves the sheet.
    EXPECT_EQ(accepted, std::vector<QString>{QStringLiteral("Kubernetes")});
    EXPECT_FALSE(nudge->offer()->isVisible());
    EXPECT_TRUE(nudge->confirmation()->isVisible());
    EXPECT_TRUE(sheet->isVisible()) << "accepting neither saves nor closes";
    EXPECT_TRUE(saved.empty());
    sheet->reject();
}

TEST_F(ForensicsWidgetTest, DismissingHidesTheOfferAndAnIndexAfterTheCloseIsDropped) {
    CorrectionSheet* sheet = openCorrectionSheet();
    typeCorrection(sheet);
    deliverIndex();
    sheet->lexiconNudgeView()->laterButton()->click();
    EXPECT_FALSE(sheet->lexiconNudgeView()->isVisible());
    // A further edit makes the model look at the text again; the dismissal has to outlast that,
    // though the index is still there.
    sheet->textEditor()->setPlainText(QStringLiteral("wir nutzen Kubernetes im Cluster heute"));
    EXPECT_FALSE(sheet->lexiconNudgeView()->isVisible()) << "gone for the rest of the sheet";
    sheet->reject();

    sheet = openCorrectionSheet();
    typeCorrection(sheet);
    QTest::keyClick(sheet->textEditor(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Closing has not deleted the sheet yet, so the callback still finds a living model, which
    // must refuse the index because its sheet is closed.
    deliverIndex(); // the sheet is closed but not yet deleted
    EXPECT_TRUE(sheet->lexiconNudgeModel()->index().empty());
    // isVisible() would be false anyway inside a closed sheet. isVisibleTo() asks whether the view
    // would show if the sheet did, so it reveals an offer that was wrongly switched on.
    EXPECT_FALSE(sheet->lexiconNudgeView()->isVisibleTo(sheet));
    // Forces the pending deletion now, as no event loop runs here that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Nothing is compared afterwards; the point is that the callback may be called when its sheet
    // no longer exists.
    deliverIndex(); // and now it is gone
}

TEST_F(ForensicsWidgetTest, TheRowHandsItsSheetTheOfferAndOpensThePromptSheet) {
    auto entry = smoothed(QStringLiteral("Ein eigener Prompt."));
    HistoryLayerViewSettings settings(userDefaults);
    HistoryRowDepthInputs depth{.records = historyRecordsPort(*store),
                                .layerSettings = &settings,
                                .correction = {.rating = &ratingSession, .defaults = &userDefaults}};
    // The row passes these hooks on to the sheets it opens; the sheet below has a nudge model
    // because of them.
    depth.correction.lexiconNudge = scriptedHooks();
    depth.correction.nudgeSession = &nudgeSession;
    HistoryRow row(std::make_unique<HistoryRowModel>(entry, HistoryRowModel::Actions{},
                                                     HistoryRowModel::Ports{.scheduler = scheduler}),
                   test::openingBodies(depth));
    row.show();
    Q_EMIT row.correctionSheetRequested(false);
    auto* sheet = row.window()->findChild<CorrectionSheet*>(QStringLiteral("correctionSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(sheet->lexiconNudgeModel(), nullptr);
    sheet->reject();

    auto* expand = row.findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
    ASSERT_NE(expand, nullptr);
    // The layer stack is looked up after expanding, as the row's body is what holds it.
    expand->click();
    auto* stack = row.findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    // Sent straight from the stack, so this covers the path from the stack through the row to the
    // sheet and not the button that normally starts it.
    Q_EMIT stack->promptForensicsRequested();
    auto* prompt = row.window()->findChild<PromptForensicsSheet*>(QStringLiteral("promptForensicsSheet"));
    ASSERT_NE(prompt, nullptr);
    // The tags appear literally: the user message is shown as plain text, exactly as it was
    // stored.
    EXPECT_EQ(prompt->userMessageBlock()->textLabel()->text(), QStringLiteral("<b>roh</b>"));
    prompt->reject();
}

TEST_F(ForensicsWidgetTest, PromptBlockShowsOneTintedCardPerOriginOrTheTextFlat) {
    ForensicsCopyFlag copied(scheduler);
    // Built by the application's own prompt builder, so the block can split it into sections and
    // knows the origin of each.
    const QString ours = SmoothingPrompts::build({.style = SmoothingPromptStyle::structured,
                                                  .lexicon = {"Kubernetes"},
                                                  .tone = ToneStyle::casual,
                                                  .domain = DomainPreset::coding,
                                                  .emoji = EmojiStrategy::textual,
                                                  .pronunciations = {},
                                                  .protectedTerms = {}});
    ForensicsSystemPromptBlock sectioned(ours, false, copied);
    // The loop indexes both lists together, so unequal lengths have to stop the test here.
    ASSERT_EQ(sectioned.sectionCards().size(), sectioned.display().sections.size());
    for (std::size_t i = 0; i < sectioned.sectionCards().size(); ++i) {
        EXPECT_EQ(sectioned.sectionCards()[i]->fill(),
                  PromptOriginTint::color(sectioned.display().sections[i].origin));
    }
    EXPECT_EQ(sectioned.driftHint(), nullptr);

    const QString foreign = QStringLiteral("<b>Fremd</b> & formlos");
    // A text the builder did not produce cannot be split, so it is shown flat with a hint. The
    // same text with the second argument set to true gets no hint.
    ForensicsSystemPromptBlock drifted(foreign, false, copied);
    EXPECT_NE(drifted.driftHint(), nullptr);
    EXPECT_EQ(drifted.flatText()->textFormat(), Qt::PlainText);
    EXPECT_EQ(drifted.flatText()->text(), foreign);
    ForensicsSystemPromptBlock expected(foreign, true, copied);
    EXPECT_EQ(expected.driftHint(), nullptr);
    // With no prompt at all there is nothing to copy, so the button is missing and a dash stands
    // in for the text.
    ForensicsSystemPromptBlock none(std::nullopt, false, copied);
    EXPECT_EQ(none.copyButton(), nullptr);
    EXPECT_EQ(none.flatText()->text(), QStringLiteral("—"));

    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    drifted.copyButton()->click();
    // The copy holds the text with its markup characters unchanged, neither escaped nor stripped.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), foreign);
    EXPECT_TRUE(copied.isOn());
    // Moves on by the flag's own constant, so the test still holds if that time is changed.
    scheduler->advance(ForensicsCopyFlag::confirmation);
    EXPECT_FALSE(copied.isOn());

    ForensicsCopyFlag userCopied(scheduler);
    ForensicsUserMessageBlock empty(QStringLiteral("Eingabe ans LLM"), QString(), userCopied);
    EXPECT_FALSE(empty.copyButton()->isEnabled());
    EXPECT_EQ(empty.textLabel()->text(), QStringLiteral("—"));
    // Unlike the missing prompt, an empty message keeps its button but disables it. click() on a
    // disabled button does nothing, so the clipboard still holds the text copied earlier and the
    // flag stays off.
    empty.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), foreign) << "nothing copied";
    EXPECT_FALSE(userCopied.isOn());
}

TEST_F(ForensicsWidgetTest, PromptSheetClosesByEscapeAndReturnAndIsReachedByTab) {
    auto entry = smoothed(QStringLiteral("Ein eigener Prompt."), QStringLiteral("layer3-timeout"));
    // Either key closes the sheet, so each one needs a fresh sheet.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        host.show();
        PromptForensicsSheet* sheet = openPromptForensicsSheet(PromptForensicsModel(entry), &host, scheduler);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_GE(sheet->minimumWidth(), 540);
        EXPECT_GE(sheet->minimumHeight(), 480);
        // The notice exists because the entry carries a fallback reason; its message names the
        // time limit that belongs to "layer3-timeout".
        ASSERT_NE(sheet->skipNotice(), nullptr);
        EXPECT_TRUE(sheet->skipNoticeMessage()->text().contains(QStringLiteral("(8 s)")));
        // Of the 64 characters of the hash the first twelve are shown, followed by an ellipsis.
        EXPECT_EQ(sheet->hashLabel()->text(), QStringLiteral("ffffffffffff…"));
        // The entry sets a style and nothing else that would give a tag, so exactly one is
        // expected.
        ASSERT_EQ(sheet->tags().size(), 1U);
        EXPECT_EQ(sheet->tags()[0]->text(), QStringLiteral("Tone: casual"));
        QStringList texts;
        for (const QLabel* label : sheet->findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        EXPECT_TRUE(texts.contains(
            QStringLiteral("Bleibt verschlüsselt auf diesem Gerät — wird nicht hochgeladen.")));
        // Once is enough for the walk, as both rounds show the same content.
        if (key == Qt::Key_Escape) {
            expectReachableAndNamed(sheet);
        }
        QTest::keyClick(sheet, key);
        EXPECT_FALSE(sheet->isVisible()) << key;
        // Runs deferred deletions before the next round, so that a closed sheet does not linger
        // under the host.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Qt needs the application object before the first widget is created. The fixtures hold
    // widgets as members, so it must exist before RUN_ALL_TESTS() builds them, and it lives until
    // the last test is done.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
