/*
 * Drives the opened history row through real widgets: a record goes into the test store, a row is
 * built around it, and its expand, compare or sheet buttons are clicked as a user would. The
 * opened body is looked up with findChild, so a null result means the stack is closed. Rows built
 * on the same layer settings share the marking state, and those settings are written through to a
 * defaults file that a second instance can read. Comparisons get their answers from a scripted
 * model held by the store. Since widgets react through the event loop, the tests pump events or
 * spin until a condition holds before they look.
 */
#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/CompareInfoButton.h"
#include "UI/History/ComparisonBlock.h"
#include "UI/History/ComparisonTexts.h"
#include "UI/History/CorrectionSheetModel.h"
#include "UI/History/ForensicFooter.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/HistoryWidgetFixture.h"
#include "UI/History/PromptForensicsSheet.h"
#include "support/AccessibilityWalk.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <mutex>

namespace wf {
namespace {

// The character formats of a document, one per fragment, with their text.
std::vector<std::pair<QString, QTextCharFormat>> fragmentsOf(const QTextDocument& document) {
    // Blocks are the paragraphs and fragments are stretches of one character format inside them.
    // Neighbouring text of equal format shares a fragment, so the size of the result counts the
    // format changes and not the insertions.
    std::vector<std::pair<QString, QTextCharFormat>> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            out.emplace_back(it.fragment().text(), it.fragment().charFormat());
        }
    }
    return out;
}

// The on-device model as a script: one answer per call.
class ScriptedModel : public SmoothingBackend {
public:
    // The answers are handed out from the front, so their order here is the order in which the
    // calls receive them, whatever text or prompt a call brings.
    explicit ScriptedModel(std::vector<std::expected<QString, SmoothingError>> answers)
        : answers_(std::move(answers)) {}
    std::expected<QString, SmoothingError> smooth(const QString& /*text*/,
                                                  const std::optional<QString>& /*prompt*/,
                                                  std::stop_token /*stop*/) override {
        // Taking an answer reads and shortens the list, so both happen under one lock; two calls
        // from different threads then get two different answers.
        std::lock_guard lock(mutex_);
        // A script that has run out answers with an error, because front() on an empty vector is
        // undefined behaviour.
        if (answers_.empty()) {
            return std::unexpected(SmoothingError::modelNotReady());
        }
        // The answer is copied out before the erase, which destroys the element it came from.
        auto answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    std::optional<QString> previewSystemPrompt() override { return QStringLiteral("Standard-Prompt"); }

private:
    std::mutex mutex_;
    std::vector<std::expected<QString, SmoothingError>> answers_;
};

// Adds what an opened row needs on top of the store, the scheduler and the directory of the base
// fixture: records with layers and variants, the service bundle for the row's body, and settings
// backed by a file in that directory.
class HistoryLayerStackWidgetTest : public test::HistoryViewTest {
protected:
    // Gives a record whose three texts differ step by step: layer 2 adds the capital and the full
    // stop, layer 3 turns "alt" into "neu". The marking therefore has a removed word to show, and
    // the address in the middle stays the same.
    std::shared_ptr<HistoryEntry> layered() {
        HistoryEntryInit init;
        init.engine = QStringLiteral("whisper");
        init.rawText = QStringLiteral("siehe www.example.de alt");
        init.subprocessedText = QStringLiteral("Siehe www.example.de alt.");
        init.layer3Backend = QStringLiteral("Qwen 3");
        init.layer3InjectDecision = QStringLiteral("layer3");
        init.layer3Output = QStringLiteral("Siehe www.example.de neu.");
        // The decision is "layer3", so the final text equals the layer 3 output. The optional was
        // set one line earlier, which makes the dereference valid.
        init.processedText = *init.layer3Output;
        init.postprocStages = QStringList{};
        auto entry = std::make_shared<HistoryEntry>(init);
        // The record has to be in the store before it is returned, because variants are later
        // added to it by its id.
        store->append(entry);
        return entry;
    }

