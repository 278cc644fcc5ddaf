#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QShortcut;

namespace wf {

class HotkeyCapsRow;
class HotkeyRecorder;
class HotkeySectionModel;
class SegmentedPicker;

// The "Hotkey" section: the chord as key caps, the mode picker and the chord
// recorder ("Neu zuweisen"; while recording "Verwerfen" on Escape and
// "Speichern" on Return). Hiding the section (another page, the window
// closed) ends a recording like "Verwerfen". Lays out and binds its model,
// which outlives it. GUI thread only.
class HotkeySectionView : public QWidget {
    Q_OBJECT

public:
    explicit HotkeySectionView(HotkeySectionModel& model, QWidget* parent = nullptr);
    ~HotkeySectionView() override;

    HotkeyRecorder& recorder() const;
    QLabel* hint() const { return hint_; }
    QPushButton* reassignButton() const { return reassign_; }
    QPushButton* discardButton() const { return discard_; }
    QPushButton* saveButton() const { return save_; }
    SegmentedPicker* modePicker() const { return mode_; }
    QLabel* emptyChordNotice() const { return emptyChord_; }
    HotkeyCapsRow* chordCaps() const { return caps_; }
    HotkeyCapsRow* previousCaps() const { return previousCaps_; }
    HotkeyCapsRow* newCaps() const { return newCaps_; }
    QLabel* newEmptyHint() const { return newEmpty_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    HotkeySectionModel& model_;
    QLabel* hint_;
    QPushButton* reassign_;
    SegmentedPicker* mode_;
    QWidget* showing_;
    HotkeyCapsRow* caps_;
    QLabel* emptyChord_;
    QWidget* recording_;
    HotkeyCapsRow* previousCaps_;
    QLabel* previousEmpty_;
    HotkeyCapsRow* newCaps_;
    QLabel* newEmpty_;
    QWidget* buttons_;
    QPushButton* discard_;
    QPushButton* save_;
    QShortcut* escape_;
    QShortcut* returnKey_;
    QShortcut* enterKey_;
};

} // namespace wf
