#pragma once

#include "UI/Components/Palette.h"
#include "UI/Components/SharedControls.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace wf {

// Small pieces the settings sections share.
namespace SettingsWidgets {
// A text under a control: smaller, wrapping over as many lines as it needs,
// in the given colour (secondary by default), shown as plain text.
QLabel* footnote(const QString& text, QWidget* parent, const PaletteColor& color = ControlColors::secondary);
void setColor(QLabel* label, const PaletteColor& color);
// A bold headline.
QLabel* headline(const QString& text, QWidget* parent);
// An on/off switch with its label.
QCheckBox* toggle(const QString& text, QWidget* parent);
// A borderless symbol button named by its tooltip.
QToolButton* symbolButton(const QString& symbol, const QString& tooltip, QWidget* parent);
} // namespace SettingsWidgets

// A choice among two to four fixed options: a row of exclusive buttons. The
// picker is named `label` for screen readers; each button by its title.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    SegmentedPicker(const QString& label, std::vector<std::pair<QString, int>> options,
                    QWidget* parent = nullptr);

    int value() const { return value_; }
    // Shows `value` without reporting it.
    void setValue(int value);
    QList<QPushButton*> buttons() const { return buttons_; }

Q_SIGNALS:
    // The user picked another option.
    void picked(int value);

private:
    std::vector<std::pair<QString, int>> options_;
    QList<QPushButton*> buttons_;
    int value_ = -1;
};

// A selectable option row: a selection mark, the title with an optional
// badge, and a wrapping subtitle. The whole row takes clicks and the
// keyboard (space); a disabled row draws its title in the secondary colour.
class OptionRow : public QAbstractButton {
    Q_OBJECT

public:
    explicit OptionRow(QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& badge, const PaletteColor& badgeColor,
                  const QString& subtitle);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* badgeLabel() const { return badge_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshColors();

    bool selected_ = false;
    QLabel* mark_;
    QLabel* title_;
    QLabel* badge_;
    QLabel* subtitle_;
};

// A borderless "info.circle" button that shows its text in a popup next to
// it; a second click closes it.
class InfoButton : public QWidget {
    Q_OBJECT

public:
    InfoButton(const QString& text, QWidget* parent = nullptr);

    QToolButton* button() const { return button_; }
    QWidget* popup() const { return popup_; }
    void showPopup();
    void hidePopup();

Q_SIGNALS:
    void opened();

private:
    QToolButton* button_;
    QWidget* popup_ = nullptr;
    QString text_;
};

} // namespace wf
