/*
 * Sends log lines to two places: Qt's logging categories and the shared AppLogFileSink. Both emit
 * overloads end in the same one, which writes to Qt first and then to the file, while the fileSink
 * functions write to the file alone. The enum-to-string functions supply the names for both
 * outputs, so a line carries the same category name in each. describe turns an exception into a
 * LogError that the second emit overload accepts.
 */
#include "Logging/AppLog.h"

#include "Logging/AppLogFileSink.h"
#include "Text/Graphemes.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace wf {
namespace {

// Qt keeps a pointer to the category name, so the names must live for the
// whole process; each category is created once, thread-safely.
template <AppLog::Category C> const QLoggingCategory& categoryHandle() {
    // Each template instance has its own pair of statics. name has to come before handle: it is
    // then built first and destroyed last, so the pointer held by handle stays valid for as long
    // as handle exists. QtDebugMsg enables every level by default; Qt's filter rules can still
    // change that.
    static const QByteArray name = QByteArray(AppLog::subsystem) + '.' + AppLog::rawValue(C).toUtf8();
    static const QLoggingCategory handle(name.constData(), QtDebugMsg);
    return handle;
}

} // namespace

// These strings form the ending of the Qt category name, go into the file sink's entries and are
// what categoryFromRaw compares with, so changing one affects all three.
QString AppLog::rawValue(Category category) {
    switch (category) {
    case Category::lifecycle:
        return QStringLiteral("lifecycle");
    case Category::hotkey:
        return QStringLiteral("hotkey");
    case Category::audio:
        return QStringLiteral("audio");
    case Category::transcribe:
        return QStringLiteral("transcribe");
    case Category::postprocess:
        return QStringLiteral("postprocess");
    case Category::inject:
        return QStringLiteral("inject");
    case Category::injectDecision:
        return QStringLiteral("inject-decision");
    case Category::settings:
        return QStringLiteral("settings");
    case Category::migration:
        return QStringLiteral("migration");
    case Category::history:
        return QStringLiteral("history");
    case Category::egressApi:
        return QStringLiteral("egress-api");
    case Category::appUpdate:
        return QStringLiteral("app-update");
    }
    // Reached only for a value outside the enum; the result is then a null string.
    return {};
}

// Compares with the output of rawValue, exactly and with case, so the two cannot drift apart. A
// category is found only if allCategories lists it.
std::optional<AppLog::Category> AppLog::categoryFromRaw(const QString& raw) {
    for (Category category : allCategories) {
        if (rawValue(category) == raw) {
            return category;
        }
    }
    return std::nullopt;
}

QString AppLog::levelName(Level level) {
    switch (level) {
    case Level::debug:
        return QStringLiteral("debug");
    case Level::info:
        return QStringLiteral("info");
    case Level::notice:
        return QStringLiteral("notice");
    case Level::warning:
        return QStringLiteral("warning");
    case Level::error:
        return QStringLiteral("error");
    case Level::fault:
        return QStringLiteral("fault");
    }
    return {};
}

AppLog::SystemLogType AppLog::systemLogType(Level level) {
    switch (level) {
    case Level::debug:
        return SystemLogType::debug;
    case Level::info:
        return SystemLogType::info;
    case Level::notice:
        return SystemLogType::standard;
    // Warnings and errors become the same type here; the file entry still tells them apart,
    // because emit passes levelName to the sink.
    case Level::warning:
    case Level::error:
        return SystemLogType::error;
    case Level::fault:
        return SystemLogType::fault;
    }
    return SystemLogType::standard;
}

// The switch turns a runtime value into the template argument categoryHandle needs. A new category
// needs its own case here, or its lines would go out under lifecycle.
const QLoggingCategory& AppLog::osLogger(Category category) {
    switch (category) {
    case Category::lifecycle:
        return categoryHandle<Category::lifecycle>();
    case Category::hotkey:
        return categoryHandle<Category::hotkey>();
    case Category::audio:
        return categoryHandle<Category::audio>();
    case Category::transcribe:
        return categoryHandle<Category::transcribe>();
    case Category::postprocess:
        return categoryHandle<Category::postprocess>();
    case Category::inject:
        return categoryHandle<Category::inject>();
    case Category::injectDecision:
        return categoryHandle<Category::injectDecision>();
    case Category::settings:
        return categoryHandle<Category::settings>();
    case Category::migration:
        return categoryHandle<Category::migration>();
    case Category::history:
        return categoryHandle<Category::history>();
    case Category::egressApi:
        return categoryHandle<Category::egressApi>();
    case Category::appUpdate:
        return categoryHandle<Category::appUpdate>();
    }
    return categoryHandle<Category::lifecycle>();
}

