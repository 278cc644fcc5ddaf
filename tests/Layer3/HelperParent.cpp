// A parent for the helper-lifetime test: starts the llama-server helper from
// a thread that ends right after, so the helper has to outlive that thread
// and still die with this process.
//
//   wf_helper_parent <helper> <model> <first port>
//
// Writes "helper <pid>" once the starting thread is gone and the helper still
// answers, then waits to be killed. Writes "failed <reason>" and exits 1
// otherwise.
#include "Layer3/LlamaServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::puts("failed usage");
        return 1;
    }
    wf::LlamaServerProcess::Hooks hooks;
    hooks.recordBootDuration = [](double) {};
    wf::LlamaServerProcess::Timings timings;
    timings.healthPause = std::chrono::milliseconds(20);
    wf::LlamaServerProcess process({}, timings, hooks);
    auto config = wf::LlamaServerProcess::Config::slot3Default(QString::fromLocal8Bit(argv[1]),
                                                               QString::fromLocal8Bit(argv[2]), false, 10);
    config.portRangeStart = QString::fromLocal8Bit(argv[3]).toInt();
    config.portRangeCount = 200;

    bool started = false;
    pid_t starterTid = 0;
    std::thread starter([&] {
        starterTid = ::gettid();
        started = process.start(config).has_value();
    });
    starter.join();
    // The thread has fully ended (and anything its end set off has been sent)
    // once the kernel has released its task.
    const QString task = QStringLiteral("/proc/self/task/%1").arg(starterTid);
    while (QDir(task).exists()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!started || !process.pid() || !process.port()) {
        std::puts("failed start");
        return 1;
    }
    // A fatal signal sent to the helper would have ended it before it answers.
    const QUrl health = wf::LlamaServerProcess::localServerURL(*process.port(), QStringLiteral("/health"));
    if (!wf::LlamaServerProcess::probeHealthOnce(health, std::chrono::milliseconds(5000))) {
        std::puts("failed helper ended with the starting thread");
        return 1;
    }
    std::printf("helper %d\n", static_cast<int>(*process.pid()));
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
