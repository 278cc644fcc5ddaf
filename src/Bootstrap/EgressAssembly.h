#pragma once

#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressAPISupervisor.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressHistoryProvider.h"
#include "EgressAPI/EgressTokenStore.h"
#include "History/HistoryExport.h"

#include <memory>

namespace wf {

class AppSettings;
class EngineFeedback;
class HistoryStore;
class KeychainStore;
class KeyringNotices;
class LiveStreamingSupervisor;
class TrayModel;

// The transcript API in the composition root: the bearer-token store, the
// event hub the history publishes into, the server with its history export
// (boot phase "installCrypto"), the supervisor that follows the settings and
// the live partials (settings wiring), and the tray's API line. Builds and
// owns these objects for the life of the process; the history store, the
// settings, the banner model and the tray model outlive it. Main thread.
class EgressAssembly {
public:
    struct Input {
        std::shared_ptr<KeychainStore> keychain;
        HistoryStore& history;
        AppSettings& settings;
        std::shared_ptr<EngineFeedback> engineFeedback; // the supervisor's banners
        TrayModel& trayModel;                           // the API line
        KeyringNotices* keyringNotices = nullptr;       // why the API waits for the keyring
    };

    explicit EgressAssembly(Input input);
    // Supervisor first, then the server (it ends every stream), then the hub.
    ~EgressAssembly();

    // Phase "installCrypto": token store, hub, server with the history export,
    // supervisor, the tray's API line.
    void build();
    // Settings wiring: the supervisor follows the settings group (and starts
    // the server when it is enabled); live partials reach the server's bus.
    void attach(LiveStreamingSupervisor& live);

    // The history export the API asks for, in the history's own terms.
    static HistorySeqExportRequest historyRequest(const EgressHistoryRequest& request);

    const std::shared_ptr<EgressTokenStore>& tokenStore() const { return tokenStore_; }
    const std::shared_ptr<EgressEventHub>& hub() const { return hub_; }
    EgressAPIServer& server() const { return *server_; }
    EgressAPISupervisor& supervisor() const { return *supervisor_; }

private:
    void wireMenuLine();

    Input in_;
    std::shared_ptr<EgressTokenStore> tokenStore_;
    std::shared_ptr<EgressEventHub> hub_;
    std::unique_ptr<EgressAPIServer> server_;
    std::unique_ptr<EgressAPISupervisor> supervisor_;
};

} // namespace wf
