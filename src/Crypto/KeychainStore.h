#pragma once

#include <QString>
#include <expected>
#include <optional>

namespace wf {

// Why the keyring gave no answer. "Not found" is never an error: it is an
// empty optional from load(). Callers must not treat an error as "absent"
// (a key that could not be read must not be replaced by a new one).
struct KeychainError {
    enum class Kind {
        unavailable,  // the keyring could not be asked: no session bus, no Secret Service, locked collection,
                      // daemon error
        invalidData,  // the item exists but its secret is not valid UTF-8 text
        invalidInput, // empty service or account
    };
    Kind kind = Kind::unavailable;
    // English, for the log (never contains the secret).
    QString logText;

    // German, for the user.
    QString userText() const;
};

// Secrets (API keys, the transcript API token, the history field key) as
// generic items addressed by service and account. Implementations are
// synchronous and may block on inter-process calls: call them off the GUI
// thread where a delay matters.
class KeychainStore {
public:
    virtual ~KeychainStore() = default;

    // Stores or replaces the item's value (the empty string is a value).
    virtual std::expected<void, KeychainError> save(const QString& service, const QString& account,
                                                    const QString& value) = 0;
    // The item's value; an empty optional when no such item exists.
    virtual std::expected<std::optional<QString>, KeychainError> load(const QString& service,
                                                                      const QString& account) = 0;
    // Removes the item; a missing item is no error.
    virtual std::expected<void, KeychainError> remove(const QString& service, const QString& account) = 0;
};

} // namespace wf