    // Two stored comparison variants, stored against their label order.
    std::shared_ptr<HistoryEntry> compared(bool withDevice) {
        const auto entry = layered();
        const auto& labels = HistoryStore::appleComparisonLabels();
        // "Variante 1" with 301 ms goes in first and "Variante 0" with 300 ms second. A stack that
        // kept the stored order would show label 1 on top, which the order test would catch.
        for (const int index : {1, 0}) {
            SmoothingVariant variant;
            variant.id = QUuid::createUuid();
            variant.backend = labels[static_cast<std::size_t>(index)];
            variant.text = QStringLiteral("Variante %1").arg(index);
            variant.latencyMs = 300 + index;
            variant.systemPrompt = QStringLiteral("Prompt %1").arg(index);
            store->appendComparisonVariant(entry->id(), variant);
        }
        // Without these two fields the stack has no device block, so the flag picks between the
        // two layouts.
        if (withDevice) {
            entry->set(&HistoryEntryFields::audioDeviceName,
                       std::optional<QString>(QStringLiteral("USB-Mikro")));
            entry->set(&HistoryEntryFields::audioSampleRateHz, std::optional<std::int64_t>(48000));
        }
        return entry;
    }
    // Bundles pointers and ports to members of this fixture, so a row built from it must be gone
    // before the fixture is. With no fmIsReady given the function stays empty, and the compare
    // button is then expected to be hidden.
    HistoryRowDepthInputs depth(std::function<bool()> fmIsReady = {}) {
        return {.records = historyRecordsPort(*store),
                .fmIsReady = std::move(fmIsReady),
                .layerSettings = &layerSettings,
                .scheduler = scheduler,
                .correction = {.rating = &ratingSession, .defaults = &userDefaults}};
    }
    // Each call makes a new model around the given record, so two rows can show the same record
    // while each keeps its own model.
    std::unique_ptr<HistoryRowModel> rowModel(const std::shared_ptr<HistoryEntry>& entry) {
        return std::make_unique<HistoryRowModel>(entry, HistoryRowModel::Actions{},
                                                 HistoryRowModel::Ports{.scheduler = scheduler});
    }
    // An opened row in its own window.
    std::unique_ptr<HistoryRow> openedRow(const std::shared_ptr<HistoryEntry>& entry,
                                          const HistoryRowDepthInputs& services) {
        auto row = std::make_unique<HistoryRow>(rowModel(entry), test::openingBodies(services));
        row->resize(800, 700);
        row->show();
        // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a row.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(row.get()));
        // The expand button toggles. A row that has already opened by itself would be closed by
        // the click, so it is pressed only while there is no stack.
        if (row->findChild<HistoryLayerStack*>() == nullptr) {
            row->findChild<QToolButton*>(QStringLiteral("historyRowExpand"))->click();
        }
        // Lets pending layout and show events run, so that callers can measure positions in the
        // finished row.
        QApplication::processEvents();
        return row;
    }
    static void scriptModel(HistoryStore& target,
                            std::vector<std::expected<QString, SmoothingError>> answers) {
        // The maker captures the shared model, so however many times the store asks for a backend,
        // the calls go on using up the same list of answers.
        auto model = std::make_shared<ScriptedModel>(std::move(answers));
        target.setOnDeviceBackendMaker([model] { return model; });
        // The user prompt is answered at once with a fixed text, so a comparison does not wait for
        // it.
        target.setCompareUserPromptResolver(
            [](HistoryStore::PromptReply reply) { reply(QStringLiteral("P")); });
    }

