/*
 * Builds two blocks of the settings page into a column the caller supplies: the style cards with
 * their banner, and the collapsible expert section with its pickers. The constructors create the
 * widgets once and leave what depends on the settings to refresh(), which reads it from the model
 * and can be called repeatedly. User input goes the other way: handlers hand a row or card index
 * and the new value to the model. The handlers capture the block itself but are connected with the
 * section as context, so a block has to stay alive as long as the section's widgets can emit.
 */
#include "UI/Settings/Layer3StylesBlock.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/Layer3SectionModel.h"
#include "UI/Settings/Layer3SectionParts.h"
#include "UI/Settings/SpeechEngineBannersParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace Texts = Layer3SectionTexts;
namespace Parts = SpeechEngineBannersParts;
using Layer3Widgets::checkSilently;
using Layer3Widgets::SegmentedChoice;

// ---- Style cards -------------------------------------------------------------

Layer3StylesBlock::Layer3StylesBlock(Layer3SectionModel& model, Layer3Overlays& overlays, QWidget* section,
                                     QVBoxLayout* column, const std::function<void()>& openExpertMode)
    : model_(model)
    , section_(section) {
    column->addSpacing(8);
    column->addWidget(Layer3Widgets::semibold(Texts::styleHeading(), section));
    column->addWidget(Parts::footnoteLabel(Texts::styleIntro(), ControlColors::secondary, section));

    fixmodusText_ = Parts::footnoteLabel(QString(), ControlColors::primary, nullptr);
    why_ = new QToolButton();
    why_->setAutoRaise(true);
    // The button pointer is copied into the handler while overlays is held by reference, so
    // overlays must outlive the connection.
    QObject::connect(why_, &QToolButton::clicked, section,
                     [&overlays, why = why_] { overlays.showHelp(why, Texts::fmReasonsPopup()); });
    fixmodus_ = new SettingsBannerShell(Palette::red, QStringLiteral("info.circle.fill"), fixmodusText_, why_,
                                        section);
    column->addWidget(fixmodus_);

    // A card's position in this list is its identity: the same index goes to setStyleOn(),
    // pickStylePreset() and cardState(), so cards_ has to keep this order.
    const std::vector<Texts::StyleCard>& specs = model_.styleCards();
    for (std::size_t index = 0; index < specs.size(); ++index) {
        const Texts::StyleCard& spec = specs[index];
        Card card;
        auto* frame = new QFrame(section);
        card.frame = frame;
        frame->setObjectName(QStringLiteral("styleCard"));
        frame->setFrameShape(QFrame::StyledPanel);
        auto* inner = new QVBoxLayout(frame);
        inner->setContentsMargins(8, 8, 8, 8);
        inner->setSpacing(4);
        auto* header = new QHBoxLayout();
        card.title = Layer3Widgets::semibold(spec.title, frame);
        header->addWidget(card.title);
        card.state = Parts::captionLabel(QString(), frame);
        header->addWidget(card.state);
        header->addStretch(1);
        card.toggle = new QCheckBox(frame);
        card.toggle->setAccessibleName(spec.title);
        header->addWidget(card.toggle);
        card.lock = new QToolButton(frame);
        card.lock->setAutoRaise(true);
        card.lock->setIcon(QIcon(tintedSymbol(QStringLiteral("lock.fill"),
                                              toQColor(ControlColors::secondary, frame->palette()), 32)));
        card.lock->setAccessibleName(Texts::lockButtonName());
        card.lock->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(card.lock, &QToolButton::clicked, section, openExpertMode);
        header->addWidget(card.lock);
        inner->addLayout(header);
        card.presets = new SegmentedChoice(spec.presets, frame);
        inner->addWidget(card.presets);
        card.note = Parts::captionLabel(Texts::styleOffNote(), frame);
        inner->addWidget(card.note);
        // The frame owns the effect, and a widget can have just one. The pointer is kept so that
        // refresh() can change the opacity without installing a new effect.
        card.opacity = new QGraphicsOpacityEffect(frame);
        frame->setGraphicsEffect(card.opacity);
        // clicked fires for user presses but not for setChecked(), so drawing a stored state does
        // not write it back to the model.
        QObject::connect(card.toggle, &QCheckBox::clicked, section,
                         [this, index](bool on) { model_.setStyleOn(index, on); });
        card.presets->onPick = [this, index](int preset) { model_.pickStylePreset(index, preset); };
        column->addWidget(frame);
        cards_.push_back(card);
    }
}

