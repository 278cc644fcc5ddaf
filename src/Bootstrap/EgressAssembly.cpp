/*
 * Builds the transcript API's objects and connects them to the history, the settings, the live
 * dictation and the tray. build() makes the token store and the hub first, because the server
 * needs both, and then the supervisor, which works on the server. attach() uses the server and the
 * supervisor, so it has to come after build(). Export requests are carried over to the main thread
 * and answered through a completion. The callbacks handed to other objects hold weak or guarded
 * pointers, so they don't keep their targets alive.
 */
#include "Bootstrap/EgressAssembly.h"

#include "Bootstrap/KeyringNotices.h"
#include "Crypto/KeychainStore.h"
#include "Dictation/LiveStreamingSupervisor.h"
#include "EgressAPI/EgressPartialBus.h"
#include "Foundation/MainThread.h"
#include "History/HistoryStore.h"
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Menu/TrayModel.h"
#include "UI/Menu/TrayStatusLines.h"

#include <QPointer>

namespace wf {

namespace {

HistoryExportFormat historyFormat(EgressHistoryFormat format) {
    switch (format) {
    case EgressHistoryFormat::json:
        return HistoryExportFormat::json;
    case EgressHistoryFormat::csv:
        return HistoryExportFormat::csv;
    case EgressHistoryFormat::markdown:
        return HistoryExportFormat::markdown;
    case EgressHistoryFormat::txt:
        return HistoryExportFormat::txt;
    }
    // Reached only by a value outside the enumeration, which is then exported as JSON.
    return HistoryExportFormat::json;
}

// The supervisor's notices in the app-wide banner model.
std::function<void(const EgressBanner&)> showIn(const std::shared_ptr<EngineFeedback>& engineFeedback) {
    // The weak pointer keeps the supervisor's handler from extending the banner model's life; a
    // notice that comes after the model is gone is dropped.
    return [feedback = std::weak_ptr<EngineFeedback>(engineFeedback)](const EgressBanner& banner) {
        const auto held = feedback.lock();
        if (!held) {
            return;
        }
        std::optional<EngineBanner::Action> action;
        // The banner gets a button only when there is a label; an action without a label is
        // ignored.
        if (banner.actionLabel) {
            action = EngineBanner::Action{*banner.actionLabel, banner.action};
        }
        held->show(banner.message,
                   banner.kind == EgressBanner::Kind::error ? EngineBanner::Kind::error
                                                            : EngineBanner::Kind::info,
                   std::nullopt, std::chrono::duration_cast<std::chrono::milliseconds>(banner.duration),
                   false, std::move(action));
    };
}

} // namespace

EgressAssembly::EgressAssembly(Input input)
    : in_(std::move(input)) {}

EgressAssembly::~EgressAssembly() {
    // The supervisor works on the server by reference, so it must not outlive it.
    supervisor_.reset();
    server_.reset();
    // The history outlives the API: it stops publishing, so the hub goes now.
    in_.history.setEgressEventHub(nullptr);
    // A hub exists only after build(), and so does the tray callback; without it the tray model's
    // provider was not set here and stays untouched.
    if (hub_) {
        in_.trayModel.egressStatusProvider = nullptr;
    }
    hub_.reset();
}

HistorySeqExportRequest EgressAssembly::historyRequest(const EgressHistoryRequest& request) {
    HistorySeqExportRequest out;
    if (const auto* since = std::get_if<EgressHistoryRequest::SinceSeq>(&request.range)) {
        out.range = HistorySeqExportRequest::SinceSeq{since->seq};
    } else {
        // Any range that is not SinceSeq is read as a date range; std::get would throw for another
        // alternative.
        const auto& dates = std::get<EgressHistoryRequest::DateRange>(request.range);
        out.range = HistorySeqExportRequest::DateRange{dates.from, dates.to};
    }
    // Without a limit the history's own default in `out` stays in force.
    if (request.limit) {
        out.limit = *request.limit;
    }
    out.format = historyFormat(request.format);
    // Only an explicit request for full texts gets them; any other value ends up redacted.
    out.privacy = request.privacy == EgressHistoryPrivacy::full ? HistoryExportPrivacy::full
                                                                : HistoryExportPrivacy::redacted;
    return out;
}

void EgressAssembly::build() {
    tokenStore_ = std::make_shared<EgressTokenStore>(in_.keychain);
    hub_ = std::make_shared<EgressEventHub>();
    // The history shares ownership of the hub from here on, which is why the destructor takes it
    // back explicitly.
    in_.history.setEgressEventHub(hub_);
    server_ = std::make_unique<EgressAPIServer>(hub_, tokenStore_);

    // The export runs on the GUI thread, always after the provider returned;
    // the store is gone only while the process ends.
    QPointer<HistoryStore> history(&in_.history);
    server_->setHistoryProvider([history](const EgressHistoryRequest& request, EgressHistoryCompletion done) {
        // The request is converted on the calling thread and the copy travels with the posted
        // task, so nothing refers to the caller's object later. The store itself is touched only
        // inside the task.
        MainThread::post([history, exportRequest = historyRequest(request), done = std::move(done)] {
            // The caller still gets an answer when the store is gone: an error through the
            // completion.
            if (!history) {
                done(std::unexpected(LogError{QStringLiteral("HistoryUnavailable"),
                                              QStringLiteral("the history store is closed")}));
                return;
            }
            if (history->isLoaded()) {
                done(history->exportForEgress(exportRequest));
                return;
            }
            // Asked while the records are still being read: answered from the
            // whole history once they are in, never from a part of it.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(history, &HistoryStore::loadedChanged, history,
                                     [history, once, exportRequest, done] {
                                         // One shot: a later loadedChanged must not complete the
                                         // same request twice. The connection sits in a shared
                                         // holder because the lambda is created before connect()
                                         // returns the handle it has to disconnect.
                                         QObject::disconnect(*once);
                                         done(history->exportForEgress(exportRequest));
                                     });
        });
    });