    // Declared before the layer settings, which are constructed from it; members are built in the
    // order of their declaration. The last test opens the same file again through a second
    // instance.
    JSONFileUserDefaults userDefaults{dir.file(QStringLiteral("defaults.json"))};
    HistoryLayerViewSettings layerSettings{userDefaults};
    RatingAutoOpenSession ratingSession;
};

TEST_F(HistoryLayerStackWidgetTest, RunsBecomePlainTextWithFormats) {
    // Three runs with different formats: one with text that looks like markup, one struck through
    // and one with a link target. Their formats differ, so they must stay three fragments.
    StyledRun removed = StyledRun::of(QStringLiteral("weg "), StyledRun::Style::body, StyledRun::Color::red);
    removed.strike = true;
    StyledRun link =
        StyledRun::of(QStringLiteral("example.de"), StyledRun::Style::body, StyledRun::Color::link);
    link.underline = true;
    link.link = QStringLiteral("http://example.de");
    const StyledText runs = {
        StyledRun::of(QStringLiteral("<b>x</b> "), StyledRun::Style::body, StyledRun::Color::primary),
        removed, link};
    QTextDocument document;
    renderStyledText(document, runs, QApplication::font(), QApplication::palette());
    // The tags must come out as typed characters. Had the text been read as HTML, "<b>" would be
    // missing here and the first fragment would be bold.
    EXPECT_EQ(document.toPlainText(), QStringLiteral("<b>x</b> weg example.de"));
    const auto fragments = fragmentsOf(document);
    ASSERT_EQ(fragments.size(), 3U);
    EXPECT_FALSE(fragments[0].second.fontWeight() > QFont::Normal);
    EXPECT_TRUE(fragments[1].second.fontStrikeOut());
    EXPECT_TRUE(fragments[2].second.isAnchor());
    EXPECT_EQ(fragments[2].second.anchorHref(), QStringLiteral("http://example.de"));

    // Links with the file and javascript schemes are refused, which the return value false
    // reports. The http link from above is not opened here, so the test starts no browser.
    EXPECT_FALSE(openLayerLink(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(openLayerLink(QUrl(QStringLiteral("javascript:alert(1)"))));
}

TEST_F(HistoryLayerStackWidgetTest, ExpandOpensTheStackAndMarkingFollowsInEveryRow) {
    const auto entry = layered();
    // Only the settings are filled in, which is enough for the layers and their marking. Both rows
    // get the same pointer, and this is how a change in one reaches the other.
    HistoryRowDepthInputs depth{.layerSettings = &layerSettings};
    HistoryRow first(rowModel(entry), test::openingBodies(depth));
    HistoryRow second(rowModel(entry), test::openingBodies(depth));
    auto* expand = first.findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand->toolTip(), QStringLiteral("Alle Layer einblenden"));
    // The stack is not built until the first click, so a closed row has no such child at all, not
    // merely a hidden one.
    EXPECT_EQ(first.findChild<HistoryLayerStack*>(), nullptr) << "closed at first";
    expand->click();
    second.findChild<QToolButton*>(QStringLiteral("historyRowExpand"))->click();
    auto* stack = first.findChild<HistoryLayerStack*>();
    auto* other = second.findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(first.layerStackSlot()->indexOf(stack), 0);
    EXPECT_EQ(expand->toolTip(), QStringLiteral("Alle Layer ausblenden"));

    const QString shown = stack->layersView()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Markierungen verglichen mit Layer 2")));
    EXPECT_TRUE(shown.contains(QStringLiteral("alt."))) << "removed text is shown struck through";
    // The view contains the struck "alt.", while the copy is built from the record's layers and
    // must end with the plain layer 3 text.
    stack->copyLayersButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), HistoryRowLayerStrings::buildPlain(*entry));
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral(")\nSiehe www.example.de neu.")))
        << "no removed text in the copy";

    EXPECT_EQ(stack->markButton()->accessibleName(), QStringLiteral("Änderungen markieren"));
    EXPECT_EQ(stack->markButton()->accessibleDescription(), QStringLiteral("An"));
    // Pressed in the first row and checked in the second: the state has to travel through the
    // shared settings, since the rows know nothing of each other. It must also reach the defaults
    // under its key.
    stack->markButton()->click();
    EXPECT_EQ(other->markButton()->accessibleDescription(), QStringLiteral("Aus"));
    EXPECT_FALSE(other->layersView()->toPlainText().contains(QStringLiteral("Markierungen verglichen")));
    EXPECT_EQ(userDefaults.boolValue(HistoryLayerViewSettings::markChangesKey), false);

    expand->click();
    QApplication::processEvents();
    EXPECT_EQ(first.findChild<HistoryLayerStack*>(), nullptr);
}