// Gives nullptr for an index outside the list: with three cards, 0 to 2 are valid, -1 and 3 are
// not. The sign is tested before the cast, which would turn -1 into a huge unsigned value.
QWidget* Layer3StylesBlock::card(int index) const {
    if (index < 0 || index >= static_cast<int>(cards_.size())) {
        return nullptr;
    }
    return cards_[static_cast<std::size_t>(index)].frame;
}

// Each card ends up in one of three looks. Honoured and on: toggle, state word and enabled
// presets. Honoured and off: the same with disabled presets plus the note. Not honoured: the lock
// replaces toggle and state word, the presets are disabled even if the style is stored as on, and
// the card is dimmed.
void Layer3StylesBlock::refresh() {
    const std::optional<Layer3SectionModel::Fixmodus> fixmodus = model_.fixmodus();
    fixmodus_->setVisible(fixmodus.has_value());
    if (fixmodus) {
        fixmodusText_->setText(fixmodus->text);
        // Drawn anew at each refresh with a banner, so the tint follows the section's current
        // palette.
        why_->setIcon(QIcon(tintedSymbol(QStringLiteral("questionmark.circle"),
                                         toQColor(ControlColors::secondary, section_->palette()), 32)));
        why_->setToolTip(fixmodus->help);
        why_->setAccessibleName(fixmodus->help);
    }
    for (std::size_t index = 0; index < cards_.size(); ++index) {
        Card& card = cards_[index];
        const Layer3SectionModel::CardState state = model_.cardState(index);
        QPalette titlePalette = card.title->palette();
        titlePalette.setColor(
            QPalette::WindowText,
            toQColor(state.honoured ? ControlColors::primary : ControlColors::secondary, titlePalette));
        card.title->setPalette(titlePalette);
        card.state->setVisible(state.honoured);
        card.state->setText(Texts::styleStateWord(state.on));
        card.toggle->setVisible(state.honoured);
        checkSilently(card.toggle, state.on);
        card.lock->setVisible(!state.honoured);
        card.lock->setToolTip(state.lockHint);
        card.lock->setAccessibleDescription(state.lockHint);
        card.presets->setCurrent(state.shownPreset);
        for (QPushButton* button : card.presets->buttons()) {
            button->setEnabled(state.on && state.honoured);
        }
        card.note->setVisible(state.honoured && !state.on);
        card.opacity->setOpacity(state.honoured ? 1.0 : Texts::lockedCardOpacity);
    }
}

// ---- Expert mode -------------------------------------------------------------

