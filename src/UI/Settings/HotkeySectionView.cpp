/*
 * Builds the section's widgets once and afterwards only switches their visibility, content and
 * enabled state. Buttons, shortcuts and the mode picker write to the recorder or the model; their
 * changed signal comes back to refresh, which reads the whole state again. No handler touches a
 * widget directly, so clicks, keys and outside changes of the settings take the same path. Two
 * containers share the place below the picker: the stored chord, or the old and new chord while
 * recording.
 */
#include "UI/Settings/HotkeySectionView.h"

#include "UI/Components/KeyCapViews.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/HotkeySectionModel.h"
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
    // Hands the caps and the hint back through the reference parameters, so that refresh can show
    // one and hide the other. The row and its children belong to parent.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    QLabel* name = SettingsWidgets::footnote(label, row);
    QFont font = name->font();
    font.setBold(true);
    name->setFont(font);
    // The same fixed width in both rows makes their caps start at the same x position.
    name->setFixedWidth(52);
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(name, 0, Qt::AlignVCenter);
    caps = new HotkeyCapsRow(row);
    line->addWidget(caps, 0, Qt::AlignVCenter);
    empty = SettingsWidgets::footnote(emptyHint, row);
    line->addWidget(empty, 1, Qt::AlignVCenter);
    // Keeps the caps at the left when the hint is hidden and its own stretch no longer counts.
    line->addStretch(1);
    return row;
}

} // namespace

HotkeySectionView::HotkeySectionView(HotkeySectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    using Model = HotkeySectionModel;
    // Owned by the model, so the connections below stay valid for as long as the model lives.
    HotkeyRecorder* recorder = &model_.recorder();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(SettingsWidgets::headline(Model::title(), this));
    hint_ = SettingsWidgets::footnote({}, this);
    titles->addWidget(hint_);
    titleRow->addLayout(titles, 1);
    reassign_ = new QPushButton(Model::reassignName(), this);
    titleRow->addWidget(reassign_, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    // The picker takes label and value pairs; the value is what picked later reports to setMode.
    std::vector<std::pair<QString, int>> modes;
    for (const SettingsChoice& choice : Model::modeChoices()) {
        modes.emplace_back(choice.label, choice.value);
    }
    mode_ = new SegmentedPicker(Model::modeTitle(), std::move(modes), this);
    column->addWidget(mode_);

    // Shown while not recording: either the caps of the stored chord or the notice that there is
    // none.
    showing_ = new QWidget(this);
    auto* showingLine = new QHBoxLayout(showing_);
    showingLine->setContentsMargins(0, 0, 0, 0);
    caps_ = new HotkeyCapsRow(showing_);
    showingLine->addWidget(caps_);
    emptyChord_ = SettingsWidgets::footnote(Model::emptyChordNotice(), showing_, ControlColors::orange);
    emptyChord_->setMinimumHeight(44);
    emptyChord_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    showingLine->addWidget(emptyChord_, 1);
    showingLine->addStretch(1);
    column->addWidget(showing_);

    // Takes the place of showing_ while recording. The labeledRow calls also fill in the four cap
    // and hint pointers that refresh uses.
    recording_ = new QWidget(this);
    auto* recordingRows = new QVBoxLayout(recording_);
    recordingRows->setContentsMargins(0, 0, 0, 0);
    recordingRows->setSpacing(8);
    recordingRows->addWidget(labeledRow(Model::previousTitle(), previousCaps_, previousEmpty_,
                                        Model::previousEmpty(), recording_));
    recordingRows->addWidget(
        labeledRow(Model::newTitle(), newCaps_, newEmpty_, Model::newEmpty(), recording_));
    column->addWidget(recording_);

    buttons_ = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(1);
    discard_ = new QPushButton(Model::discardName(), buttons_);
    discard_->setToolTip(QStringLiteral("Esc"));
    save_ = new QPushButton(Model::saveName(), buttons_);
    save_->setToolTip(QStringLiteral("Return"));
    buttonRow->addWidget(discard_);
    buttonRow->addWidget(save_);
    column->addWidget(buttons_);

    // Escape and Return act only while recording.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Qt has separate key values for the main Return key and the keypad Enter, so each needs its
    // own shortcut.
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* shortcut : {escape_, returnKey_, enterKey_}) {
        // The keyboard focus may be anywhere in the window while a chord is recorded, so the
        // shortcuts must not depend on it.
        shortcut->setContext(Qt::WindowShortcut);
    }
    connect(escape_, &QShortcut::activated, recorder, &HotkeyRecorder::cancel);
    // save checks canSave itself, so Return does nothing while the chord has no modifier, just
    // like the disabled button.
    connect(returnKey_, &QShortcut::activated, recorder, &HotkeyRecorder::save);
    connect(enterKey_, &QShortcut::activated, recorder, &HotkeyRecorder::save);

    connect(reassign_, &QPushButton::clicked, recorder, &HotkeyRecorder::start);
    connect(discard_, &QPushButton::clicked, recorder, &HotkeyRecorder::cancel);
    connect(save_, &QPushButton::clicked, recorder, &HotkeyRecorder::save);
    connect(mode_, &SegmentedPicker::picked, this, [this](int value) { model_.setMode(value); });
    connect(&model_, &HotkeySectionModel::changed, this, &HotkeySectionView::refresh);
    // Needs every widget above to exist, and sets the first state, as no changed signal has
    // arrived yet.
    refresh();
}

HotkeySectionView::~HotkeySectionView() = default;

HotkeyRecorder& HotkeySectionView::recorder() const {
    return model_.recorder();
}

void HotkeySectionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising is spontaneous and keeps the recording; leaving the page
    // or closing the window ends it.
    if (!event->spontaneous()) {
        // Does nothing when no recording runs, so ordinary page changes emit no signal and do not
        // call the pause hook.
        model_.recorder().cancel();
    }
}

void HotkeySectionView::refresh() {
    using Model = HotkeySectionModel;
    const HotkeyRecorder& recorder = model_.recorder();
    const HotkeyConfig chord = model_.chord();
    const bool recording = recorder.isRecording();

    hint_->setText(model_.hint());
    reassign_->setVisible(!recording);
    mode_->setValue(model_.mode());
    // The mode stays fixed while a chord is being recorded.
    mode_->setEnabled(!recording);

    showing_->setVisible(!recording);
    caps_->setCaps(model_.chordCaps());
    caps_->setVisible(!Model::isEmpty(chord));
    emptyChord_->setVisible(Model::isEmpty(chord));

    recording_->setVisible(recording);
    previousCaps_->setCaps(model_.previousCaps());
    previousCaps_->setVisible(!Model::isEmpty(chord));
    previousEmpty_->setVisible(Model::isEmpty(chord));
    // Right after start the pending chord is empty and the hint shows. The first held key swaps it
    // for caps, which stay after the release because the pending chord does.
    newCaps_->setCaps(model_.newCaps());
    newCaps_->setVisible(!Model::isEmpty(recorder.pending()));
    newEmpty_->setVisible(Model::isEmpty(recorder.pending()));

    buttons_->setVisible(recording);
    // A single key without a modifier is shown as a cap but cannot be saved; adding a modifier in
    // the same press enables the button.
    save_->setEnabled(recorder.canSave());
    // Disabled shortcuts leave Escape and Return to the rest of the window while no chord is
    // recorded.
    escape_->setEnabled(recording);
    returnKey_->setEnabled(recording);
    enterKey_->setEnabled(recording);
}

} // namespace wf