TEST_F(HistoryLayerStackWidgetTest, AnOpenedRowIsReachedByTabAndNamed) {
    const auto entry = layered();
    HistoryRowDepthInputs depth{.layerSettings = &layerSettings};
    for (const bool marking : {true, false}) {
        // Set before the row is built, so its stack starts in the wanted state. Both states are
        // walked because the stack's content differs between them.
        layerSettings.setMarkChanges(marking);
        HistoryRow row(rowModel(entry), test::openingBodies(depth));
        row.findChild<QToolButton*>(QStringLiteral("historyRowExpand"))->click();
        row.resize(800, 500);
        row.show();
        // Focus can move by Tab only in a window that is on screen, hence the wait before the
        // walk.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        const QStringList problems = test::tabAndNameProblems(&row);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(HistoryLayerStackWidgetTest, ComparisonsThenTheErrorThenTheDeviceAndTheFooterLast) {
    for (const bool withDevice : {true, false}) {
        const auto entry = compared(withDevice);
        const auto row = openedRow(entry, depth());
        auto* stack = row->findChild<HistoryLayerStack*>();
        ASSERT_NE(stack, nullptr);
        // The error is set by hand beside two stored variants, so that every part of the stack is
        // present at once without running a comparison.
        stack->setComparisonError(QStringLiteral("Eintrag nicht gefunden"));
        QApplication::processEvents();
        const auto blocks = stack->comparisonBlocks();
        ASSERT_EQ(blocks.size(), 2U);
        const auto& labels = HistoryStore::appleComparisonLabels();
        // The variants were stored as 1, 0, so finding label 0 first shows that the stack orders
        // them by label.
        EXPECT_EQ(blocks[0]->variant().backend, labels[0]);
        EXPECT_EQ(blocks[1]->variant().backend, labels[1]);
        EXPECT_EQ(stack->comparisonErrorLabel()->text(),
                  QStringLiteral("Vergleich fehlgeschlagen: Eintrag nicht gefunden"));
        EXPECT_EQ(stack->deviceBlock() != nullptr, withDevice);

        std::vector<QWidget*> order = {stack->layersView(), blocks[0], blocks[1],
                                       stack->comparisonErrorLabel()};
        if (withDevice) {
            order.push_back(stack->deviceBlock());
        }
        order.push_back(stack->footer());
        // Each widget's top left corner is mapped into the stack, since y() alone is relative to
        // the widget's own parent. Every top must lie strictly below the one before; the index
        // printed on failure names the lower of the two.
        for (std::size_t i = 1; i < order.size(); ++i) {
            EXPECT_LT(order[i - 1]->mapTo(stack, QPoint()).y(), order[i]->mapTo(stack, QPoint()).y()) << i;
        }
        const QStringList problems = test::tabAndNameProblems(row.get());
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        stack->setComparisonError(std::nullopt);
        EXPECT_FALSE(stack->comparisonErrorLabel()->isVisible());
    }
}

TEST_F(HistoryLayerStackWidgetTest, CompareRunsOnTheStoreAndShowsItsVariantsOrItsError) {
    // The job runs inside the call that starts it instead of on a worker. The results are still
    // awaited below, so the test does not depend on when they reach the widget.
    store->setCompareBackgroundRunner([](std::function<void()> job) { job(); });
    const auto entry = layered();

    // No comparison model: no compare button.
    {
        HistoryRow row(rowModel(entry), test::openingBodies(depth()));
        auto* compare = row.findChild<QToolButton*>(QStringLiteral("historyRowCompare"));
        ASSERT_NE(compare, nullptr);
        EXPECT_TRUE(compare->isHidden());
    }

    // One answer for each of the two comparison labels, in label order, so "Eins." is expected in
    // the upper block.
    scriptModel(*store, {QStringLiteral("Eins."), QStringLiteral("Zwei.")});
    HistoryRow row(rowModel(entry), test::openingBodies(depth([] { return true; })));
    auto* compare = row.findChild<QToolButton*>(QStringLiteral("historyRowCompare"));
    ASSERT_FALSE(compare->isHidden());
    EXPECT_EQ(compare->toolTip(), QStringLiteral("Mit dem On-Device-Sprachmodell vergleichen"));
    compare->click();
    // Looked up after the click because nobody pressed expand: the comparison itself has to open
    // the stack.
    auto* stack = row.findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr) << "the stack opens so the result shows";
    ASSERT_TRUE(test::spinUntil([&] { return stack->comparisonBlocks().size() == 2; }));
    EXPECT_EQ(stack->comparisonBlocks()[0]->variant().text, QStringLiteral("Eins."));
    EXPECT_TRUE(compare->isHidden()) << "stored variants: nothing left to compare";
    EXPECT_FALSE(row.findChild<QToolButton*>(QStringLiteral("historyRowExpand"))->isHidden());
    EXPECT_TRUE(stack->comparisonErrorLabel()->isHidden());

    const auto failing = layered();
    // One failure is scripted, and a further call would be told that the model is not ready. The
    // expected text is that of the first failure, and no variant may be stored beside it.
    scriptModel(*store, {std::unexpected(SmoothingError::safetyBlocked())});
    HistoryRow other(rowModel(failing), test::openingBodies(depth([] { return true; })));
    other.findChild<QToolButton*>(QStringLiteral("historyRowCompare"))->click();
    auto* otherStack = other.findChild<HistoryLayerStack*>();
    ASSERT_NE(otherStack, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return !otherStack->comparisonErrorLabel()->isHidden(); }));
    EXPECT_EQ(otherStack->comparisonErrorLabel()->text(),
              ComparisonTexts::failureLine(errorDescription(SmoothingError::safetyBlocked())));
    EXPECT_TRUE(otherStack->comparisonBlocks().empty());
    // After a failure the button stays usable, so the comparison can be tried again.
    EXPECT_TRUE(other.findChild<QToolButton*>(QStringLiteral("historyRowCompare"))->isEnabled());
}

