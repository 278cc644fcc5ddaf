#pragma once

#include "UI/Components/HotkeyCapsModel.h"

#include <QWidget>

class QVariantAnimation;

namespace wf {

// The lit share of a cap (0 dark, 1 green), eased out over 0.12 s on a change.
class CapHighlight : public QObject {
    Q_OBJECT

public:
    CapHighlight(QWidget* owner, bool on);

    bool isOn() const { return on_; }
    double progress() const { return progress_; }
    void set(bool on);

private:
    QWidget* owner_;
    QVariantAnimation* animation_;
    bool on_ = false;
    double progress_ = 0;
};

// One cap of the chord row: a symbol, with the side hint ("L"/"R") in its
// top trailing corner.
class HotkeyCap : public QWidget {
    Q_OBJECT

public:
    explicit HotkeyCap(const HotkeyCapItem& item, QWidget* parent = nullptr);

    const QString& label() const { return item_.label; }
    const std::optional<QString>& sideHint() const { return item_.sideHint; }
    bool isHighlighted() const { return highlight_->isOn(); }
    void setHighlighted(bool highlighted);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HotkeyCapItem item_;
    CapHighlight* highlight_;
};

// A chord as a row of caps; the caps of held keys light up.
class HotkeyCapsRow : public QWidget {
    Q_OBJECT

public:
    explicit HotkeyCapsRow(QWidget* parent = nullptr);

    // Shows `items`: the caps already shown only relight (eased), any other
    // label or side hint builds the row anew.
    void setCaps(const std::vector<HotkeyCapItem>& items);
    const QList<HotkeyCap*>& caps() const { return caps_; }

private:
    bool shows(const std::vector<HotkeyCapItem>& items) const;

    QList<HotkeyCap*> caps_;
};

// A larger stand-alone cap with an optional caption below it.
class KeyCapView : public QWidget {
    Q_OBJECT

public:
    explicit KeyCapView(const QString& label, const std::optional<QString>& subtitle = std::nullopt,
                        bool isPressed = false, QWidget* parent = nullptr);

    bool isPressed() const { return highlight_->isOn(); }
    void setPressed(bool pressed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize capSize() const;

    QString label_;
    std::optional<QString> subtitle_;
    CapHighlight* highlight_;
};

} // namespace wf
