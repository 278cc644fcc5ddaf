#pragma once

#include "UI/Components/StatCard.h"
#include "UI/Dashboard/DashboardTexts.h"

#include <QDateTime>
#include <QFrame>
#include <QTimer>
#include <functional>

class QLabel;
class QPushButton;

namespace wf {

class KeyCapView;

// The four running totals side by side, each card under the subtitle "Seit
// App-Start". The uptime advances once a minute while the row is shown; the
// owner calls `refresh` when the totals change.
class StatsRowView : public QWidget {
    Q_OBJECT

public:
    struct Totals {
        QDateTime startedAt;
        std::int64_t dictations = 0;
        std::int64_t words = 0;
        double audioSeconds = 0;
    };
    using Source = std::function<Totals()>;
    using Clock = std::function<QDateTime()>;

    explicit StatsRowView(Source source, Clock now = &QDateTime::currentDateTimeUtc,
                          QWidget* parent = nullptr);

    void refresh();
    QList<StatCard*> cards() const { return cards_; }
    bool isTicking() const { return tick_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Source source_;
    Clock now_;
    QList<StatCard*> cards_;
    QTimer tick_;
};

// The hotkey at the top of the start page: its one-line hint, the way to the
// hotkey settings, and the chord as a key cap that lights while held.
class HeroCard : public QFrame {
    Q_OBJECT

public:
    explicit HeroCard(const HotkeyDescription& hotkey, bool isPressed = false, QWidget* parent = nullptr);

    void setPressed(bool pressed);
    KeyCapView* keyCap() const { return keyCap_; }
    QPushButton* changeButton() const { return change_; }

Q_SIGNALS:
    void openHotkeySettings();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KeyCapView* keyCap_;
    QPushButton* change_;
};

// What stays on the device, shown until the first dictation exists.
class PrivacyOnboardingCard : public QFrame {
    Q_OBJECT

public:
    // `backend`: the speech engine in use, which the first line names.
    explicit PrivacyOnboardingCard(const STTBackendConfig& backend = {}, QWidget* parent = nullptr);

    static QStringList lines(const STTBackendConfig& backend = {});
    // The first line, naming the engine of `backend`.
    static QString speechLine(const STTBackendConfig& backend);
    void setSpeechBackend(const STTBackendConfig& backend);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* speech_ = nullptr;
};

} // namespace wf
