#pragma once

#include "Foundation/Paths.h"
#include "Logging/AppLogFileSink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <vector>

namespace wf::test {

// Points the process-wide log file at a temporary folder for the whole test
// binary (register with ::testing::AddGlobalTestEnvironment before any log
// line) and reads back what was written.
class FileLogEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        setenv("XDG_DATA_HOME", dir_.path().toLocal8Bit().constData(), 1);
        setenv("XDG_STATE_HOME", dir_.path().toLocal8Bit().constData(), 1);
        AppLogFileSink::shared().configure(true, 7);
    }

    // Every record written so far with the given event key.
    static std::vector<nlohmann::json> records(const std::string& event) {
        AppLogFileSink::shared().flush();
        std::vector<nlohmann::json> out;
        const QDir logs(Paths::logsDir());
        for (const QString& name : logs.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile file(logs.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.trimmed().isEmpty()) {
                    continue;
                }
                auto record = nlohmann::json::parse(line.toStdString(), nullptr, false);
                if (!record.is_discarded() && record.value("event", std::string()) == event) {
                    out.push_back(std::move(record));
                }
            }
        }
        return out;
    }

private:
    QTemporaryDir dir_;
};

} // namespace wf::test
