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

#include <chrono>
#include <functional>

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

// Lets events run until `ready` holds: what a key press causes arrives
// through the X server and the window manager, later on a busy machine. False
// after a generous safety limit, so a broken test fails instead of hanging.
inline bool waitUntil(const std::function<bool()>& ready) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Presses Tab until `target` has the focus; false when it never does. Each
// press is waited for until the focus has moved on.
inline bool tabTo(const QWidget* target) {
    // After a sheet closes, the window manager gives the keyboard back later.
    waitUntil([target] { return QApplication::activeWindow() == target->window(); });
    for (int i = 0; i < 60; ++i) {
        const QWidget* before = QApplication::focusWidget();
        if (before == target) {
            return true;
        }
        keys({QStringLiteral("Tab")});
        if (!waitUntil([before] { return QApplication::focusWidget() != before; })) {
            break;
        }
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

// The visible top-level window of that type once it is there and holds the
// keyboard (keys sent before would reach the window below); null when it
// never comes.
template <class T> T* appeared() {
    const auto holdsKeyboard = [](const QWidget* window) {
        return window != nullptr &&
               (QApplication::activeWindow() == window || QApplication::activePopupWidget() == window);
    };
    T* found = nullptr;
    waitUntil([&] {
        found = shown<T>();
        return holdsKeyboard(found);
    });
    return holdsKeyboard(found) ? found : nullptr;
}

// True once no window of that type is visible.
template <class T> bool closed() {
    return waitUntil([] { return shown<T>() == nullptr; });
}

} // namespace wf::test::desktop