Layer3ExpertBlock::Layer3ExpertBlock(Layer3SectionModel& model, Layer3Overlays& overlays, QWidget* section,
                                     QVBoxLayout* column)
    : model_(model)
    , overlays_(overlays)
    , section_(section) {
    disclosure_ = new QToolButton(section);
    disclosure_->setText(Texts::expertDisclosure());
    disclosure_->setAccessibleName(Texts::expertDisclosure());
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setAutoRaise(true);
    disclosure_->setCheckable(true);
    // A click opens or closes at once through refresh(); the eased opening belongs to open()
    // alone.
    QObject::connect(disclosure_, &QToolButton::clicked, section, [this](bool open) {
        expanded_ = open;
        refresh();
    });
    column->addSpacing(8);
    column->addWidget(disclosure_);

    content_ = new QWidget(section);
    auto* content = new QVBoxLayout(content_);
    content->setContentsMargins(0, 4, 0, 0);
    content->setSpacing(8);
    auto* line = new QHBoxLayout();
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new QLabel(Texts::expertToggleTitle(), content_));
    texts->addWidget(Parts::footnoteLabel(Texts::expertToggleDetail(), ControlColors::secondary, content_));
    line->addLayout(texts, 1);
    switch_ = new QCheckBox(content_);
    switch_->setAccessibleName(Texts::expertToggleTitle());
    switch_->setAccessibleDescription(Texts::expertToggleDetail());
    line->addWidget(switch_, 0, Qt::AlignTop);
    content->addLayout(line);
    QObject::connect(switch_, &QCheckBox::clicked, section, [this](bool on) {
        if (!on) {
            model_.setExpertPromptStyles(false);
            return;
        }
        // Qt has already ticked the box when clicked arrives. It is unticked again so that a
        // cancelled dialog leaves it showing off; the setting is written just from the confirm
        // callback. Switching off needs no confirmation and returns above.
        checkSilently(switch_, false);
        overlays_.confirm(Texts::expertActivationTitle(), Texts::expertActivationMessage(),
                          Texts::expertActivationConfirm(), QMessageBox::AcceptRole,
                          [this] { model_.setExpertPromptStyles(true); });
    });

    pickers_ = new QWidget(content_);
    auto* pickerColumn = new QVBoxLayout(pickers_);
    pickerColumn->setContentsMargins(0, 4, 0, 0);
    pickerColumn->setSpacing(4);
    pickerColumn->addWidget(
        Parts::footnoteLabel(Texts::expertPickersCaption(), ControlColors::secondary, pickers_));
    const std::vector<Texts::ExpertPickerRow>& rows = model_.expertPickerRows();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Texts::ExpertPickerRow& spec = rows[index];
        auto* rowLine = new QHBoxLayout();
        rowLine->setSpacing(8);
        auto* title = new QLabel(spec.title, pickers_);
        // The same fixed width in each row makes the pickers start at the same horizontal
        // position.
        title->setFixedWidth(140);
        rowLine->addWidget(title);
        QStringList labels;
        for (SmoothingPromptStyle style : spec.styles) {
            labels << Texts::promptStyleLabel(style);
        }
        auto* group = new SegmentedChoice(labels, pickers_);
        rowLine->addWidget(group, 1);
        // Different rows can offer the same label, so the row title is put in front to tell the
        // buttons apart in a screen reader.
        for (QPushButton* button : group->buttons()) {
            button->setAccessibleName(spec.title + QStringLiteral(": ") + button->text());
        }
        group->onPick = [this, index](int id) { model_.pickStyle(index, id); };
        pickerColumn->addLayout(rowLine);
        pickerRows_.push_back(group);
    }
    content->addWidget(pickers_);
    column->addWidget(content_);
}

void Layer3ExpertBlock::refresh() {
    // Closing during the opening animation. stop() before the end does not emit finished, so the
    // cleanup of that handler is repeated here; otherwise the content would keep a partial height
    // limit the next time it is shown. While expanded, a refresh leaves a running animation alone.
    if (!expanded_ && animation_) {
        animation_->stop(); // deletes itself
        animation_ = nullptr;
        content_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    checkSilently(disclosure_, expanded_);
    disclosure_->setArrowType(expanded_ ? Qt::DownArrow : Qt::RightArrow);
    content_->setVisible(expanded_);
    const bool on = model_.expertPromptStyles();
    checkSilently(switch_, on);
    pickers_->setVisible(on);
    for (std::size_t index = 0; index < pickerRows_.size(); ++index) {
        pickerRows_[index]->setCurrent(model_.pickedStyle(index));
    }
}

// Does nothing when already open, so a second call cannot restart the animation.
void Layer3ExpertBlock::open() {
    if (expanded_) {
        return;
    }
    expanded_ = true;
    // Has to run before the height is measured: it shows the content and settles whether the
    // pickers are visible, which changes the size hint.
    refresh();
    auto* animation = new QPropertyAnimation(content_, "maximumHeight", section_);
    animation->setDuration(Texts::expertOpeningMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0);
    // With a size hint of 240, the limit is 30 after 50 ms, 120 after 100 ms and 240 at the end.
    animation->setEndValue(content_->sizeHint().height());
    QObject::connect(animation, &QPropertyAnimation::finished, section_, [this] {
        animation_ = nullptr;
        // Lifts the limit, since the content grows when the expert switch later reveals the
        // pickers and would be clipped at the measured height.
        content_->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    // Stored before start(), so that the handler's reset to nullptr comes last even if the
    // animation finishes inside that call.
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace wf
