/*
 * Drives the comparison widgets as a user would: the result block, the info button with its popup,
 * and the forensics sheet. Variants come from one helper whose text, latency and tag are picked to
 * hit edge cases. Windows are shown and exposed before keys are sent or the tab order is walked.
 * The sheet gets its inner blocks from maker functions, which the test replaces with recorders to
 * see what is handed over.
 */
#include "UI/History/CompareInfoButton.h"
#include "UI/History/ComparisonBlock.h"
#include "UI/History/ComparisonTexts.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRowParts.h"
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

// The text holds markup and a bare web address, so one variant serves both the plain-text check
// and the link check. A latency of 0 is a real value and must be shown, not treated as missing.
SmoothingVariant variant(std::optional<QString> tag, std::optional<QString> prompt) {
    SmoothingVariant v;
    v.id = QUuid::createUuid();
    v.backend = QStringLiteral("Apple Intelligence — minimaler Glättungs-Prompt");
    v.text = QStringLiteral("<b>x</b> siehe www.example.de");
    v.latencyMs = 0;
    v.systemPrompt = std::move(prompt);
    v.inputText = QStringLiteral("Eingabe");
    v.promptStyleTag = std::move(tag);
    return v;
}

// Joins the reported problems into the failure message, so a failing run names each of them.
void expectNoTabProblems(QWidget* widget) {
    const QStringList problems = test::tabAndNameProblems(widget);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(ComparisonBlockTest, ShowsTheVariantAsPlainTextAndOffersForensicsOnlyWithAPrompt) {
    HistoryRowComparisonBlock block(variant(QStringLiteral("minimal"), QStringLiteral("Glätte.")));
    EXPECT_EQ(block.textView()->toPlainText(), QStringLiteral("<b>x</b> siehe www.example.de"));
    bool linked = false;
    for (auto it = block.textView()->document()->begin().begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isAnchor()) {
            linked = true;
            EXPECT_EQ(it.fragment().charFormat().anchorHref(), QStringLiteral("http://www.example.de"));
        }
    }
    EXPECT_TRUE(linked);
    EXPECT_EQ(block.infoButton()->accessibleName(), QStringLiteral("Erklärung: Vergleichs-Variante"));
    EXPECT_EQ(block.infoButton()->toolTip(), ComparisonTexts::infoTooltip(block.variant()));
    EXPECT_NE(block.findChild<QLabel*>(), nullptr);
    bool latencyShown = false;
    for (const QLabel* label : block.findChildren<QLabel*>()) {
        latencyShown = latencyShown || label->text() == QStringLiteral("0 ms");
    }
    EXPECT_TRUE(latencyShown);

    // The pointer is used right below, so a missing button has to end the test here.
    ASSERT_NE(block.forensicsButton(), nullptr);
    QSignalSpy asked(&block, &HistoryRowComparisonBlock::forensicsRequested);
    block.forensicsButton()->click();
    EXPECT_EQ(asked.count(), 1);
    block.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), block.variant().text);
    // Qt moves keyboard focus only among visible widgets, so the block is shown before its tab
    // order is checked.
    block.resize(500, 120);
    block.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&block));
    expectNoTabProblems(&block);

    // Without a prompt there is nothing to inspect and the button is not created. The missing tag
    // also selects the legacy tooltip.
    HistoryRowComparisonBlock legacy(variant(std::nullopt, std::nullopt));
    EXPECT_EQ(legacy.forensicsButton(), nullptr);
    EXPECT_EQ(
        legacy.infoButton()->toolTip(),
        QStringLiteral("Vergleich mit dem On-Device-Systemmodell (Legacy-Eintrag aus älterer Version)."));
}

