/*
 * Creates the switch widgets once in the constructor and later fills them from the section model
 * in refresh(). Clicks go straight to the model's setters, apart from the shadow reactivation,
 * which is handed to the overlays as the action of a confirmation. No click handler calls
 * refresh(), so the owner has to call it after a model change, and once after construction,
 * because the constructor sets no check or enabled states and leaves the footer, warning and hint
 * texts empty.
 */
#include "UI/Settings/Layer3SwitchesBlock.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/Layer3SectionModel.h"
#include "UI/Settings/Layer3SectionParts.h"
#include "UI/Settings/SpeechEngineBannersParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace Texts = Layer3SectionTexts;
namespace Parts = SpeechEngineBannersParts;
using Layer3Widgets::checkSilently;

// The handlers capture this block but are connected with section as their context, so Qt drops
// them when section is destroyed, not when the block is. The block therefore has to exist for as
// long as the section's widgets can still be clicked.
Layer3SwitchesBlock::Layer3SwitchesBlock(Layer3SectionModel& model, Layer3Overlays& overlays,
                                         QWidget* section, QVBoxLayout* column)
    : model_(model)
    , overlays_(overlays) {
    // One container holds the memory switch, its footer and its warning, so that refresh() can
    // remove all three from the page with a single setVisible().
    memoryBox_ = new QWidget(section);
    auto* memoryColumn = new QVBoxLayout(memoryBox_);
    memoryColumn->setContentsMargins(0, 0, 0, 0);
    memoryColumn->setSpacing(4);
    memory_ = new QCheckBox(Texts::memoryPriorityTitle(), memoryBox_);
    // The reversed direction draws the indicator to the right of the text.
    memory_->setLayoutDirection(Qt::RightToLeft);
    memoryColumn->addWidget(memory_);
    memoryFooter_ = Parts::footnoteLabel(QString(), ControlColors::secondary, memoryBox_);
    memoryColumn->addWidget(memoryFooter_);
    memoryWarning_ = new QWidget(memoryBox_);
    auto* warningColumn = new QVBoxLayout(memoryWarning_);
    warningColumn->setContentsMargins(0, 0, 0, 0);
    memoryWarningText_ = Parts::footnoteLabel(QString(), ControlColors::primary, memoryWarning_);
    warningColumn->addWidget(memoryWarningText_);
    memoryColumn->addWidget(memoryWarning_);
    column->addWidget(memoryBox_);
    QObject::connect(memory_, &QCheckBox::clicked, section,
                     [this](bool on) { model_.setMemoryPriority(on); });

    shadow_ = Layer3Widgets::switchBlock(column, Texts::shadowTitle(), Texts::shadowDescription(), section);
    QObject::connect(shadow_, &QCheckBox::clicked, section, [this](bool on) { model_.setShadow(on); });
    auto* costText = Parts::captionLabel(Texts::remoteCostText(), nullptr);
    QPushButton* reactivate = Parts::smallButton(Texts::remoteCostButton());
    reactivate->setFlat(true);
    // The handler itself leaves the model alone; the call to reactivateShadow() is passed along as
    // the callback of a confirmation with a destructive button role.
    QObject::connect(reactivate, &QPushButton::clicked, section, [this] {
        overlays_.confirm(Texts::reactivationTitle(), Texts::reactivationMessage(),
                          Texts::reactivationConfirm(), QMessageBox::DestructiveRole,
                          [this] { model_.reactivateShadow(); });
    });
    costBanner_ = new SettingsBannerShell(ControlColors::orange, QStringLiteral("info.circle"), costText,
                                          reactivate, section);
    column->addWidget(costBanner_);

    adaptive_ =
        Layer3Widgets::switchBlock(column, Texts::adaptiveTitle(), Texts::adaptiveDescription(), section);
    QObject::connect(adaptive_, &QCheckBox::clicked, section, [this](bool on) { model_.setAdaptive(on); });
    // The label is kept as a member beside its banner because refresh() rewrites the text, while
    // the banner itself is just shown or hidden.
    adaptiveHintText_ = Parts::captionLabel(QString(), nullptr);
    adaptiveHint_ = new SettingsBannerShell(ControlColors::secondary, QStringLiteral("info.circle"),
                                            adaptiveHintText_, nullptr, section);
    column->addWidget(adaptiveHint_);

    auto* divider = new QFrame(section);
    divider->setFrameShape(QFrame::HLine);
    column->addSpacing(8);
    column->addWidget(divider);
    column->addSpacing(8);

    auto* voiceLine = new QHBoxLayout();
    voiceLine->setSpacing(4);
    voiceLine->addWidget(Layer3Widgets::semibold(Texts::voiceCommandsTitle(), section));
    QToolButton* help = Layer3Widgets::symbolButton(QStringLiteral("info.circle"), Texts::voiceCommandsHelp(),
                                                    ControlColors::secondary, section);
    // The phrases go into the footer as one string with a line per phrase, and the bullets stay
    // empty: a list of two phrases A and B becomes "A", a newline, "B".
    QObject::connect(help, &QToolButton::clicked, section, [this, help] {
        overlays_.showHelp(help, {.headline = Texts::voiceCommandsPhrasesHeading(),
                                  .bullets = {},
                                  .footer = Texts::voiceCommandsPhrases().join(QLatin1Char('\n'))});
    });
    voiceLine->addWidget(help);
    voiceLine->addStretch(1);
    // The box has no text because the title is a separate label at the start of the row, so the
    // accessible name and description have to be set by hand.
    voice_ = new QCheckBox(section);
    voice_->setAccessibleName(Texts::voiceCommandsTitle());
    voice_->setAccessibleDescription(Texts::voiceCommandsDescription());
    voiceLine->addWidget(voice_);
    column->addLayout(voiceLine);
    column->addWidget(
        Parts::footnoteLabel(Texts::voiceCommandsDescription(), ControlColors::secondary, section));
    QObject::connect(voice_, &QCheckBox::clicked, section, [this](bool on) { model_.setVoiceCommands(on); });
}

