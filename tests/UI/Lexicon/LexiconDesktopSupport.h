#pragma once

// Helpers of the lexicon tests that run under scripts/with-desktop: screen
// grabs under the build folder and keys sent through the X server.
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace wf::test::desktop {

inline QString artifactDir() {
    const QString dir =
        qEnvironmentVariable("WF_UI_ARTIFACTS", QDir::tempPath() + QStringLiteral("/wf-ui-artifacts")) +
        QStringLiteral("/lexicon");
    QDir().mkpath(dir);
    return dir;
}

inline void screenshot(const QString& name) {
    QTest::qWait(300);
    const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0);
    ASSERT_TRUE(grab.save(artifactDir() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Keys through the X server, as a keyboard would send them.
inline void keys(const QStringList& names) {
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
                      names);
    process.waitForFinished(10000);
    QTest::qWait(150);
}

inline void type(const QString& text) {
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    process.waitForFinished(10000);
    QTest::qWait(150);
}

// Presses Tab until `target` has the focus; false when it never does.
inline bool tabTo(const QWidget* target) {
    for (int i = 0; i < 60; ++i) {
        if (QApplication::focusWidget() == target) {
            return true;
        }
        keys({QStringLiteral("Tab")});
    }
    const QWidget* focused = QApplication::focusWidget();
    qWarning() << "focus stayed on" << (focused ? focused->metaObject()->className() : "nothing")
               << (focused ? focused->objectName() : QString()) << "active" << QApplication::activeWindow();
    return QApplication::focusWidget() == target;
}

// The window manager gives the window the keyboard.
inline void activate(QWidget* window) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                              QString::number(window->winId())});
    process.waitForFinished(10000);
    QTest::qWait(300);
}

// The visible top-level window of that type; null when there is none.
template <class T> T* shown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* typed = qobject_cast<T*>(widget); typed && typed->isVisible()) {
            return typed;
        }
    }
    return nullptr;
}

} // namespace wf::test::desktop