TEST_F(HistoryLayerStackWidgetTest, SheetsOpenOneAtATimeAndEscapeCancels) {
    const auto entry = compared(false);
    // Gives the record a prompt cipher by reusing the one its variants already have, so this works
    // only after compared() has stored them.
    entry->set(&HistoryEntryFields::smoothingPromptCipher, entry->stored().smoothingVariantsCipher);
    const auto row = openedRow(entry, depth());
    auto* stack = row->findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    stack->comparisonBlocks()[1]->forensicsButton()->click();
    auto* sheet = row->findChild<ComparisonForensicsSheet*>(QStringLiteral("comparisonSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->variant(), stack->comparisonBlocks()[1]->variant());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // With the first sheet still open, a click for the other variant and one for the prompt must
    // both be without effect: the dialog count stays at one and no prompt sheet appears.
    stack->comparisonBlocks()[0]->forensicsButton()->click();
    stack->footer()->promptButton()->click();
    EXPECT_EQ(row->findChildren<QDialog*>().size(), 1U) << "one sheet at a time";
    EXPECT_EQ(row->findChild<PromptForensicsSheet*>(), nullptr);

    QTest::keyClick(sheet, Qt::Key_Escape);
    QApplication::processEvents();
    // processEvents does not deliver deferred deletions, so they are sent explicitly. Otherwise
    // the closed sheet would still be found as a child of the row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(row->findChild<ComparisonForensicsSheet*>(), nullptr);
    stack->footer()->promptButton()->click();
    const auto prompts = row->findChildren<PromptForensicsSheet*>(QStringLiteral("promptForensicsSheet"));
    ASSERT_EQ(prompts.size(), 1);
    // Compared with a model made afresh from the record, which ties the sheet to this row's record
    // without spelling out the message.
    EXPECT_EQ(prompts.front()->model().userMessageText(), PromptForensicsModel(entry).userMessageText())
        << "the sheet of this row's record";
}

TEST_F(HistoryLayerStackWidgetTest, ShadowExplanationOpensByItselfOnceAcrossRuns) {
    HistoryEntryInit init;
    init.rawText = QStringLiteral("ja");
    init.subprocessedText = QStringLiteral("Ja.");
    init.processedText = QStringLiteral("Ja.");
    // Layer 3 was skipped for length but left the output "Ja!", while the final text stays at
    // "Ja." from layer 2. This difference gives the stack a variant to explain.
    init.layer3InjectDecision = QStringLiteral("layer3-skipped-length");
    init.layer3Output = QStringLiteral("Ja!");
    const auto entry = std::make_shared<HistoryEntry>(init);
    store->append(entry);
    {
        const auto row = openedRow(entry, depth());
        auto* stack = row->findChild<HistoryLayerStack*>();
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->shadowInfoButton()->accessibleName(),
                  QStringLiteral("Erklärung: Vergleichs-Variante"));
        EXPECT_EQ(stack->markInfoButton()->accessibleName(),
                  QStringLiteral("Erklärung: Änderungsmarkierung"));
        // Nothing is clicked here: the explanation has to open by itself, possibly some events
        // after the row is shown.
        ASSERT_TRUE(test::spinUntil([&] { return stack->shadowInfoButton()->isShown(); }));
        ASSERT_NE(stack->shadowInfoButton()->popup(), nullptr);
        stack->shadowInfoButton()->popup()->close();
        EXPECT_FALSE(stack->shadowInfoButton()->isShown());
    }
    // A later run reads the marker from the defaults file.
    JSONFileUserDefaults reread{dir.file(QStringLiteral("defaults.json"))};
    // These settings share no memory with the fixture's own, so the knowledge that the explanation
    // was shown can only have come through the file.
    HistoryLayerViewSettings settings{reread};
    auto services = depth();
    services.layerSettings = &settings;
    const auto row = openedRow(entry, services);
    // Gives an explanation that wanted to open the chance to do so before its absence is checked.
    QApplication::processEvents();
    auto* stack = row->findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    EXPECT_FALSE(stack->shadowInfoButton()->isShown());
}

} // namespace
} // namespace wf
