/*
 * Table-driven tests for the rules applied before and around a paste: what is stripped from the
 * text, how long the old clipboard contents wait before they are put back, and which shortcut a
 * window gets. They call the three units directly, without an event loop, a clipboard or a
 * display. The text and wait tables label their rows through SCOPED_TRACE, so a failure names its
 * row. Only the restore-wait test touches the disk, through a temporary folder and a fake resolver
 * from process to folder.
 */
#include "Injection/InjectionGuard.h"
#include "Injection/PasteTargetProfile.h"
#include "Injection/TerminalTargets.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

using namespace wf;
using Cat = InjectionGuard::Category;

namespace {

struct GuardCase {
    const char* name;
    // Decides whether command substitutions, C1 controls and format characters are removed; escape
    // sequences, control characters and surplus line feeds go either way.
    bool strict;
    QString input;
    QString expected;
    // What was found, not only what was removed: without strict, `$(rm -rf x)` stays in the text
    // and is still reported as commandSubstitution.
    std::set<Cat> categories;
};

// Reads up to the terminating null, so a case cannot carry U+0000 inside its text.
QString u(const char16_t* text) {
    return QString::fromUtf16(text);
}

TEST(InjectionGuardTest, Table) {
    // Joined on at run time because a hex escape takes every hex digit after it: u"a\x1Bb" would
    // be `a` and U+01BB, not an escape followed by `b`.
    const QString esc = QString(QChar(0x1B));
    // Some rows fix the order of the passes. Escape sequences go before control characters:
    // otherwise ESC[31mrot would lose only its ESC and leave "[31mrot". CRs go before line feeds
    // are counted: "a\r\n\r\n\r\n\r\nb" has no two adjacent line feeds until the CRs are gone,
    // then four, which collapse to two.
    const GuardCase cases[] = {
        {"clean text returns itself", false, u(u"Hallo Welt."), u(u"Hallo Welt."), {}},
        {"coloured terminal string",
         false,
         esc + u(u"[31mrot") + esc + u(u"[0m"),
         u(u"rot"),
         {Cat::ansiEscape}},
        {"lone escape is a control character", false, u(u"a") + esc + u(u"b"), u(u"ab"), {Cat::controlChars}},
        {"CR LF loses the CR", false, u(u"eins\r\nzwei\r\n"), u(u"eins\nzwei\n"), {Cat::controlChars}},
        {"three blank CRLF lines collapse",
         false,
         u(u"a\r\n\r\n\r\n\r\nb"),
         u(u"a\n\nb"),
         {Cat::controlChars, Cat::excessiveNewlines}},
        {"two line feeds stay", false, u(u"a\n\nb"), u(u"a\n\nb"), {}},
        {"three line feeds become two", false, u(u"a\n\n\nb"), u(u"a\n\nb"), {Cat::excessiveNewlines}},
        {"tab and DEL", false, u(u"a\tb\u007Fc"), u(u"a\tbc"), {Cat::controlChars}},
        {"not strict keeps a substitution",
         false,
         u(u"mach $(rm -rf x) jetzt"),
         u(u"mach $(rm -rf x) jetzt"),
         {Cat::commandSubstitution}},
        {"strict removes it, spaces stay",
         true,
         u(u"mach $(rm -rf x) jetzt"),
         u(u"mach  jetzt"),
         {Cat::commandSubstitution}},
        {"strict backquotes", true, u(u"a `whoami` b"), u(u"a  b"), {Cat::commandSubstitution}},
        {"empty backquote pair does not match", true, u(u"a `` b"), u(u"a `` b"), {}},
        {"not strict lets C1 through", false, u(u"a\u0085b"), u(u"a\u0085b"), {}},
        {"strict removes C1", true, u(u"a\u0085b"), u(u"ab"), {Cat::disallowed}},
        {"strict removes format and private use",
         true,
         u(u"a\u200Bb\uFEFFc\u00ADd\u200Ee\uE000f"),
         u(u"abcdef"),
         {Cat::disallowed}},
        {"strict keeps accents, emoji, selectors, punctuation",
         true,
         u(u"e\u0301 \u2764\uFE0F \U0001F600 „x“ – ¿?"),
         u(u"e\u0301 \u2764\uFE0F \U0001F600 „x“ – ¿?"),
         {}},
        {"strict: ZWJ emoji lose their joiners",
         true,
         u(u"\U0001F468\u200D\U0001F469"),
         u(u"\U0001F468\U0001F469"),
         {Cat::disallowed}},
        {"only removable content gives empty text",
         true,
         esc + u(u"[0m\u200B"),
         u(u""),
         {Cat::ansiEscape, Cat::disallowed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = InjectionGuard(c.strict).sanitize(c.input);
        EXPECT_EQ(result.text, c.expected);
        // Compares whole sets, so a category reported in excess fails as well as a missing one.
        EXPECT_EQ(result.categories, c.categories);
    }
}

TEST(InjectionGuardTest, RemovedListIsSortedAndJoined) {
    // Passed in reverse, so the expected string holds only if the names are sorted.
    EXPECT_EQ(InjectionGuard::joinedRawValues({Cat::controlChars, Cat::ansiEscape}),
              QStringLiteral("ansiEscape,controlChars"));
    EXPECT_EQ(InjectionGuard::joinedRawValues({}), QString());
}

TEST(PasteTargetProfileTest, RestoreWaits) {
    test::TempDir dir;
    const QString electron = dir.path() + QStringLiteral("/electron");
    const QString plain = dir.path() + QStringLiteral("/plain");
    // Opening a file for writing does not create its parent folders, so `resources` must exist
    // first.
    QDir().mkpath(electron + QStringLiteral("/resources"));
    QDir().mkpath(plain);
    // An empty file is enough: its presence at this path is what sets the Electron folder apart
    // from the plain one.
    QFile asar(electron + QStringLiteral("/resources/app.asar"));
    ASSERT_TRUE(asar.open(QIODevice::WriteOnly));
    asar.close();
    int lookups = 0;
    // Stands in for the process lookup: 1 is the Electron folder, 2 the plain one, and any other
    // number a process that cannot be found.
    const PasteTargetProfile::ApplicationFolderResolver resolver =
        [&](std::int64_t pid) -> std::optional<QString> {
        ++lookups;
        if (pid == 1) {
            return electron;
        }
        if (pid == 2) {
            return plain;
        }
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::optional<QString> id;
        std::optional<std::int64_t> pid;
        int wait;
    };
    // The first two rows pass process 1, the Electron folder, and still expect 250 ms: without an
    // identifier the folder does not count. With "Element" the same process gives 700.
    const Case cases[] = {
        {"no identifier", std::nullopt, 1, 250},
        {"empty identifier", QString(), 1, 250},
        {"known slow", QStringLiteral("com.google.Chrome"), std::nullopt, 700},
        {"prefix and full stop", QStringLiteral("com.google.Chrome.canary"), std::nullopt, 700},
        {"prefix without full stop", QStringLiteral("com.google.Chromium"), std::nullopt, 250},
        {"WhatsApp exact only", QStringLiteral("WhatsAppX"), std::nullopt, 250},
        {"Linux window class, any case", QStringLiteral("Slack"), std::nullopt, 700},
        {"Electron next to the executable", QStringLiteral("Element"), 1, 700},
        {"plain application", QStringLiteral("gedit"), 2, 250},
        {"process not found", QStringLiteral("gedit"), 3, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PasteTargetProfile::restoreWaitMs(c.id, c.pid, resolver), c.wait);
    }
    // The table's rows have already used the resolver, so the count starts again; the waits alone
    // would not show whether a lookup took place.
    lookups = 0;
    PasteTargetProfile::restoreWaitMs(std::nullopt, 1, resolver);
    PasteTargetProfile::restoreWaitMs(QString(), 1, resolver);
    EXPECT_EQ(lookups, 0) << "no identifier never touches the file system";
}

TEST(TerminalTargetsTest, TerminalsPasteWithShift) {
    EXPECT_TRUE(TerminalTargets::isTerminal(QStringLiteral("Gnome-terminal")));
    EXPECT_TRUE(TerminalTargets::isTerminal(QStringLiteral("kitty")));
    EXPECT_FALSE(TerminalTargets::isTerminal(QStringLiteral("firefox")));
    EXPECT_FALSE(TerminalTargets::isTerminal(std::nullopt));
}

// Each terminal as X11 (WM_CLASS), sway (app_id) or the accessibility bus
// (program name) names it, and the shortcut it pastes with.
TEST(TerminalTargetsTest, EveryTerminalGetsTheShortcutItPastesWith) {
    // The last two rows are no terminals and get plain Ctrl+V, among them one whose org.gnome
    // prefix must not make it a terminal.
    const std::vector<std::pair<const char*, PasteShortcut>> cases{
        {"XTerm", PasteShortcut::shiftInsert},
        {"URxvt", PasteShortcut::shiftInsert},
        {"urxvtd", PasteShortcut::shiftInsert},
        {"konsole", PasteShortcut::ctrlShiftV},
        {"org.kde.konsole", PasteShortcut::ctrlShiftV},
        {"foot", PasteShortcut::ctrlShiftV},
        {"kitty", PasteShortcut::ctrlShiftV},
        {"Alacritty", PasteShortcut::ctrlShiftV},
        {"org.wezfurlong.wezterm", PasteShortcut::ctrlShiftV},
        {"wezterm-gui", PasteShortcut::ctrlShiftV},
        {"Tilix", PasteShortcut::ctrlShiftV},
        {"Terminator", PasteShortcut::ctrlShiftV},
        {"Xfce4-terminal", PasteShortcut::ctrlShiftV},
        {"gnome-terminal-server", PasteShortcut::ctrlShiftV},
        {"org.gnome.TextEditor", PasteShortcut::ctrlV},
        {"firefox", PasteShortcut::ctrlV},
    };
    for (const auto& [name, shortcut] : cases) {
        EXPECT_EQ(TerminalTargets::shortcutFor(QString::fromUtf8(name)), shortcut) << name;
    }
    // No name gives Ctrl+V here, although the injector sends Shift+Insert to a window nothing
    // names: that choice is not made by this function.
    EXPECT_EQ(TerminalTargets::shortcutFor(std::nullopt), PasteShortcut::ctrlV);
    // True is a press, false a release. Shift must go down before Insert and come up after it, or
    // the target would see a bare Insert; comparing the vectors checks the order too.
    const std::vector<PasteKeyStep> shiftInsert{
        {KEY_LEFTSHIFT, true}, {KEY_INSERT, true}, {KEY_INSERT, false}, {KEY_LEFTSHIFT, false}};
    EXPECT_EQ(pasteKeySteps(PasteShortcut::shiftInsert), shiftInsert);
}

} // namespace
