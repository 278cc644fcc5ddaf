#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryViewFixture.h"
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {
namespace {

// The character formats of a document, one per fragment, with their text.
std::vector<std::pair<QString, QTextCharFormat>> fragmentsOf(const QTextDocument& document) {
    std::vector<std::pair<QString, QTextCharFormat>> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            out.emplace_back(it.fragment().text(), it.fragment().charFormat());
        }
    }
    return out;
}

class HistoryLayerStackWidgetTest : public test::HistoryViewTest {
protected:
    std::shared_ptr<HistoryEntry> layered() {
        HistoryEntryInit init;
        init.engine = QStringLiteral("whisper");
        init.rawText = QStringLiteral("siehe www.example.de alt");
        init.subprocessedText = QStringLiteral("Siehe www.example.de alt.");
        init.layer3Backend = QStringLiteral("Qwen 3");
        init.layer3InjectDecision = QStringLiteral("layer3");
        init.layer3Output = QStringLiteral("Siehe www.example.de neu.");
        init.processedText = *init.layer3Output;
        init.postprocStages = QStringList{};
        auto entry = std::make_shared<HistoryEntry>(init);
        store->append(entry);
        return entry;
    }

    JSONFileUserDefaults userDefaults{dir.file(QStringLiteral("defaults.json"))};
    HistoryLayerViewSettings layerSettings{userDefaults};
};

TEST_F(HistoryLayerStackWidgetTest, RunsBecomePlainTextWithFormats) {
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
    EXPECT_EQ(document.toPlainText(), QStringLiteral("<b>x</b> weg example.de"));
    const auto fragments = fragmentsOf(document);
    ASSERT_EQ(fragments.size(), 3U);
    EXPECT_FALSE(fragments[0].second.fontWeight() > QFont::Normal);
    EXPECT_TRUE(fragments[1].second.fontStrikeOut());
    EXPECT_TRUE(fragments[2].second.isAnchor());
    EXPECT_EQ(fragments[2].second.anchorHref(), QStringLiteral("http://example.de"));

    EXPECT_FALSE(openLayerLink(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(openLayerLink(QUrl(QStringLiteral("javascript:alert(1)"))));
}

TEST_F(HistoryLayerStackWidgetTest, ExpandOpensTheStackAndMarkingFollowsInEveryRow) {
    const auto entry = layered();
    HistoryRowDepthServices depth{&layerSettings, {}};
    HistoryRow first(entry, {}, {.scheduler = scheduler, .decorate = [&](HistoryRow& r) {
                                     installHistoryRowDepth(r, depth);
                                 }});
    HistoryRow second(entry, {}, {.scheduler = scheduler, .decorate = [&](HistoryRow& r) {
                                      installHistoryRowDepth(r, depth);
                                  }});
    auto* expand = first.findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand->toolTip(), QStringLiteral("Alle Layer einblenden"));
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
    stack->copyLayersButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), HistoryRowLayerStrings::buildPlain(*entry));
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral(")\nSiehe www.example.de neu.")))
        << "no removed text in the copy";

    EXPECT_EQ(stack->markButton()->accessibleName(), QStringLiteral("Änderungen markieren"));
    EXPECT_EQ(stack->markButton()->accessibleDescription(), QStringLiteral("An"));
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
    HistoryRowDepthServices depth{&layerSettings, {}};
    for (const bool marking : {true, false}) {
        layerSettings.setMarkChanges(marking);
        HistoryRow row(entry, {}, {.scheduler = scheduler, .decorate = [&](HistoryRow& r) {
                                       installHistoryRowDepth(r, depth);
                                   }});
        row.findChild<QToolButton*>(QStringLiteral("historyRowExpand"))->click();
        row.resize(800, 500);
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        const QStringList problems = test::tabAndNameProblems(&row);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
} // namespace wf
