// The thread sanitiser, with the project's suppressions, sees a race between
// a worker and what the GUI thread runs from its event loop: a scheduled
// task, a single-shot timer, a queued slot and a posted task each race on an
// int with a worker in wf_tsan_probe, and each race must be reported. The
// same hand-over without the race is not, so a report is the race's.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <string>

namespace wf {
namespace {

struct ProbeRun {
    std::string output; // the probe's stdout
    std::string report; // stderr, where the sanitiser writes
};

ProbeRun runProbe(const QString& which) {
    QProcess probe;
    probe.start(qEnvironmentVariable("WF_TSAN_PROBE"), {which});
    EXPECT_TRUE(probe.waitForFinished(120'000)) << which.toStdString();
    return {probe.readAllStandardOutput().toStdString(), probe.readAllStandardError().toStdString()};
}

TEST(ThreadSanitizerProbeTest, ARaceWithTheGuiThreadsTasksIsReported) {
    ASSERT_FALSE(qEnvironmentVariable("WF_TSAN_PROBE").isEmpty());
    ASSERT_TRUE(QProcessEnvironment::systemEnvironment()
                    .value(QStringLiteral("TSAN_OPTIONS"))
                    .contains(QStringLiteral("tsan.supp")))
        << "the project's suppressions are in force";
    const std::string race = "WARNING: ThreadSanitizer: data race";
    for (const char* which : {"schedule", "single-shot", "queued-slot", "posted"}) {
        const ProbeRun run = runProbe(QString::fromLatin1(which));
        EXPECT_NE(run.output.find(std::string("ran ") + which), std::string::npos) << which;
        EXPECT_NE(run.report.find(race), std::string::npos) << which << ":\n" << run.report;
        EXPECT_NE(run.report.find("ThreadSanitizerProbe.cpp"), std::string::npos) << which;
    }
    const ProbeRun ordered = runProbe(QStringLiteral("ordered"));
    EXPECT_NE(ordered.output.find("ran ordered"), std::string::npos);
    EXPECT_EQ(ordered.report.find("WARNING: ThreadSanitizer"), std::string::npos) << ordered.report;
}

} // namespace
} // namespace wf