TEST(CompareInfoButtonTest, SpaceOpensEscapeClosesAndEachButtonKeepsItsOwnFlag) {
    QWidget window;
    // The window owns both buttons. The second is moved aside so that the two do not cover each
    // other.
    auto* first = new CompareInfoButton(QStringLiteral("Erste Erklärung"), QStringLiteral("Eins"), &window);
    auto* second = new CompareInfoButton(QStringLiteral("Zweite Erklärung"), QStringLiteral("Zwei"), &window);
    second->move(40, 0);
    window.resize(200, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Attached before the first key press, so it counts the opening as well as the closing, which
    // makes the 2 expected below.
    QSignalSpy changes(first, &CompareInfoButton::shownChanged);

    first->setFocus();
    QTest::keyClick(first, Qt::Key_Space);
    ASSERT_TRUE(first->isShown());
    EXPECT_FALSE(second->isShown());
    HistoryPopup* popup = first->popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popup->width(), 320);
    QStringList texts;
    for (const QLabel* label : popup->findChildren<QLabel*>()) {
        texts << label->text();
    }
    // The popup shows the title first and the explanation second, the reverse of the order in the
    // button's constructor.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Eins"), QStringLiteral("Erste Erklärung")}));
    expectNoTabProblems(popup);

    // The key goes to whichever widget holds the focus after opening, as it would for a user, so
    // this step also relies on something having taken the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(first->isShown());
    EXPECT_EQ(changes.count(), 2) << "the closing by the user is reported to a parent that drives the flag";

    // Driven from outside, as the layer stack opens the shadow explanation.
    second->setShown(true);
    ASSERT_NE(second->popup(), nullptr);
    EXPECT_TRUE(second->popup()->isVisible());
    EXPECT_FALSE(first->isShown());
    second->setShown(false);
    QApplication::processEvents();
    // The popup exists only while it is shown. Fetch it again after each opening and do not keep
    // the pointer past a close.
    EXPECT_EQ(second->popup(), nullptr);
}

TEST(ComparisonForensicsSheetTest, ShowsTheVariantsPromptStyleAndClosesByKeyboard) {
    // Holds what the sheet last passed to its makers. The lambdas capture it by reference, so it
    // must outlive the makers and the sheets that use them.
    struct Made {
        QString title;
        QString text;
        std::optional<QString> prompt;
        bool flat = false;
    } made;
    ForensicsBlockMakers makers{
        [&](const QString& title, const QString& text, QWidget* parent) -> QWidget* {
            made.title = title;
            made.text = text;
            return new QLabel(text, parent);
        },
        [&](const std::optional<QString>& prompt, bool flat, QWidget* parent) -> QWidget* {
            made.prompt = prompt;
            made.flat = flat;
            return new QLabel(prompt.value_or(QString()), parent);
        }};
    const struct {
        std::optional<QString> tag;
        std::optional<QString> label;
        bool flat;
    } cases[] = {
        {QStringLiteral("minimal"), QStringLiteral("Minimaler Glättungs-Prompt"), true},
        {QStringLiteral("user"), QStringLiteral("Identischer Glättungs-Prompt wie aktiv"), false},
        {QStringLiteral("promptC"), QStringLiteral("promptC"), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The sheet is never shown in this loop, so the values checked below must already have
        // been handed to the makers by its constructor.
        ComparisonForensicsSheet sheet(variant(c.tag, QStringLiteral("Glätte.")), makers);
        // The label widget is created only for a variant with a tag; for a legacy variant the
        // pointer is null.
        EXPECT_EQ(sheet.tagLabel() != nullptr, c.label.has_value());
        if (sheet.tagLabel() != nullptr) {
            EXPECT_EQ(sheet.tagLabel()->text(), *c.label);
        }
        EXPECT_EQ(sheet.explanationLabel()->text(), ComparisonTexts::tagExplanation(c.tag));
        EXPECT_EQ(made.title, QStringLiteral("Eingabe ans LLM"));
        EXPECT_EQ(made.text, QStringLiteral("Eingabe"));
        EXPECT_EQ(made.prompt, QStringLiteral("Glätte."));
        EXPECT_EQ(made.flat, c.flat);
    }

    // Without the shared blocks, and a legacy variant: absent texts read empty.
    ComparisonForensicsSheet sheet(variant(std::nullopt, std::nullopt), {});
    EXPECT_GE(sheet.minimumWidth(), 540);
    EXPECT_GE(sheet.minimumHeight(), 480);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    expectNoTabProblems(&sheet);
    auto* close = sheet.findChild<QPushButton*>(QStringLiteral("comparisonSheetClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isDefault());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    // Escape only hid the sheet, so the same object can be shown again for the second key.
    sheet.show();
    // QDialog passes Return to its default button, which is why the close button has to be the
    // default one. Closing this way gives Accepted, while Escape rejects.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

} // namespace
} // namespace wf
