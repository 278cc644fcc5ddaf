#pragma once

#include <QFrame>

class QLabel;

namespace wf {

// A statistic: symbol and title, a large value, and a subtitle of at most two
// lines (cut at the tail, the whole text as tool tip). The value and the
// subtitle wrap between words; the card is never narrower than its title
// row, the widest word (or number) of the value, or a word of the subtitle
// up to the card's usual width, so no number is cut: a narrow page puts
// fewer cards side by side.
class StatCard : public QFrame {
    Q_OBJECT

public:
    StatCard(const QString& icon, const QString& title, const QString& value, const QString& subtitle,
             QWidget* parent = nullptr);

    void setValue(const QString& value);
    void setSubtitle(const QString& subtitle);
    QSize minimumSizeHint() const override;
    QLabel* titleLabel() const { return title_; }
    QLabel* valueLabel() const { return value_; }
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Each wrapped label at least as wide as its widest word.
    void fitWords();

    QLabel* title_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* subtitle_ = nullptr;
};

} // namespace wf
