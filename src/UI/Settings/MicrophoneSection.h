#pragma once

#include "UI/Settings/MicrophoneSectionModel.h"

#include <QWidget>
#include <vector>

class QComboBox;
class QLabel;
class QVariantAnimation;

namespace wf {

// The level bar: a rounded track with a coloured fill whose width follows
// the level with a short ease-out.
class MicrophoneSectionLevelBar : public QWidget {
    Q_OBJECT

public:
    explicit MicrophoneSectionLevelBar(QWidget* parent = nullptr);

    void setLook(const MicrophoneSectionTexts::LevelLook& look);
    const MicrophoneSectionTexts::LevelLook& look() const { return look_; }
    // The fill's share of the width as drawn right now.
    double shownFraction() const { return shown_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The fill's right end in pixels as drawn now.
    double fillWidth() const;
    // Repaints only the strip between two right ends of the fill.
    void updateBetween(double from, double to);

    MicrophoneSectionTexts::LevelLook look_;
    double shown_ = 0;
    QVariantAnimation* animation_;
};

// The body of the "Mikrofon" section: the input device for new dictations
// (stored as its source name, none for the system default) and a live level
// meter on it while the section is shown. The device list is read each time
// the section appears; a device change while shown restarts the meter. Lays
// out and binds its model, which outlives it.
class MicrophoneSection : public QWidget {
    Q_OBJECT

public:
    explicit MicrophoneSection(MicrophoneSectionModel& model, QWidget* parent = nullptr);
    ~MicrophoneSection() override;

    QComboBox* picker() const { return picker_; }
    QLabel* levelNumber() const { return number_; }
    MicrophoneSectionLevelBar* levelBar() const { return bar_; }
    QLabel* missingNotice() const { return notice_; }
    MicrophoneSectionMeter& meter() { return model_.meter(); }
    const std::vector<AudioInputDevice>& devices() const { return model_.devices(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshDevices();
    void refreshSelection();
    void refreshLevel();

    MicrophoneSectionModel& model_;
    QComboBox* picker_;
    QLabel* number_;
    MicrophoneSectionLevelBar* bar_;
    QLabel* notice_;
};

} // namespace wf
