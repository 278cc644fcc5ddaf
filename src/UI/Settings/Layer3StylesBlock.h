#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace wf {

class Layer3Overlays;
class Layer3SectionModel;

namespace Layer3Widgets {
class SegmentedChoice;
}

// The Layer-3 section's style cards (tone, domain, emoji) under the
// Fixmodus notice; a card whose category the active backend drops shows a
// lock that opens the expert mode. GUI thread.
class Layer3StylesBlock {
public:
    Layer3StylesBlock(Layer3SectionModel& model, Layer3Overlays& overlays, QWidget* section,
                      QVBoxLayout* column, const std::function<void()>& openExpertMode);

    void refresh();

    QWidget* fixmodusBanner() const { return fixmodus_; }
    // Tone, domain, emoji; null past them.
    QWidget* card(int index) const;

private:
    struct Card {
        QWidget* frame = nullptr;
        QLabel* title = nullptr;
        QLabel* state = nullptr;
        QCheckBox* toggle = nullptr;
        QToolButton* lock = nullptr;
        Layer3Widgets::SegmentedChoice* presets = nullptr;
        QLabel* note = nullptr;
        QGraphicsOpacityEffect* opacity = nullptr;
    };

    Layer3SectionModel& model_;
    QWidget* section_;
    QWidget* fixmodus_ = nullptr;
    QLabel* fixmodusText_ = nullptr;
    QToolButton* why_ = nullptr;
    std::vector<Card> cards_;
};

// The Layer-3 section's expert mode: a disclosure, the switch (asked for
// first) and one picker of prompt styles per local backend. GUI thread.
class Layer3ExpertBlock {
public:
    Layer3ExpertBlock(Layer3SectionModel& model, Layer3Overlays& overlays, QWidget* section,
                      QVBoxLayout* column);

    void refresh();
    // Opens the section, growing it into place; running while it opens.
    void open();

    QToolButton* disclosureButton() const { return disclosure_; }
    QWidget* content() const { return content_; }
    QCheckBox* expertSwitch() const { return switch_; }
    QWidget* pickers() const { return pickers_; }
    bool expanded() const { return expanded_; }
    QPropertyAnimation* animation() const { return animation_; }

private:
    Layer3SectionModel& model_;
    Layer3Overlays& overlays_;
    QWidget* section_;
    bool expanded_ = false;
    QToolButton* disclosure_ = nullptr;
    QWidget* content_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QWidget* pickers_ = nullptr;
    std::vector<Layer3Widgets::SegmentedChoice*> pickerRows_;
    QPointer<QPropertyAnimation> animation_;
};

} // namespace wf
