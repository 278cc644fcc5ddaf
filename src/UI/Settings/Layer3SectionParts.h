#pragma once

#include "UI/Components/Palette.h"
#include "UI/Settings/Layer3SectionTexts.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace wf {

// The small widgets the Layer-3 section's blocks share. GUI thread.
namespace Layer3Widgets {

// A flat button showing a tinted symbol, named "action:<symbol>".
QToolButton* symbolButton(const QString& symbol, const QString& help, const PaletteColor& color,
                          QWidget* parent);
QLabel* semibold(const QString& text, QWidget* parent);
// Title line with a switch at its end, the description below, added to
// `column` after a small gap.
QCheckBox* switchBlock(QVBoxLayout* column, const QString& title, const QString& description,
                       QWidget* parent);
// Sets a button's check state without it reporting a click.
void checkSilently(QAbstractButton* button, bool on);

// A row of checkable buttons standing for a segmented choice. Exclusive by
// hand (no button group), so that Tab reaches every segment.
class SegmentedChoice : public QWidget {
public:
    SegmentedChoice(const QStringList& labels, QWidget* parent);

    void setCurrent(int id);
    const QList<QPushButton*>& buttons() const { return buttons_; }

    std::function<void(int)> onPick;

private:
    QList<QPushButton*> buttons_;
};

} // namespace Layer3Widgets

// The section's one help popup and one confirmation dialog: a second help
// button closes the open popup (its own button only closes it); no second
// dialog opens over the first.
class Layer3Overlays {
public:
    explicit Layer3Overlays(QWidget* owner)
        : owner_(owner) {}
    ~Layer3Overlays();
    Layer3Overlays(const Layer3Overlays&) = delete;
    Layer3Overlays& operator=(const Layer3Overlays&) = delete;

    void showHelp(QToolButton* anchor, const Layer3SectionTexts::HelpPopup& help);
    void confirm(const QString& title, const QString& message, const QString& confirmText,
                 QMessageBox::ButtonRole role, const std::function<void()>& onConfirm);

    QWidget* popup() const;
    QMessageBox* dialog() const { return dialog_; }

private:
    QWidget* owner_;
    QPointer<QFrame> popup_;
    QPointer<QMessageBox> dialog_;
};

} // namespace wf
