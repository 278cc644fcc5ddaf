// Runs under scripts/with-desktop with the C locale: Qt's own texts (a text
// field's context menu, shortcuts, the file dialog) in German once the start-up
// installed Qt's German translations.
#include "UI/Components/GermanFormat.h"
#include "UI/Lexicon/LexiconImportFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Set by main once the translations are installed. The tests assert it first, so a missing package
// is reported as such and not as many wrong texts.
bool translated = false;

void screenshot(const QString& name) {
    const QString dir = qEnvironmentVariable("WF_COMPONENT_SCREENSHOTS",
                                             QDir::tempPath() + QStringLiteral("/wf-component-screenshots"));
    QDir().mkpath(dir);
    // Gives the window or menu time to be painted before the screen is grabbed.
    QTest::qWait(300);
    // Grabs the whole screen, because a popup menu is a window of its own. A failed assertion
    // leaves only this function; the caller goes on and still closes its menu or dialog.
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name +
                                                                     QStringLiteral(".png")));
}

// The entries of the context menu a right click opens on `field`, without
// their mnemonics and shortcuts.
QStringList contextMenuOf(QWidget* field, QWidget* window) {
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    field->setFocus();
    QStringList items;
    bool done = false;
    // Turns null by itself if the menu is deleted while it is being waited for.
    QPointer<QMenu> menu;
    const QPoint at = field->rect().center();
    // The menu may run its own loop: read it from a timer, then close it.
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 3000);
        done = true;
        if (!menu) {
            return;
        }
        screenshot(field->objectName() + QStringLiteral("-context-menu"));
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                // Drops what follows the tab and then the mnemonic mark: "&Copy", a tab and
                // "Ctrl+C" become "Copy".
                items << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
            }
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
    QApplication::sendEvent(field, &event);
    // Needed when the menu opens without blocking. The timer's function writes to locals of this
    // one, so it has to finish before the return; 5 s leaves room for its own 3 s wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    return items;
}

TEST(GermanQt, TextFieldContextMenusAreGerman) {
    ASSERT_TRUE(translated) << "Qt's German translations are not installed (qt6-translations-l10n)";
    QWidget window;
    window.resize(400, 200);
    auto* line = new QLineEdit(QStringLiteral("Ein Text"), &window);
    line->setObjectName(QStringLiteral("line-edit"));
    line->setGeometry(10, 10, 380, 30);
    const QStringList lineItems = contextMenuOf(line, &window);
    for (const char* item :
         {"Rückgängig", "Ausschneiden", "Kopieren", "Einfügen", "Löschen", "Alles auswählen"}) {
        EXPECT_TRUE(lineItems.contains(QString::fromUtf8(item)))
            << item << ": " << lineItems.join(", ").toStdString();
    }
    // The German entries have to replace the English ones, not stand beside them.
    EXPECT_FALSE(lineItems.contains(QStringLiteral("Copy")));

    QWidget second;
    second.resize(400, 200);
    auto* text = new QPlainTextEdit(QStringLiteral("Mehrere\nZeilen"), &second);
    text->setObjectName(QStringLiteral("plain-text-edit"));
    text->setGeometry(10, 10, 380, 180);
    // In a scroll area the viewport receives the mouse, so the event goes there and not to the
    // editor itself.
    const QStringList textItems = contextMenuOf(text->viewport(), &second);
    EXPECT_TRUE(textItems.contains(QStringLiteral("Alles auswählen"))) << textItems.join(", ").toStdString();
}

TEST(GermanQt, ShortcutsReadStrg) {
    ASSERT_TRUE(translated);
    // NativeText is the form shown to users, and its modifier names come from Qt's translations.
    EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+Q")).toString(QKeySequence::NativeText),
              QStringLiteral("Strg+Q"));
    EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+Shift+Z")).toString(QKeySequence::NativeText),
              QStringLiteral("Strg+Umschalt+Z"));
}

TEST(GermanQt, TheImportDialogIsGermanAndLeavesTheFileNameEmpty) {
    ASSERT_TRUE(translated);
    // The desktop's home has no downloads folder.
    ASSERT_FALSE(QDir(QDir::homePath() + QStringLiteral("/Downloads")).exists());
    // A marker that no dialog would show: if the field is never read, the check for an empty name
    // fails instead of passing by accident.
    QString fileName = QStringLiteral("(not read)");
    QStringList buttons;
    QString directory;
    // The call below blocks until the dialog closes, so reading and closing it is queued
    // beforehand and runs inside the dialog's loop.
    QTimer::singleShot(0, [&] {
        QPointer<QFileDialog> dialog;
        (void)QTest::qWaitFor(
            [&] {
                return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr;
            },
            3000);
        if (!dialog) {
            return;
        }
        (void)QTest::qWaitForWindowExposed(dialog);
        screenshot(QStringLiteral("import-file-dialog"));
        // This is the name of the field inside Qt's own file dialog. If it is not found, the
        // marker stays and the test fails.
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            fileName = edit->text();
        }
        for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            buttons << button->text().remove(QLatin1Char('&'));
        }
        directory = dialog->directory().absolutePath();
        // Ends the dialog's loop as a cancel would, and the chosen path comes back empty.
        dialog->reject();
    });
    EXPECT_TRUE(LexiconImportFiles::chooseOpenPath(nullptr).isEmpty());
    EXPECT_EQ(fileName, QString());
    // Without a downloads folder the dialog opens in the home directory, which is why its absence
    // is asserted at the start.
    EXPECT_EQ(directory, QDir::homePath());
    EXPECT_TRUE(buttons.contains(QStringLiteral("Abbrechen"))) << buttons.join(", ").toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Öffnen"))) << buttons.join(", ").toStdString();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Installed before the tests run, because widgets take their texts when they or their menus
    // are created.
    wf::translated = wf::GermanFormat::installForQt(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
