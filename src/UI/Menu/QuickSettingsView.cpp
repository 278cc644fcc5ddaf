#include "UI/Menu/QuickSettingsView.h"

#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Menu/AppSceneModel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

namespace wf {

namespace {

constexpr PaletteColor tertiary = PaletteColor::systemColor(PaletteColor::System::secondaryLabel, 0.6);

QLabel* styledLabel(const QString& text, double scale, QFont::Weight weight, const PaletteColor& color,
                    QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() * scale));
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(color, palette));
    label->setPalette(palette);
    return label;
}

// Section headers: caption, semibold, secondary.
QLabel* header(const QString& text, QWidget* parent) {
    return styledLabel(text, 0.85, QFont::DemiBold, ControlColors::secondary, parent);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QVBoxLayout* section(QVBoxLayout* column) {
    auto* box = new QVBoxLayout();
    box->setSpacing(4);
    box->setContentsMargins(0, 0, 0, 0);
    column->addLayout(box);
    return box;
}

// Checkable buttons side by side, exclusive, like a row of radio buttons;
// one above the other where their labels would not fit side by side into
// the view's fixed width.
QButtonGroup* segmented(const QStringList& labels, QVBoxLayout* column, QWidget* parent) {
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    QList<QPushButton*> buttons;
    int needed = 0;
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], parent);
        button->setCheckable(true);
        markAsSegment(button);
        button->setAutoDefault(false);
        button->setAccessibleName(labels[i]);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont font = button->font();
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.9));
        button->setFont(font);
        group->addButton(button, i);
        buttons << button;
        needed += button->sizeHint().width();
    }
    const QMargins margins = parent->layout() != nullptr ? parent->layout()->contentsMargins() : QMargins();
    const int available = parent->maximumWidth() - margins.left() - margins.right();
    QBoxLayout* row = needed <= available ? static_cast<QBoxLayout*>(new QHBoxLayout())
                                          : static_cast<QBoxLayout*>(new QVBoxLayout());
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* button : buttons) {
        row->addWidget(button);
    }
    column->addLayout(row);
    return group;
}

