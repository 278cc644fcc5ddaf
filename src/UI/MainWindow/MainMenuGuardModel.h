#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

namespace wf {

class SystemWakeSource;

// What the main menu's guard counts, records and follows besides the menu
// itself: the number of repairs, their records in the log (and the self
// test's), and the machine's wake-ups. GUI thread.
class MainMenuGuardModel final : public QObject {
    Q_OBJECT

public:
    // `wake` may be null: no wake-ups are followed. It must outlive the model.
    explicit MainMenuGuardModel(SystemWakeSource* wake = nullptr, QObject* parent = nullptr);
    ~MainMenuGuardModel() override;

    std::int64_t reinstallCount() const { return reinstallCount_; }

    // Starts following the wake-ups (once): each one emits `woke`.
    void followWakeUps();
    // Counts a repair of the menu and records it.
    void recordRestore();
    // Records a self-test path's outcome; returns the line for standard
    // error ("[SELFTEST] …").
    QByteArray recordSelfTest(const QString& path, bool ok);

Q_SIGNALS:
    void woke();

private:
    SystemWakeSource* wake_;
    std::unique_ptr<QObject> wakeRegistration_;
    std::int64_t reinstallCount_ = 0;
};

} // namespace wf
