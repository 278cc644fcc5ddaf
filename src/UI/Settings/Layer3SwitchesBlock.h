#pragma once

class QCheckBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace wf {

class Layer3Overlays;
class Layer3SectionModel;

// The Layer-3 section's switches: memory priority with its footer and
// warning, the shadow run with the remote cost banner, the adaptive run with
// its hint, and the voice-commands card. GUI thread.
class Layer3SwitchesBlock {
public:
    Layer3SwitchesBlock(Layer3SectionModel& model, Layer3Overlays& overlays, QWidget* section,
                        QVBoxLayout* column);

    void refresh();

    QCheckBox* memorySwitch() const { return memory_; }
    QLabel* memoryFooter() const { return memoryFooter_; }
    QWidget* memoryWarning() const { return memoryWarning_; }
    QCheckBox* shadowSwitch() const { return shadow_; }
    QWidget* costBanner() const { return costBanner_; }
    QCheckBox* adaptiveSwitch() const { return adaptive_; }
    QWidget* adaptiveHint() const { return adaptiveHint_; }
    QCheckBox* voiceCommandsSwitch() const { return voice_; }

private:
    Layer3SectionModel& model_;
    Layer3Overlays& overlays_;
    QWidget* memoryBox_ = nullptr;
    QCheckBox* memory_ = nullptr;
    QLabel* memoryFooter_ = nullptr;
    QWidget* memoryWarning_ = nullptr;
    QLabel* memoryWarningText_ = nullptr;
    QCheckBox* shadow_ = nullptr;
    QWidget* costBanner_ = nullptr;
    QCheckBox* adaptive_ = nullptr;
    QWidget* adaptiveHint_ = nullptr;
    QLabel* adaptiveHintText_ = nullptr;
    QCheckBox* voice_ = nullptr;
};

} // namespace wf
