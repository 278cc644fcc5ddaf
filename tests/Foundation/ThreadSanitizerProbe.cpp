// A plain data race on an int between a worker thread and code the GUI
// thread runs from its event loop, the way the project hands work to it. Run
// under the thread sanitiser with the project's suppressions by
// ThreadSanitizerProbeTests.cpp: each race must be reported, or the file
// hides races between the project's own threads.
//
//   wf_tsan_probe <case>
//     schedule      a task of Scheduler::schedule (a Qt timer's event)
//     single-shot   a QTimer::singleShot(0, …) functor
//     queued-slot   the slot of a signal the worker emits (a queued call)
//     posted        a task another thread queues with MainThread::post
//     ordered       no race: the worker writes, then posts the task, and
//                   that hand-over orders the two
//
// Prints "ran <case>" once the GUI thread's side has run.
#include "Foundation/MainThread.h"
#include "Foundation/Scheduler.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

int shared = 0; // the raced int, printed at the end so that no write to it is left out

// Emits on whichever thread calls `emitNow`.
class Emitter final : public QObject {
    Q_OBJECT

public:
    void emitNow() { Q_EMIT fired(); }

Q_SIGNALS:
    void fired();
};

void ran(const char* name) {
    std::printf("ran %s\n", name);
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* name = argc > 1 ? argv[1] : "";
    std::thread worker;
    wf::QtScheduler scheduler;
    Emitter emitter;
    if (std::strcmp(name, "schedule") == 0 || std::strcmp(name, "single-shot") == 0) {
        worker = std::thread([] { shared = 1; });
        const auto gui = [name] {
            shared = 2;
            ran(name);
        };
        if (std::strcmp(name, "schedule") == 0) {
            scheduler.schedule(50ms, gui);
        } else {
            QTimer::singleShot(0, &app, gui);
        }
    } else if (std::strcmp(name, "queued-slot") == 0) {
        QObject::connect(&emitter, &Emitter::fired, &app, [name] {
            shared = 2;
            ran(name);
        });
        worker = std::thread([&emitter] {
            emitter.emitNow();
            shared = 1;
        });
    } else if (std::strcmp(name, "posted") == 0) {
        // Posted from a thread of its own: the poster and the GUI thread pass
        // the task between them (the sanitiser sees that hand-over), the
        // worker takes no part in it.
        worker = std::thread([] { shared = 1; });
        std::thread([name] {
            wf::MainThread::post([name] {
                shared = 2;
                ran(name);
            });
        }).join();
    } else if (std::strcmp(name, "ordered") == 0) {
        worker = std::thread([name] {
            shared = 1;
            wf::MainThread::post([name] {
                shared = 2;
                ran(name);
            });
        });
    } else {
        std::fprintf(stderr, "unknown case '%s'\n", name);
        return 2;
    }
    const int status = QCoreApplication::exec();
    worker.join();
    std::printf("shared %d\n", shared);
    return status;
}

#include "ThreadSanitizerProbe.moc"
