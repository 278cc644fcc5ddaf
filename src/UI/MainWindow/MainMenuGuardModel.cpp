/*
 * Counts menu repairs, logs them with the self test's results, and passes system wake-ups on as a
 * signal. Only a recorded repair raises the count; a self-test record just reads it.
 */
#include "UI/MainWindow/MainMenuGuardModel.h"

#include "Logging/AppLog.h"
#include "Platform/SystemWakeSource.h"

#include <QPointer>

namespace wf {

MainMenuGuardModel::MainMenuGuardModel(SystemWakeSource* wake, QObject* parent)
    : QObject(parent)
    , wake_(wake) {}

MainMenuGuardModel::~MainMenuGuardModel() = default;

// The held registration also marks that following has begun, so a second call does not register
// another observer.
void MainMenuGuardModel::followWakeUps() {
    if (wake_ == nullptr || wakeRegistration_) {
        return;
    }
    QPointer<MainMenuGuardModel> self(this);
    wakeRegistration_ = wake_->observe([self] {
        if (self) {
            Q_EMIT self->woke();
        }
    });
}

void MainMenuGuardModel::recordRestore() {
    ++reinstallCount_;
    AppLog::emit(AppLog::Category::lifecycle, AppLog::Level::warning,
                 QStringLiteral("Hauptmenü nach fremder Ersetzung wiederhergestellt"),
                 QStringLiteral("main-menu-restore"),
                 {{QStringLiteral("count"), QString::number(reinstallCount_)}});
}

// For path "kvo", success and a count of 1 the line is "[SELFTEST] MainMenuGuard-Selbsttest[kvo]:
// ok=true count=1" with a newline; the log gets it without the prefix.
QByteArray MainMenuGuardModel::recordSelfTest(const QString& path, bool ok) {
    const QString text = QStringLiteral("MainMenuGuard-Selbsttest[%1]: ok=%2 count=%3")
                             .arg(path, ok ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(reinstallCount_);
    AppLog::emit(AppLog::Category::lifecycle, ok ? AppLog::Level::notice : AppLog::Level::fault, text,
                 QStringLiteral("main-menu-guard-selftest"));
    return QByteArrayLiteral("[SELFTEST] ") + text.toUtf8() + '\n';
}

} // namespace wf
