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
        unavailable,   // the keyring could not be asked: no session bus, no Secret Service, daemon error
        invalidData,   // the item exists but its secret is not valid UTF-8 text
        invalidInput,  // empty service or account
        locked,        // the keyring (or the item) is locked and was not unlocked
        notResponding, // the Secret Service gave no answer within the call's time limit
    };
    Kind kind = Kind::unavailable;
    // English, for the log (never contains the secret).
    QString logText;

    // German, for the user.
    QString userText() const;
    // The keyring could not be asked (as opposed to an item it answered about):
    // asking again later may succeed.
    bool couldNotAsk() const {
        return kind == Kind::unavailable || kind == Kind::locked || kind == Kind::notResponding;
    }
};

// Secrets (API keys, the transcript API token, the history field key) as
// generic items addressed by service and account. Implementations are
// synchronous and block on inter-process calls for at most a few seconds
// (then they answer "notResponding"): call them off the GUI thread.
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
    // Asks the desktop to unlock a locked keyring with its prompt, waiting for
    // the user's answer. The prompt is shown at most once per process: later
    // calls answer false without asking. True when the keyring is unlocked
    // now. A store without locks has nothing to unlock.
    virtual std::expected<bool, KeychainError> unlockOnce() { return true; }
};

} // namespace wf
