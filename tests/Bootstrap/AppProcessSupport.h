#pragma once

// Helpers for the tests that run the real binary on a virtual desktop.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <thread>

namespace wf::test {

// Polls `condition` until it holds; false after `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs a desktop tool and returns its trimmed standard output.
inline QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Whether the application's main window is mapped. The desktop shows its
// title as the selected page's and the application's name ("Dashboard —
// Wortfunk" after launch), the name alone with no page selected.
inline bool mainWindowVisible() {
    return !runTool(
                QStringLiteral("xdotool"),
                {"search", "--onlyvisible", "--name",
                 QStringLiteral("^(Wortfunk|Dashboard|Verlauf|W.+rterb.+cher|Technikinfo|Einstellungen)")})
                .isEmpty();
}

} // namespace wf::test
