#pragma once

#include <QLoggingCategory>
#include <QString>
#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>

namespace wf {

// String-to-string details of a log record; sorted, as the file writes them.
using LogMeta = std::map<QString, QString>;

// An error as the log sees it: its type name and its description.
struct LogError {
    QString type;
    QString message;
};

// The one front of the system log (Qt logging categories, which reach the
// journal) and of the JSON-lines log file. Every member may be called from any
// thread; the file side only enqueues, it never waits for the disk.
struct AppLog {
    // One category per area. The raw value is the category name in the system
    // log ("de.talvik.wort-funk.<raw>") and the "logger" in the file.
    enum class Category {
        lifecycle,
        hotkey,
        audio,
        transcribe,
        postprocess,
        inject,
        injectDecision,
        settings,
        migration,
        history,
        egressApi,
        appUpdate,
    };
    static constexpr std::array<Category, 12> allCategories{
        Category::lifecycle,   Category::hotkey,  Category::audio,          Category::transcribe,
        Category::postprocess, Category::inject,  Category::injectDecision, Category::settings,
        Category::migration,   Category::history, Category::egressApi,      Category::appUpdate,
    };

    enum class Level { debug, info, notice, warning, error, fault };

    // The system-log type a level is written with; "warning" and "error" both
    // use `error`, only the file record tells them apart.
    enum class SystemLogType { debug, info, standard, error, fault };

    static constexpr const char* subsystem = "de.talvik.wort-funk";

    static QString rawValue(Category category);
    // Exactly the twelve raw values; anything else (other case included) is absent.
    static std::optional<Category> categoryFromRaw(const QString& raw);
    static QString levelName(Level level);
    static SystemLogType systemLogType(Level level);

    // The category's system-logger handle, created once on first use, for
    // lines with their own formatting.
    static const QLoggingCategory& osLogger(Category category);

    // Writes `message` to the system log only, with the level's type.
    static void systemLog(Category category, Level level, const QString& message);

    // System log + one record for the JSON-lines file.
    static void emit(Category category, Level level, const QString& message, const QString& event = {},
                     const LogMeta& meta = {}, std::optional<std::int64_t> durationMs = std::nullopt,
                     const QString& errorType = {}, const QString& errorMessage = {});
    // The same with an error value: its message loses its line breaks and is
    // cut to 240 characters plus "…".
    static void emit(Category category, Level level, const QString& message, const QString& event,
                     const LogMeta& meta, std::optional<std::int64_t> durationMs, const LogError& error);

    // An exception as a log error: its demangled dynamic type and what().
    static LogError describe(const std::exception& error);
    // The error message as the file record carries it (one line, ≤ 240 chars + "…").
    static QString clippedErrorMessage(const QString& description);

    // Dictated text and other private values: never readable in the system log.
    static QString privateValue(const QString& value);

    // File-only records with fixed logger and level.
    struct fileSink {
        static void settings(const QString& message, const LogMeta& meta = {});
        static void migration(const QString& message, const LogMeta& meta = {});
        static void lifecycle(const QString& message, const LogMeta& meta = {});
        static void inject(const QString& message, const QString& event, const LogMeta& meta = {});
    };
};

} // namespace wf
