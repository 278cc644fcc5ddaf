#pragma once

#include <QFrame>

class QLabel;

namespace wf {

// A statistic: symbol and title, a large value, and a subtitle of at most two
// lines (cut at the tail, the whole text as tool tip).
class StatCard : public QFrame {
    Q_OBJECT

public:
    StatCard(const QString& icon, const QString& title, const QString& value, const QString& subtitle,
             QWidget* parent = nullptr);

    void setValue(const QString& value);
    QLabel* titleLabel() const { return title_; }
    QLabel* valueLabel() const { return value_; }
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* value_;
    QLabel* subtitle_;
};

} // namespace wf