// Checks `id` and lets Tab stop at the checked button only; the arrow keys
// reach the others.
void checkSilently(QButtonGroup* group, int id) {
    if (QAbstractButton* button = group->button(id); button != nullptr && !button->isChecked()) {
        const QSignalBlocker block(button);
        button->setChecked(true);
    }
    for (QAbstractButton* button : group->buttons()) {
        button->setFocusPolicy(group->id(button) == id ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// Return in the term field adds nothing and goes nowhere else.
class SwallowReturn final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

template <typename Tag>
void fillMenu(QMenu* menu, const std::vector<QuickSettingsModel::Choice<Tag>>& choices, Tag current,
              const std::function<void(Tag)>& select) {
    menu->clear();
    for (const auto& choice : choices) {
        QAction* action = menu->addAction(QuickSettingsModel::choiceMenuLabel(choice.label, choice.isReady));
        action->setEnabled(choice.isReady);
        const bool mark = QuickSettingsModel::showsCheckmark(choice.isReady, choice.tag == current);
        action->setCheckable(mark);
        action->setChecked(mark);
        QObject::connect(action, &QAction::triggered, menu, [select, tag = choice.tag] { select(tag); });
    }
}

} // namespace

// ---- EngineMenuButton ----------------------------------------------------------

EngineMenuButton::EngineMenuButton(QWidget* parent)
    : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(4, 2, 4, 2);
    line->setSpacing(4);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(text_, 1);
    QLabel* chevron =
        makeSymbolLabel(QStringLiteral("chevron.up.chevron.down"), ControlColors::secondary, 8, this);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(chevron);
    setMinimumHeight(line->sizeHint().height());
}

void EngineMenuButton::setCurrentText(const QString& text) {
    text_->setText(text);
}

QString EngineMenuButton::currentText() const {
    return text_->text();
}

void EngineMenuButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

// ---- QuickSettingsView ---------------------------------------------------------

QuickSettingsView::QuickSettingsView(std::unique_ptr<QuickSettingsModel> model, QWidget* parent)
    : QWidget(parent)
    , ownModel_(std::move(model))
    , model_(*ownModel_) {
    setObjectName(QStringLiteral("QuickSettingsView"));
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* title = new QHBoxLayout();
    title->setSpacing(8);
    title->addWidget(makeSymbolLabel(QStringLiteral("bolt.circle.fill"), Palette::green, 14, this));
    title->addWidget(
        styledLabel(QStringLiteral("Quick-Settings"), 1.0, QFont::DemiBold, ControlColors::primary, this));
    title->addStretch(1);
    column->addLayout(title);
    column->addWidget(divider(this));

    const auto engineMenu = [this, column](const QString& heading, EngineMenuButton*& button, QMenu*& menu) {
        QVBoxLayout* box = section(column);
        box->addWidget(header(heading, this));
        button = new EngineMenuButton(this);
        button->setObjectName(heading);
        menu = new QMenu(button);
        connect(button, &QToolButton::clicked, this,
                [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
        box->addWidget(button);
    };
    engineMenu(QStringLiteral("STT-Engine"), sttButton_, sttMenu_);
    engineMenu(QString::fromUtf8("LLM-Glättung"), llmButton_, llmMenu_);
    connect(sttMenu_, &QMenu::aboutToShow, this, &QuickSettingsView::fillMenus);
    connect(llmMenu_, &QMenu::aboutToShow, this, &QuickSettingsView::fillMenus);
    column->addWidget(divider(this));

    QVBoxLayout* mode = section(column);
    mode->addWidget(header(QStringLiteral("Hotkey-Modus"), this));
    QStringList modes;
    for (HotkeyMode value : kAllHotkeyModes) {
        modes << displayName(value);
    }
    modeGroup_ = segmented(modes, mode, this);
    connect(modeGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.setHotkeyMode(kAllHotkeyModes.at(static_cast<std::size_t>(id))); });

    static constexpr std::array tones{ToneStyle::formal, ToneStyle::original, ToneStyle::casual};
    QVBoxLayout* tone = section(column);
    toneHeader_ = header(QString::fromUtf8("Tonalität"), this);
    tone->addWidget(toneHeader_);
    QStringList toneLabels;
    for (ToneStyle value : tones) {
        toneLabels << displayName(value);
    }
    toneGroup_ = segmented(toneLabels, tone, this);
    connect(toneGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.setToneStyle(tones.at(static_cast<std::size_t>(id))); });
    toneReason_ = styledLabel(QString(), 0.75, QFont::Normal, tertiary, this);
    toneReason_->setWordWrap(true);
    tone->addWidget(toneReason_);
    column->addWidget(divider(this));

    QVBoxLayout* lexicon = section(column);
    auto* top = new QHBoxLayout();
    top->setSpacing(4);
    top->addWidget(header(QString::fromUtf8("Zum Wörterbuch hinzufügen"), this));
    top->addStretch(1);
    target_ = styledLabel(QString(), 0.75, QFont::Normal, ControlColors::secondary, this);
    top->addWidget(target_);
    picker_ = new QComboBox(this);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->setAccessibleName(QString::fromUtf8("Ziel-Wörterbuch"));
    QFont small = picker_->font();
    small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.75));
    picker_->setFont(small);
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { model_.setSelectedLibraryID(picker_->itemData(index).toUuid()); });
    top->addWidget(picker_);
    lexicon->addLayout(top);
    auto* entry = new QHBoxLayout();
    entry->setSpacing(8);
    term_ = new QLineEdit(this);
    term_->setPlaceholderText(QString::fromUtf8("Begriff…"));
    term_->setAccessibleName(QStringLiteral("Begriff"));
    term_->installEventFilter(new SwallowReturn(term_));
    connect(term_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setNewTerm(text); });
    entry->addWidget(term_, 1);
    add_ = new QPushButton(QString::fromUtf8("Hinzufügen"), this);
    add_->setAutoDefault(false);
    connect(add_, &QPushButton::clicked, this, [this] { model_.addTerm(); });
    entry->addWidget(add_);
    lexicon->addLayout(entry);

    connect(&model_, &QuickSettingsModel::changed, this, &QuickSettingsView::follow);
    follow();
}

