/*
 * Checks that a card on the onboarding sheet stores its choice and the completion flag, and that
 * closing the sheet without a card stores nothing. SettingsFixture loads AppSettings over a
 * defaults file in a temporary home; the sheet works on handles to those settings and reports back
 * through a download and a dismiss callback. Results are read from the file through a second
 * defaults object, so a value that was changed only in memory does not pass.
 */
#include "UI/Onboarding/OnboardingLayer3ChoiceView.h"

#include "Bootstrap/PageSettingHandles.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Models/SheetTestSupport.h"
#include "support/AccessibilityWalk.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Card = OnboardingLayer3Choice::Card;

// The tests seed and read these keys directly in the file, past AppSettings, so they have to match
// the names the settings are stored under.
const QString kChoice = QStringLiteral("smoothingBackendChoice");
const QString kDone = QStringLiteral("hasCompletedLayer3Onboarding");

// Settings over a defaults file; `seed` writes to it before loading.
struct SettingsFixture {
    // The seed runs before loadOrSeed(), so that the settings start from its values.
    explicit SettingsFixture(const std::function<void(UserDefaults&)>& seed = {}) {
        if (seed) {
            seed(defaults);
        }
        settings = AppSettings::loadOrSeed(defaults);
    }
    // What a fresh load of the file says.
    JSONFileUserDefaults reread() const { return JSONFileUserDefaults(path); }
    // A file that cannot be opened reads as empty, so the comparison also works when nothing has
    // been written yet.
    QByteArray fileBytes() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // `path` needs `home` and `defaults` needs `path`, so these have to stay in this order.
    test::ScopedXdgHome home;
    QString path = home.root().file(QStringLiteral("defaults.json"));
    JSONFileUserDefaults defaults{path};
    std::unique_ptr<AppSettings> settings;
};

// The choice and the completion flag.
using Step = std::pair<SmoothingBackendChoice, bool>;

