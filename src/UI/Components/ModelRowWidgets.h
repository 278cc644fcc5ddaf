#pragma once

#include "UI/Components/ModelRows.h"

#include <QFrame>
#include <QWidget>

class QLabel;

namespace wf {

// One line of a model list: the name with its badges on the left, the key
// figures (formatted by the caller) on the right.
class ModelKennzahlenRow : public QWidget {
    Q_OBJECT

public:
    ModelKennzahlenRow(const QString& displayName, bool isActive,
                       ModelKennzahlen::InstalledStatus installedStatus,
                       const std::optional<QString>& metricsText, QWidget* parent = nullptr);

    QStringList badgeLabels() const;
    QLabel* metricsLabel() const { return metrics_; }

private:
    QLabel* metrics_;
};

// Percentage, bytes and rate of a running download in columns of fixed width.
class DownloadProgressColumns : public QWidget {
    Q_OBJECT

public:
    explicit DownloadProgressColumns(QWidget* parent = nullptr);

    void setProgress(double fraction, std::int64_t bytesDone, std::int64_t bytesTotal, double bytesPerSecond);

    QLabel* percentLabel() const { return percent_; }
    QLabel* bytesLabel() const { return bytes_; }
    QLabel* rateLabel() const { return rate_; }

private:
    QLabel* percent_;
    QLabel* bytes_;
    QLabel* rate_;
};

// One radio-style choice of a speech engine or smoothing backend. It decides
// nothing: its state comes from the page, a click only reports `selected`.
class BackendChoiceRow : public QFrame {
    Q_OBJECT

public:
    struct State {
        bool isSelected = false;
        bool isModelMissing = false;
        bool isLoadedInactiveCandidate = false;
        bool enabled = true;
    };

    // `trailing` (may be null) is reparented to the row's right end.
    BackendChoiceRow(const QString& title, const QList<BadgeSpec>& badges, const QString& detail,
                     const std::optional<QString>& secondary, State state, QWidget* trailing = nullptr,
                     QWidget* parent = nullptr);

    const BackendChoiceLook& look() const { return look_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* radio() const { return radio_; }
    QWidget* choiceArea() const { return choice_; }
    // The column's lines under the title row.
    int lineCount() const;

Q_SIGNALS:
    void selected();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    State state_;
    BackendChoiceLook look_;
    QWidget* choice_;
    QLabel* radio_;
    QLabel* title_;
    int lines_ = 1;
};

} // namespace wf