    supervisor_ = std::make_unique<EgressAPISupervisor>(*server_, tokenStore_, showIn(in_.engineFeedback));
    if (in_.keyringNotices != nullptr) {
        QPointer<KeyringNotices> notices(in_.keyringNotices);
        // The supervisor's keyring notice goes under the API token topic; an empty notice is
        // passed on as nullopt, so the topic follows the supervisor both ways.
        supervisor_->setKeyringNoticeHandler([notices](const std::optional<EgressKeyringNotice>& notice) {
            if (notices) {
                notices->set(KeyringNotices::Topic::apiToken,
                             notice ? std::optional(KeyringNotices::Notice{notice->headline, notice->text})
                                    : std::nullopt);
            }
        });
    }
    wireMenuLine();
}

void EgressAssembly::attach(LiveStreamingSupervisor& live) {
    supervisor_->attach(std::make_shared<AppSettingsEgressAccess>(in_.settings));
    // Assigning the slot replaces an earlier receiver of the partials. The bus is held weakly, so
    // partials that arrive after it is gone are dropped.
    live.onEgressPartial =
        [bus = std::weak_ptr<EgressPartialBus>(server_->partialBus())](const StreamingPartial& partial) {
            if (const auto held = bus.lock()) {
                held->publish(EgressPartialEvent(partial.text, partial.isFinal, partial.audioEndMs));
            }
        };
}

void EgressAssembly::wireMenuLine() {
    QPointer<AppSettings> settings(&in_.settings);
    QPointer<TrayModel> model(&in_.trayModel);
    std::weak_ptr<EgressEventHub> hub = hub_;
    // The setting handles are made once and read at each call, so the line shows the values of
    // that moment. They work on the settings object, hence the check of `settings` before either
    // is read.
    in_.trayModel.egressStatusProvider = [settings,
                                          enabled = Setting<bool>(in_.settings, u"egressApi.enabled"),
                                          port = Setting<std::uint16_t>(in_.settings, u"egressApi.port"),
                                          model, hub]() -> std::optional<QString> {
        const auto held = hub.lock();
        if (!settings || !held) {
            return std::nullopt;
        }
        const bool on = enabled.get();
        // Asking for the line also updates the model: its health flag follows the enabled setting.
        // Calling the provider is therefore not a pure read.
        if (model) {
            model->setEgressHealthy(on);
        }
        return TrayStatusLines::egress(on, port.get(), held->activeClientCount());
    };
    // An open panel follows the client count.
    QObject::connect(hub_.get(), &EgressEventHub::activeClientCountChanged, hub_.get(), [model](int) {
        if (model && model->egressStatusProvider) {
            model->setEgressStatus(model->egressStatusProvider());
        }
    });
}

} // namespace wf