void AppLog::systemLog(Category category, Level level, const QString& message) {
    const QLoggingCategory& handle = osLogger(category);
    // Qt's message types: standard ("notice") lines go out as info, error-type
    // lines as warnings, faults as critical (never fatal: a log line must not
    // end the process).
    switch (systemLogType(level)) {
    case SystemLogType::debug:
        // The check comes first because QMessageLogger is used directly with a category name and
        // does not consult the category's filter itself. The text is passed as an argument to
        // "%s", so a percent sign in a message such as "50% done" is not read as a format.
        if (handle.isDebugEnabled()) {
            QMessageLogger(nullptr, 0, nullptr, handle.categoryName()).debug("%s", qUtf8Printable(message));
        }
        break;
    case SystemLogType::info:
    case SystemLogType::standard:
        if (handle.isInfoEnabled()) {
            QMessageLogger(nullptr, 0, nullptr, handle.categoryName()).info("%s", qUtf8Printable(message));
        }
        break;
    case SystemLogType::error:
        if (handle.isWarningEnabled()) {
            QMessageLogger(nullptr, 0, nullptr, handle.categoryName()).warning("%s", qUtf8Printable(message));
        }
        break;
    case SystemLogType::fault:
        if (handle.isCriticalEnabled()) {
            QMessageLogger(nullptr, 0, nullptr, handle.categoryName())
                .critical("%s", qUtf8Printable(message));
        }
        break;
    }
}

// The Qt line carries only the message. Event, metadata, duration and error details go to the file
// sink alone.
void AppLog::emit(Category category, Level level, const QString& message, const QString& event,
                  const LogMeta& meta, std::optional<std::int64_t> durationMs, const QString& errorType,
                  const QString& errorMessage) {
    systemLog(category, level, message);
    AppLogFileSink::shared().append(rawValue(category), levelName(level), message, event, meta, durationMs,
                                    errorType, errorMessage);
}

// Unpacks the LogError for the overload above. The message is clipped here, while the type passes
// through unchanged; callers of the other overload hand in error text that is not clipped.
void AppLog::emit(Category category, Level level, const QString& message, const QString& event,
                  const LogMeta& meta, std::optional<std::int64_t> durationMs, const LogError& error) {
    emit(category, level, message, event, meta, durationMs, error.type, clippedErrorMessage(error.message));
}

QString AppLog::clippedErrorMessage(const QString& description) {
    QString text = description;
    // Line breaks are replaced before the cut, so the limit applies to the text as it will be
    // written. A "\r\n" becomes two spaces.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return Graphemes::truncated(text, 240);
}

// typeid on the reference yields the thrown object's dynamic type, so a std::runtime_error passed
// as std::exception is still reported as std::runtime_error. The message is kept at full length;
// emit clips it later.
LogError AppLog::describe(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, which is why the deleter is std::free and not
    // delete. On failure the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return {QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled),
            QString::fromUtf8(error.what())};
}

// The same text for every input, so not even the length of the value or whether it was empty shows
// in the log.
QString AppLog::privateValue(const QString& value) {
    Q_UNUSED(value);
    return QStringLiteral("<private>");
}

// The four functions from here on bypass systemLog and emit, so nothing reaches Qt's logging.
// Category and level are fixed per function and spelled out as literals, which have to be kept in
// step with rawValue and levelName by hand.
void AppLog::fileSink::settings(const QString& message, const LogMeta& meta) {
    AppLogFileSink::shared().append(QStringLiteral("settings"), QStringLiteral("notice"), message, {}, meta);
}

void AppLog::fileSink::migration(const QString& message, const LogMeta& meta) {
    AppLogFileSink::shared().append(QStringLiteral("migration"), QStringLiteral("warning"), message, {},
                                    meta);
}

void AppLog::fileSink::lifecycle(const QString& message, const LogMeta& meta) {
    AppLogFileSink::shared().append(QStringLiteral("lifecycle"), QStringLiteral("info"), message, {}, meta);
}

// The only one of the four that takes an event; the others pass an empty one.
void AppLog::fileSink::inject(const QString& message, const QString& event, const LogMeta& meta) {
    AppLogFileSink::shared().append(QStringLiteral("inject"), QStringLiteral("info"), message, event, meta);
}

} // namespace wf
