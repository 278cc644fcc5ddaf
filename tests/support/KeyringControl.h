#pragma once

// Locks and unlocks the login keyring of the gnome-keyring daemon on the
// session bus (scripts/with-keyring), as a screen lock and the user's
// password would: the lock through the Secret Service, the unlock with the
// daemon's own master-password call, which needs no prompt.
#include <string>

namespace wf::test {

// Both return an empty string on success, else what went wrong.
std::string lockLoginKeyring();
std::string unlockLoginKeyring(const std::string& password = "wortfunk-test");

} // namespace wf::test