void Layer3SwitchesBlock::refresh() {
    // An empty optional means that the memory switch does not apply. The whole box is then hidden
    // and the widgets inside keep their previous values, which are overwritten before the box is
    // seen again.
    const std::optional<Layer3SectionModel::MemorySwitch> memory = model_.memorySwitch();
    memoryBox_->setVisible(memory.has_value());
    if (memory) {
        checkSilently(memory_, memory->on);
        memory_->setEnabled(memory->available);
        memoryFooter_->setText(memory->footer);
        // Read back from the label, so this has to come after the footer's new text is set.
        memory_->setAccessibleDescription(memoryFooter_->text());
        memoryWarning_->setVisible(memory->warning.has_value());
        if (memory->warning) {
            memoryWarningText_->setText(memory->warning->title + QLatin1Char('\n') + memory->warning->text);
            // Works on a copy of the label's palette: the warning's colour is resolved against it,
            // written as the text colour and then set back as a whole.
            QPalette palette = memoryWarningText_->palette();
            palette.setColor(QPalette::WindowText, toQColor(memory->warning->color, palette));
            memoryWarningText_->setPalette(palette);
            // The resolved colour is also kept as a dynamic property, readable through
            // memoryWarning() without reaching for the inner label.
            memoryWarning_->setProperty("severity", toQColor(memory->warning->color, palette));
        }
    }
    checkSilently(shadow_, model_.shadow());
    shadow_->setEnabled(model_.shadowEditable());
    costBanner_->setVisible(model_.showsCostBanner());
    checkSilently(adaptive_, model_.adaptive());
    adaptive_->setEnabled(model_.adaptiveEditable());
    const std::optional<QString> hint = model_.adaptiveHint();
    adaptiveHint_->setVisible(hint.has_value());
    // Without a hint the text is cleared as well, so the hidden banner does not hold on to an
    // outdated one.
    adaptiveHintText_->setText(hint.value_or(QString()));
    checkSilently(voice_, model_.voiceCommands());
}

} // namespace wf