void QuickSettingsView::fillMenus() {
    fillMenu<QuickSettingsModel::SttTag>(sttMenu_, model_.sttChoices(), model_.currentSttTag(),
                                         [this](QuickSettingsModel::SttTag tag) { model_.selectStt(tag); });
    fillMenu<QuickSettingsModel::LlmTag>(llmMenu_, model_.llmChoices(), model_.currentLlmTag(),
                                         [this](QuickSettingsModel::LlmTag tag) { model_.selectLlm(tag); });
}

void QuickSettingsView::follow() {
    const QString stt = QuickSettingsModel::menuButtonLabel(model_.sttChoices(), model_.currentSttTag());
    sttButton_->setCurrentText(stt);
    sttButton_->setAccessibleName(QStringLiteral("STT-Engine: ") + stt);
    const QString llm = QuickSettingsModel::menuButtonLabel(model_.llmChoices(), model_.currentLlmTag());
    llmButton_->setCurrentText(llm);
    llmButton_->setAccessibleName(QString::fromUtf8("LLM-Glättung: ") + llm);

    checkSilently(modeGroup_, model_.hotkeyMode() == HotkeyMode::hold ? 0 : 1);
    const ToneStyle tone = model_.toneStyle();
    checkSilently(toneGroup_, tone == ToneStyle::formal ? 0 : tone == ToneStyle::original ? 1 : 2);
    const bool capOn = model_.toneCapOn();
    for (QAbstractButton* button : toneGroup_->buttons()) {
        button->setEnabled(capOn);
    }
    QPalette headerPalette = toneHeader_->palette();
    headerPalette.setColor(QPalette::WindowText,
                           toQColor(capOn ? ControlColors::secondary : tertiary, headerPalette));
    toneHeader_->setPalette(headerPalette);
    const std::optional<QString> reason = capOn ? std::nullopt : model_.toneLockReason();
    toneReason_->setVisible(reason.has_value());
    toneReason_->setText(reason.value_or(QString()));

    const std::vector<QuickSettingsModel::Library> libraries = model_.userLibraries();
    const bool picker = libraries.size() >= 2;
    target_->setVisible(!picker);
    target_->setText(model_.targetText());
    picker_->setVisible(picker);
    if (picker) {
        const QSignalBlocker block(picker_);
        bool same = picker_->count() == static_cast<int>(libraries.size());
        for (int i = 0; same && i < picker_->count(); ++i) {
            const QuickSettingsModel::Library& library = libraries[static_cast<std::size_t>(i)];
            same = picker_->itemText(i) == library.name && picker_->itemData(i).toUuid() == library.id;
        }
        if (!same) {
            picker_->clear();
            for (const QuickSettingsModel::Library& library : libraries) {
                picker_->addItem(library.name, library.id);
            }
        }
        const std::optional<QuickSettingsModel::Library> target = model_.targetLibrary();
        picker_->setCurrentIndex(target ? picker_->findData(target->id) : -1);
    }
    if (term_->text() != model_.newTerm()) {
        term_->setText(model_.newTerm());
    }
    add_->setEnabled(model_.canAdd());
}

TrayPanelView::QuickSettingsFactory QuickSettingsView::factory(AppSceneModel& scene) {
    QPointer<AppSceneModel> source(&scene);
    return [source](QWidget* parent) -> QWidget* {
        if (!source || !source->quickSettingsModels()) {
            return nullptr;
        }
        auto* view = new QuickSettingsView(source->quickSettingsModels()(), parent);
        const auto follow = [view, source] {
            if (!source) {
                return;
            }
            view->model().setAvailability(source->quickSettingsAvailability());
            view->model().setSmoothingHealth(source->smoothingHealthChannel(),
                                             source->smoothingHealthOwner());
        };
        follow();
        connect(source.data(), &AppSceneModel::changed, view, follow);
        return view;
    };
}

} // namespace wf
