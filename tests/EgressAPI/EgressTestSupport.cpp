/*
 * Supplies the application object, keyring, requests and events that the tests build on. The
 * keyring keeps its items in a map behind one mutex, and a switch makes save, load and remove
 * fail, while stored() and put() ignore the switch so that a test can look at or change items
 * during an outage. Requests are written as text and sent through the real parser, so tests work
 * on what a client's bytes would yield.
 */
#include "EgressTestSupport.h"
#include "support/EventLog.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <algorithm>

namespace wf::test {

namespace {

// The log file sink fixes its folder at its first record: point it at the
// test folder before any test logs.
class LogFolderFirst final : public ::testing::Environment {
public:
    void SetUp() override { EventLog log; }
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it.
[[maybe_unused]] const auto* const logFolderFirst = ::testing::AddGlobalTestEnvironment(new LogFolderFirst);

} // namespace

// QCoreApplication keeps referring to argc and argv, so they are static and outlive it. An
// existing application is left alone, and repeated calls create nothing more.
void ensureApp() {
    static int argc = 1;
    static char name[] = "egressapi_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

std::expected<void, KeychainError> MemoryKeychain::save(const QString& service, const QString& account,
                                                        const QString& value) {
    std::lock_guard guard(lock_);
    // Checked before the write, so a failed save leaves the old value in place.
    if (failing_) {
        return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("no keyring")});
    }
    items_[{service, account}] = value;
    return {};
}

std::expected<std::optional<QString>, KeychainError> MemoryKeychain::load(const QString& service,
                                                                          const QString& account) {
    std::lock_guard guard(lock_);
    // Counted before the failure check, so failed reads count too; the retry test in the token
    // store tests depends on this.
    ++loads_;
    if (failing_) {
        return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("no keyring")});
    }
    const auto found = items_.find({service, account});
    // A missing item is a success holding nullopt; only a failing keyring gives an error.
    return found == items_.end() ? std::nullopt : std::optional(found->second);
}

int MemoryKeychain::loads() const {
    std::lock_guard guard(lock_);
    return loads_;
}

std::expected<void, KeychainError> MemoryKeychain::remove(const QString& service, const QString& account) {
    std::lock_guard guard(lock_);
    if (failing_) {
        return std::unexpected(KeychainError{KeychainError::Kind::unavailable, QStringLiteral("no keyring")});
    }
    // Removing an item that does not exist succeeds as well.
    items_.erase({service, account});
    return {};
}

void MemoryKeychain::setFailing(bool failing) {
    std::lock_guard guard(lock_);
    failing_ = failing;
}

// Leaves the load counter alone, so looking at an item does not disturb a test that counts reads.
std::optional<QString> MemoryKeychain::stored(const QString& service, const QString& account) const {
    std::lock_guard guard(lock_);
    const auto found = items_.find({service, account});
    return found == items_.end() ? std::nullopt : std::optional(found->second);
}

void MemoryKeychain::put(const QString& service, const QString& account, const QString& value) {
    std::lock_guard guard(lock_);
    items_[{service, account}] = value;
}

EgressHTTPRequest get(const QString& target, const std::vector<QString>& headerLines) {
    // Without a Host field only an HTTP/1.0 request is well-formed.
    const bool hasHost = std::ranges::any_of(headerLines, [](const QString& line) {
        // The colon is part of the match: "HOST: a" counts, "Hostname: a" does not.
        return line.startsWith(QLatin1String("host:"), Qt::CaseInsensitive);
    });
    QString head = QStringLiteral("GET ") + target +
                   (hasHost ? QStringLiteral(" HTTP/1.1\r\n") : QStringLiteral(" HTTP/1.0\r\n"));
    for (const QString& line : headerLines) {
        head += line + QStringLiteral("\r\n");
    }
    head += QStringLiteral("\r\n");
    auto request = EgressHTTPRequest::parse(head.toUtf8());
    EXPECT_TRUE(request.has_value()) << head.toStdString();
    // On a parse error the expectation above has already failed the test; the empty request lets
    // it run on instead of throwing.
    return request.value_or(EgressHTTPRequest{});
}

TranscriptEvent event(std::uint64_t seq, const QString& text) {
    TranscriptEvent e;
    e.seq = seq;
    // New on each call, so two events with equal seq and text still differ.
    e.id = QUuid::createUuid();
    e.ts = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), QTimeZone::utc());
    e.text = text;
    e.sttEngine = QStringLiteral("parakeetTdtV3");
    return e;
}

} // namespace wf::test