TEST(OnboardingLayer3Choice, EachCardWritesItsChoiceThenTheFlagThenCloses) {
    struct Case {
        Card card;
        // A stored choice to start from, so that the card's own is a change.
        const char* before;
        const char* stored;
        bool startsDownload;
    };
    // The Qwen card alone leads to a download. It starts without a stored choice, while the other
    // two start from a different one.
    const Case cases[] = {
        {Card::automatic, "off", "auto", false},
        {Card::qwen, nullptr, "llamaCppDefault", true},
        {Card::off, "remote", "off", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SettingsFixture f([&](UserDefaults& d) {
            if (c.before != nullptr) {
                d.setString(kChoice, QString::fromLatin1(c.before));
            }
            // The flag is written as false on purpose of the step check: a stored choice without
            // the flag counts as answered, and the first step below expects the flag to be still
            // false.
            d.setBool(kDone, false);
        });
        // The group after each of its assignments.
        std::vector<Step> steps;
        // Reads the whole group at each signal, so a flag set together with the choice, or ahead
        // of it, would show up in the steps.
        QObject::connect(f.settings.get(), &AppSettings::layer3Changed, [&] {
            steps.emplace_back(f.settings->layer3().smoothingBackendChoice,
                               f.settings->layer3().hasCompletedLayer3Onboarding);
        });
        QStringList events;
        // Declared ahead of the sheet because the download callback captures it, and filled in
        // once the sheet exists. It turns null if the sheet is deleted, which the check in the
        // callback allows for.
        QPointer<OnboardingLayer3ChoiceView> view;
        auto* sheet = new OnboardingLayer3ChoiceView(
            onboardingLayer3ChoiceHandles(*f.settings),
            [&] {
                events << QStringLiteral("download");
                EXPECT_FALSE(view && view->isVisible()) << "the download starts after the sheet closed";
                EXPECT_EQ(f.reread().boolValue(kDone), true);
            },
            [&] {
                events << QStringLiteral("dismiss");
                // Both values are in the file before the sheet closes.
                EXPECT_EQ(f.reread().stringValue(kChoice), QString::fromLatin1(c.stored));
                EXPECT_EQ(f.reread().boolValue(kDone), true);
            });
        view = sheet;
        sheet->show();
        // The mouse click below needs a window that is on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        ChoiceCard* card = nullptr;
        for (ChoiceCard* each : sheet->cards()) {
            if (each->card() == c.card) {
                card = each;
            }
        }
        ASSERT_NE(card, nullptr);
        QTest::mouseClick(card, Qt::LeftButton);

        const SmoothingBackendChoice chosen = OnboardingLayer3Choice::spec(c.card).choice;
        // For the automatic card the group goes from off and false to automatic and false, then to
        // automatic and true. At no step does the flag stand beside the old choice.
        EXPECT_EQ(steps, (std::vector<Step>{{chosen, false}, {chosen, true}})) << "the choice, then the flag";
        // Ties the raw text in the file to the enum value, so the table above and the card's spec
        // cannot drift apart.
        EXPECT_EQ(smoothingBackendChoiceFromRaw(QString::fromLatin1(c.stored)), chosen);
        const QStringList expected =
            c.startsDownload ? QStringList{"dismiss", "download"} : QStringList{"dismiss"};
        EXPECT_EQ(events, expected);
        EXPECT_FALSE(sheet->isVisible());
        delete sheet;

        // The next launch does not ask again.
        JSONFileUserDefaults again(f.path);
        EXPECT_TRUE(AppSettings::loadOrSeed(again)->layer3().hasCompletedLayer3Onboarding);
    }
}

TEST(OnboardingLayer3Choice, TheAutomaticCardOfAFreshInstallKeepsAutoAndIsDone) {
    // Without a seed there is no earlier choice to replace, yet the card has to leave both the
    // choice and the flag for the next load.
    SettingsFixture f;
    int dismissals = 0;
    OnboardingLayer3ChoiceView sheet(
        onboardingLayer3ChoiceHandles(*f.settings), [] { FAIL() << "no download"; }, [&] { ++dismissals; });
    // Called directly, so the sheet need not be shown and no click is sent.
    sheet.choose(Card::automatic);
    JSONFileUserDefaults again(f.path);
    const auto reloaded = AppSettings::loadOrSeed(again);
    EXPECT_EQ(reloaded->layer3().smoothingBackendChoice, SmoothingBackendChoice::automatic);
    EXPECT_TRUE(reloaded->layer3().hasCompletedLayer3Onboarding);
    EXPECT_EQ(dismissals, 1);
}

TEST(OnboardingLayer3Choice, ClosingWithoutAChoiceWritesNothing) {
    const std::pair<const char*, std::function<void(QDialog&)>> closes[] = {
        {"Escape", [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"window close button", [](QDialog& sheet) { sheet.close(); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        SettingsFixture f;
        // Taken after the settings were loaded, so anything loading itself writes is not counted
        // against the sheet.
        const QByteArray before = f.fileBytes();
        int downloads = 0;
        int changes = 0;
        QObject::connect(f.settings.get(), &AppSettings::layer3Changed, [&] { ++changes; });
        OnboardingLayer3ChoiceView sheet(
            onboardingLayer3ChoiceHandles(*f.settings), [&] { ++downloads; }, [] {});
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        close(sheet);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(f.fileBytes(), before);
        // The key has to be absent, not just false: the profile stays like a new installation,
        // which is asked again.
        EXPECT_FALSE(f.reread().contains(kDone));
        EXPECT_EQ(downloads, 0);
    }
}

TEST(OnboardingLayer3Choice, CardsTextsAndKeyboard) {
    SettingsFixture f;
    OnboardingLayer3ChoiceView sheet(
        onboardingLayer3ChoiceHandles(*f.settings), [] {}, [] {});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_GE(sheet.width(), 520);
    EXPECT_LE(sheet.width(), 640);
    const QStringList texts = test::shownTexts(sheet);
    EXPECT_TRUE(texts.contains(QStringLiteral("Wie soll Wortfunk dein Diktat glätten?")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Automatisch")));
    // contains() on a list compares whole entries, so the texts are joined to find the word inside
    // a longer label.
    EXPECT_FALSE(texts.join(' ').contains(QStringLiteral("empfohlen")));
    EXPECT_FALSE(texts.join(' ').contains(QStringLiteral("Apple")));
    // Only the Qwen card has a badge.
    ASSERT_EQ(sheet.cards().size(), 3);
    EXPECT_EQ(sheet.cards()[0]->findChild<QLabel*>(QStringLiteral("badge")), nullptr);
    ASSERT_NE(sheet.cards()[1]->findChild<QLabel*>(QStringLiteral("badge")), nullptr);
    EXPECT_EQ(sheet.cards()[1]->findChild<QLabel*>(QStringLiteral("badge"))->text(),
              QStringLiteral("~2,3 GB Download"));
    EXPECT_EQ(sheet.cards()[2]->findChild<QLabel*>(QStringLiteral("badge")), nullptr);
    EXPECT_TRUE(test::tabAndNameProblems(&sheet).isEmpty())
        << test::tabAndNameProblems(&sheet).join('\n').toStdString();
    test::saveGrab(sheet, QStringLiteral("onboarding-layer3-choice"));

    // Return on a focused card chooses it.
    sheet.cards()[2]->setFocus();
    QTest::keyClick(sheet.cards()[2], Qt::Key_Return);
    EXPECT_EQ(f.reread().stringValue(kChoice), QStringLiteral("off"));
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace
} // namespace wf

// The two key strings at the top are built before main() runs, which is fine for a QString; the
// sheets have to wait for the QApplication.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
