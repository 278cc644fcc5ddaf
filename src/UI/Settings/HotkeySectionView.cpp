#include "UI/Settings/HotkeySectionView.h"

#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
#include "UI/Components/KeyCapViews.h"
#include "UI/Settings/HotkeyRecorder.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace wf {

namespace {

// "Bisher" / "Neu": a label 52 points wide, then the caps or the empty hint.
QWidget* labeledRow(const QString& label, HotkeyCapsRow*& caps, QLabel*& empty, const QString& emptyHint,
                    QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    QLabel* name = SettingsWidgets::footnote(label, row);
    QFont font = name->font();
    font.setBold(true);
    name->setFont(font);
    name->setFixedWidth(52);
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(name, 0, Qt::AlignVCenter);
    caps = new HotkeyCapsRow(row);
    line->addWidget(caps, 0, Qt::AlignVCenter);
    empty = SettingsWidgets::footnote(emptyHint, row);
    line->addWidget(empty, 1, Qt::AlignVCenter);
    line->addStretch(1);
    return row;
}

} // namespace

HotkeySectionView::HotkeySectionView(AppSettings& settings, HotkeyLiveState* liveState,
                                     std::function<void(bool)> onRecorderActiveChange, QWidget* parent)
    : QWidget(parent)
    , settings_(settings)
    , liveState_(liveState)
    , recorder_(new HotkeyRecorder(settings, liveState, std::move(onRecorderActiveChange), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(SettingsWidgets::headline(QStringLiteral("Push-to-Talk"), this));
    hint_ = SettingsWidgets::footnote({}, this);
    titles->addWidget(hint_);
    titleRow->addLayout(titles, 1);
    reassign_ = new QPushButton(QStringLiteral("Neu zuweisen"), this);
    titleRow->addWidget(reassign_, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    mode_ = new SegmentedPicker(
        QStringLiteral("Modus"),
        {{QStringLiteral("Halten (Push-to-Talk)"), static_cast<int>(HotkeyMode::hold)},
         {QStringLiteral("Feststellen (Start/Stop)"), static_cast<int>(HotkeyMode::toggle)}},
        this);
    column->addWidget(mode_);

    showing_ = new QWidget(this);
    auto* showingLine = new QHBoxLayout(showing_);
    showingLine->setContentsMargins(0, 0, 0, 0);
    caps_ = new HotkeyCapsRow(showing_);
    showingLine->addWidget(caps_);
    emptyChord_ =
        SettingsWidgets::footnote(QStringLiteral("Kein Hotkey konfiguriert — „Neu zuweisen“ klicken."),
                                  showing_, ControlColors::orange);
    emptyChord_->setMinimumHeight(44);
    emptyChord_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    showingLine->addWidget(emptyChord_, 1);
    showingLine->addStretch(1);
    column->addWidget(showing_);

    recording_ = new QWidget(this);
    auto* recordingRows = new QVBoxLayout(recording_);
    recordingRows->setContentsMargins(0, 0, 0, 0);
    recordingRows->setSpacing(8);
    recordingRows->addWidget(labeledRow(QStringLiteral("Bisher"), previousCaps_, previousEmpty_,
                                        QStringLiteral("— kein Hotkey —"), recording_));
    recordingRows->addWidget(labeledRow(QStringLiteral("Neu"), newCaps_, newEmpty_,
                                        QStringLiteral("Halte eine Kombination gedrückt…"), recording_));
    column->addWidget(recording_);

    buttons_ = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(1);
    discard_ = new QPushButton(QStringLiteral("Verwerfen"), buttons_);
    discard_->setToolTip(QStringLiteral("Esc"));
    save_ = new QPushButton(QStringLiteral("Speichern"), buttons_);
    save_->setToolTip(QStringLiteral("Return"));
    buttonRow->addWidget(discard_);
    buttonRow->addWidget(save_);
    column->addWidget(buttons_);

    // Escape and Return act only while recording.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* shortcut : {escape_, returnKey_, enterKey_}) {
        shortcut->setContext(Qt::WindowShortcut);
    }
    connect(escape_, &QShortcut::activated, recorder_, &HotkeyRecorder::cancel);
    connect(returnKey_, &QShortcut::activated, recorder_, &HotkeyRecorder::save);
    connect(enterKey_, &QShortcut::activated, recorder_, &HotkeyRecorder::save);

    connect(reassign_, &QPushButton::clicked, recorder_, &HotkeyRecorder::start);
    connect(discard_, &QPushButton::clicked, recorder_, &HotkeyRecorder::cancel);
    connect(save_, &QPushButton::clicked, recorder_, &HotkeyRecorder::save);
    connect(mode_, &SegmentedPicker::picked, this, [this](int value) {
        Setting<HotkeyMode>(settings_, u"hotkeyMode").set(static_cast<HotkeyMode>(value));
    });
    connect(recorder_, &HotkeyRecorder::changed, this, &HotkeySectionView::refresh);
    connect(&settings_, &AppSettings::hotkeyChanged, this, &HotkeySectionView::refresh);
    if (liveState != nullptr) {
        connect(liveState, &HotkeyLiveState::stateChanged, this, &HotkeySectionView::refresh);
    }
    refresh();
}

HotkeySectionView::~HotkeySectionView() = default;

void HotkeySectionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising is spontaneous and keeps the recording; leaving the page
    // or closing the window ends it.
    if (!event->spontaneous()) {
        recorder_->cancel();
    }
}

void HotkeySectionView::refresh() {
    const HotkeySettings& hotkey = settings_.hotkey();
    const bool recording = recorder_->isRecording();
    const HotkeyPressState pressed = liveState_ ? liveState_->state() : HotkeyPressState{};
    const auto isEmpty = [](const HotkeyConfig& config) {
        return config.modifiers.empty() && !config.keycode;
    };

    hint_->setText(SettingsTexts::hotkeyModeHint(recording, hotkey.mode));
    reassign_->setVisible(!recording);
    mode_->setValue(static_cast<int>(hotkey.mode));
    mode_->setEnabled(!recording);

    showing_->setVisible(!recording);
    caps_->setConfig(hotkey.config);
    caps_->setPressed(pressed);
    caps_->setVisible(!isEmpty(hotkey.config));
    emptyChord_->setVisible(isEmpty(hotkey.config));

    recording_->setVisible(recording);
    previousCaps_->setConfig(hotkey.config);
    previousCaps_->setPressed({});
    previousCaps_->setVisible(!isEmpty(hotkey.config));
    previousEmpty_->setVisible(isEmpty(hotkey.config));
    newCaps_->setConfig(recorder_->pending());
    newCaps_->setPressed(pressed);
    newCaps_->setVisible(!isEmpty(recorder_->pending()));
    newEmpty_->setVisible(isEmpty(recorder_->pending()));

    buttons_->setVisible(recording);
    save_->setEnabled(recorder_->canSave());
    escape_->setEnabled(recording);
    returnKey_->setEnabled(recording);
    enterKey_->setEnabled(recording);
}

} // namespace wf
