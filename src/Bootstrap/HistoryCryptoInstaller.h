#pragma once

#include "History/HistoryCrypto.h"

#include <expected>

namespace wf {

class HistoryKeyVault;

namespace AppBootstrap {

// Installs the history field cipher with the key from the secret store
// (service "de.talvik.wortfunk.history", account "field-key"); when the key
// cannot be had, the per-run key stays, two lines are logged and the returned
// error carries the notice for the user. Start-up thread, before the history
// store opens.
std::expected<void, HistoryCryptoError> installHistoryCrypto(HistoryKeyVault& vault);

} // namespace AppBootstrap
} // namespace wf
