#include "UI/Settings/Layer3Section.h"

#include "Layer3/FMAvailability.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Models/LLMModelDownloadController.h"
#include "Platform/FileManagerReveal.h"
#include "Settings/AppSettings.h"
#include "Supervision/LLMBackendController.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "UI/Components/BorderedFields.h"
#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/Layer3SectionSettings.h"
#include "UI/Settings/SpeechEngineBannersParts.h"
#include "UI/Settings/SpeechEngineSectionModel.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace Model = Layer3SectionModel;
namespace Parts = SpeechEngineBannersParts;
using Choice = SmoothingBackendChoice;

namespace {

QToolButton* symbolButton(const QString& symbol, const QString& help, const PaletteColor& color,
                          QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setObjectName(QStringLiteral("action:") + symbol);
    button->setIcon(QIcon(tintedSymbol(symbol, toQColor(color, parent->palette()), 32)));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel* semibold(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Title line with a switch at its end, the description below.
QCheckBox* switchBlock(QVBoxLayout* column, const QString& title, const QString& description,
                       QWidget* parent) {
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    line->addWidget(semibold(title, parent), 1);
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(title);
    toggle->setAccessibleDescription(description);
    line->addWidget(toggle, 0, Qt::AlignTop);
    column->addSpacing(8);
    column->addLayout(line);
    column->addWidget(Parts::footnoteLabel(description, ControlColors::secondary, parent));
    return toggle;
}

// A row of checkable buttons standing for a segmented choice. Exclusive by
// hand (no button group), so that Tab reaches every segment.
class SegmentedChoice : public QWidget {
public:
    SegmentedChoice(const QStringList& labels, QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("segmented"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (int i = 0; i < labels.size(); ++i) {
            auto* button = new QPushButton(labels[i], this);
            button->setCheckable(true);
            markAsSegment(button);
            button->setAccessibleName(labels[i]);
            connect(button, &QPushButton::clicked, this, [this, i] {
                setCurrent(i);
                if (onPick) {
                    onPick(i);
                }
            });
            row->addWidget(button);
            buttons_.append(button);
        }
        row->addStretch(1);
    }

    void setCurrent(int id) {
        for (int i = 0; i < buttons_.size(); ++i) {
            const QSignalBlocker block(buttons_[i]);
            buttons_[i]->setChecked(i == id);
        }
    }
    const QList<QPushButton*>& buttons() const { return buttons_; }

    std::function<void(int)> onPick;

private:
    QList<QPushButton*> buttons_;
};

void checkSilently(QAbstractButton* button, bool on) {
    const QSignalBlocker block(button);
    button->setChecked(on);
}

} // namespace

struct Layer3Section::Controls {
    struct Card {
        Model::StyleCard spec;
        QWidget* frame = nullptr;
        QLabel* title = nullptr;
        QLabel* state = nullptr;
        QCheckBox* toggle = nullptr;
        QToolButton* lock = nullptr;
        SegmentedChoice* presets = nullptr;
        QLabel* note = nullptr;
        QGraphicsOpacityEffect* opacity = nullptr;
    };
    std::vector<Card> cards;
    std::vector<std::pair<Model::ExpertPickerRow, SegmentedChoice*>> pickers;
};

Layer3Section::Layer3Section(Input input, QWidget* parent)
    : QWidget(parent)
    , input_(std::move(input))
    , writes_(std::make_unique<Layer3SectionSettings>(input_.settings))
    , memoryBytes_(input_.physicalMemoryBytes != 0 ? input_.physicalMemoryBytes
                                                   : Model::physicalMemoryBytes())
    , fm_(new FMAvailability(input_.fmProbe ? input_.fmProbe : FMAvailability::defaultProbe(), this))
    , llm_(std::make_unique<LLMBackendController>(input_.settings, input_.keychain))
    , cards_(std::make_unique<Controls>()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    column->addWidget(Parts::footnoteLabel(Model::introText(), ControlColors::secondary, this));

    banners_ = new QWidget(this);
    auto* bannerColumn = new QVBoxLayout(banners_);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    bannerColumn->setSpacing(6);
    column->addWidget(banners_);

    rowsHost_ = new QVBoxLayout();
    rowsHost_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rowsHost_);

    remoteHolder_ = new QWidget(this);
    auto* remoteColumn = new QVBoxLayout(remoteHolder_);
    remoteColumn->setContentsMargins(16, 4, 0, 4);
    auto* footer = Parts::footnoteLabel(
        QStringLiteral("Bei Netzwerkfehler, Timeout oder HTTP-Fehler läuft das Diktat ohne Glättung weiter "
                       "(Layer-2-Text)."),
        ControlColors::secondary, nullptr);
    const SmoothingRemoteConfig& remote = input_.settings.layer3().smoothingRemote;
    remote_ = new RemoteAPIFieldsBlock(*llm_, RemoteAPIFieldsConfig::smoothing(),
                                       SpeechEngineSectionModel::endpointText(remote.endpoint), remote.model,
                                       footer, remoteHolder_);
    remote_->endpointField()->field()->setAccessibleName(QStringLiteral("Endpoint"));
    remote_->modelField()->field()->setAccessibleName(QStringLiteral("Modell"));
    remote_->keyField()->field()->setAccessibleName(QStringLiteral("API-Key"));
    remoteColumn->addWidget(remote_);
    connect(remote_, &RemoteAPIFieldsBlock::endpointCommitted, this, &Layer3Section::commitEndpoint);
    connect(remote_, &RemoteAPIFieldsBlock::modelChanged, this, &Layer3Section::setRemoteModel);

    buildSwitches(column);
    buildStyles(column);
    buildExpert(column);

    connect(&input_.settings, &AppSettings::layer3Changed, this, [this] {
        syncEndpointTextFromConfig();
        refreshAll();
    });
    voiceCommandsObserver_ = SettingObserver(writes_->voiceCommands(), [this](bool) { refreshSwitches(); });
    for (LLMModelDownloadController* controller : {input_.qwen, input_.gemma4}) {
        if (controller != nullptr) {
            connect(controller, &LLMModelDownloadController::stateChanged, this, &Layer3Section::refreshAll);
        }
    }
    if (input_.health != nullptr) {
        connect(input_.health, &SmoothingHealthMonitor::healthChanged, this, &Layer3Section::refreshAll);
    }
    if (input_.memoryProbe != nullptr) {
        connect(input_.memoryProbe, &LlamaServerMemoryProbe::changed, this, &Layer3Section::rebuildBanners);
    }
    connect(fm_, &FMAvailability::probedReadyChanged, this, &Layer3Section::refreshSwitches);
    refreshAll();
}

Layer3Section::~Layer3Section() {
    delete dialog_.data();
    delete popup_.data();
    // The remote fields use the controller, which goes before the children.
    delete remoteHolder_;
}

BackendChoiceRow* Layer3Section::row(Choice choice) const {
    const auto found = rowWidgets_.find(choice);
    return found == rowWidgets_.end() ? nullptr : found->second.data();
}

QToolButton* Layer3Section::actionIcon(Model::LocalModel model, const QString& symbol) const {
    const auto found = icons_.find({model, symbol});
    return found == icons_.end() ? nullptr : found->second.data();
}

QToolButton* Layer3Section::infoButton(Choice choice) const {
    const auto found = infoButtons_.find(choice);
    return found == infoButtons_.end() ? nullptr : found->second.data();
}

QWidget* Layer3Section::styleCard(int index) const {
    if (index < 0 || index >= static_cast<int>(cards_->cards.size())) {
        return nullptr;
    }
    return cards_->cards[static_cast<std::size_t>(index)].frame;
}

void Layer3Section::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    for (LLMModelDownloadController* controller : {input_.qwen, input_.gemma4}) {
        if (controller != nullptr) {
            controller->refreshInstalledState();
        }
    }
    if (!appeared_) {
        appeared_ = true;
        fm_->refresh();
    }
    syncEndpointTextFromConfig();
    llm_->refreshStoredAPIKeyState();
}

void Layer3Section::refreshAll() {
    rebuildBanners();
    rebuildRows();
    refreshSwitches();
    refreshStyles();
    refreshExpert();
}

// ---- Banners ---------------------------------------------------------------

void Layer3Section::rebuildBanners() {
    auto* column = qobject_cast<QVBoxLayout*>(banners_->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const LLMModelDownloadState none;
    const SmoothingHealth health =
        input_.health != nullptr ? input_.health->health() : SmoothingHealth::probing();
    auto show = [&](const std::optional<Model::Banner>& banner, LLMModelDownloadController* controller) {
        if (!banner) {
            return;
        }
        QPushButton* button = nullptr;
        if (banner->action != Model::Banner::Action::none && controller != nullptr) {
            button = Parts::smallButton(banner->buttonText);
            if (banner->action == Model::Banner::Action::pause) {
                connect(button, &QPushButton::clicked, controller,
                        &LLMModelDownloadController::cancelDownload);
            } else {
                connect(button, &QPushButton::clicked, controller,
                        &LLMModelDownloadController::startDownload);
            }
        }
        SettingsBannerShell* shell = nullptr;
        switch (banner->kind) {
        case Model::Banner::Kind::downloading:
            shell = Parts::downloadBanner(banner->title, banner->download.fractionCompleted,
                                          banner->download.bytesDownloaded, banner->download.totalBytes,
                                          banner->download.bytesPerSecond, button, banners_);
            break;
        case Model::Banner::Kind::verifying:
            shell = Parts::verifyingBanner(banner->title, banners_);
            break;
        case Model::Banner::Kind::helperBoot: {
            auto* content = new QWidget();
            auto* line = new QHBoxLayout(content);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            line->addWidget(Parts::busyIndicator(content));
            line->addWidget(Parts::captionLabel(banner->title, content), 1);
            shell = new SettingsBannerShell(banner->color, banner->symbol, content, nullptr, banners_);
            break;
        }
        case Model::Banner::Kind::failed:
        case Model::Banner::Kind::paused:
        case Model::Banner::Kind::health:
            shell = Parts::messageBanner(
                banner->color, banner->symbol,
                banner->kind == Model::Banner::Kind::health ? QString() : banner->title,
                banner->kind == Model::Banner::Kind::health ? banner->title : banner->detail, button,
                banners_);
            break;
        }
        shell->setObjectName(QStringLiteral("banner"));
        shell->setAccessibleName(banner->title);
        column->addWidget(shell);
    };
    show(Model::qwenSlot(input_.qwen != nullptr ? input_.qwen->state() : none,
                         input_.qwen != nullptr ? input_.qwen->resumableBytes() : std::nullopt,
                         input_.qwen != nullptr ? input_.qwen->expectedTotalBytes() : 0, health),
         input_.qwen);
    if (input_.gemma4 != nullptr) {
        show(Model::gemma4Slot(input_.gemma4->state(), input_.gemma4->resumableBytes(),
                               input_.gemma4->expectedTotalBytes()),
             input_.gemma4);
        show(Model::helperBootBanner(input_.settings.layer3().smoothingBackendChoice, input_.gemma4->state(),
                                     input_.memoryProbe != nullptr && input_.memoryProbe->isBooting()),
             nullptr);
    }
    banners_->setVisible(column->count() > 0);
    chainTabOrderInLayout(this);
}

// ---- Rows ------------------------------------------------------------------

void Layer3Section::rebuildRows() {
    const bool hadFocus = rows_ != nullptr && rows_->isAncestorOf(focusWidget());
    // The remote fields live on across rebuilds (typing must not lose focus).
    remoteHolder_->setParent(this);
    if (rows_ != nullptr) {
        rows_->hide();
        rows_->deleteLater();
    }
    rowWidgets_.clear();
    icons_.clear();
    infoButtons_.clear();
    rows_ = new QWidget(this);
    auto* stack = new QVBoxLayout(rows_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    const LLMModelDownloadState none;
    const Choice chosen = input_.settings.layer3().smoothingBackendChoice;
    for (const Model::BackendRow& spec :
         Model::backendRows(chosen, input_.qwen != nullptr ? input_.qwen->state() : none,
                            input_.gemma4 != nullptr ? input_.gemma4->state() : none, memoryBytes_)) {
        BackendChoiceRow::State state;
        state.isSelected = spec.isSelected;
        state.isModelMissing = spec.isModelMissing;
        state.isLoadedInactiveCandidate = spec.isLoadedInactiveCandidate;
        state.enabled = spec.enabled;
        auto* row = new BackendChoiceRow(spec.title, spec.badges, spec.detail, spec.secondary, state,
                                         trailing(spec.choice, rows_), rows_);
        row->choiceArea()->setAccessibleName(spec.title);
        connect(row, &BackendChoiceRow::selected, this, [this, spec] {
            if (const auto choice = Model::choiceOnClick(spec)) {
                select(*choice);
            }
        });
        rowWidgets_[spec.choice] = row;
        stack->addWidget(row);
        if (spec.choice == Choice::remote) {
            stack->addWidget(remoteHolder_);
            remoteHolder_->setVisible(Model::showsRemoteFields(chosen));
        }
    }
    rowsHost_->addWidget(rows_);
    rows_->show();
    if (hadFocus) {
        for (const auto& [choice, row] : rowWidgets_) {
            if (row && selectsSettingsRow(chosen, choice)) {
                row->choiceArea()->setFocus();
            }
        }
    }
    chainTabOrderInLayout(this);
}

QWidget* Layer3Section::trailing(Choice choice, QWidget* parent) {
    auto info = [this, choice](QWidget* group, const Model::HelpPopup& help) {
        QToolButton* button =
            symbolButton(QStringLiteral("info.circle"), help.headline, ControlColors::secondary, group);
        connect(button, &QToolButton::clicked, this, [this, button, help] { showHelp(button, help); });
        infoButtons_[choice] = button;
        return button;
    };
    auto* group = new QWidget(parent);
    auto* line = new QHBoxLayout(group);
    line->setContentsMargins(0, 2, 0, 0);
    line->setSpacing(4);
    switch (choice) {
    case Choice::automatic:
        line->addWidget(info(group, Model::fmReasonsPopup()));
        return group;
    case Choice::llamaCppHighQuality:
        line->addWidget(info(group, Model::gemma4HelpPopup()));
        line->addWidget(actionIcons(Model::LocalModel::gemma4, group));
        return group;
    case Choice::llamaCppDefault:
        line->addWidget(actionIcons(Model::LocalModel::qwen, group));
        return group;
    case Choice::appleFM:
    case Choice::remote:
    case Choice::off:
        break;
    }
    delete group;
    return nullptr;
}

QWidget* Layer3Section::actionIcons(Model::LocalModel model, QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* line = new QHBoxLayout(group);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    LLMModelDownloadController* controller = model == Model::LocalModel::qwen ? input_.qwen : input_.gemma4;
    if (controller == nullptr) {
        return group;
    }
    const Model::ActionIcons icons = Model::actionIcons(
        model, controller->state(), controller->resumableBytes(), Model::gemma4Available(memoryBytes_));
    auto add = [&](const QString& symbol, const QString& help, const PaletteColor& color) {
        QToolButton* button = symbolButton(symbol, help, color, group);
        icons_[{model, symbol}] = button;
        line->addWidget(button);
        return button;
    };
    switch (icons.kind) {
    case Model::ActionIcons::Kind::revealAndDelete:
        connect(add(QStringLiteral("folder"), Model::revealHelp(), ControlColors::secondary),
                &QToolButton::clicked, this, [this, model] {
                    if (input_.reveal) {
                        input_.reveal->reveal(Model::revealTarget(input_.modelsFolder, model));
                    }
                });
        connect(add(QStringLiteral("trash"), Model::deleteHelp(), Palette::red), &QToolButton::clicked,
                controller, &LLMModelDownloadController::deleteModel);
        break;
    case Model::ActionIcons::Kind::download: {
        QToolButton* button = add(icons.downloadSymbol, icons.downloadHelp, ControlColors::secondary);
        button->setEnabled(icons.downloadEnabled);
        connect(button, &QToolButton::clicked, controller, &LLMModelDownloadController::startDownload);
        break;
    }
    case Model::ActionIcons::Kind::progress:
        line->addWidget(Parts::busyIndicator(group));
        break;
    }
    return group;
}

void Layer3Section::showHelp(QToolButton* anchor, const Model::HelpPopup& help) {
    if (popup_) {
        const bool same = popup_->property("anchor").value<QObject*>() == anchor;
        popup_->close();
        delete popup_.data();
        if (same) {
            return;
        }
    }
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setProperty("anchor", QVariant::fromValue<QObject*>(anchor));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFixedWidth(help.width);
    frame->setAccessibleName(help.headline);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(semibold(help.headline, frame));
    column->addWidget(Parts::captionLabel(help.intro, frame));
    for (const QString& bullet : help.bullets) {
        column->addWidget(Parts::captionLabel(QStringLiteral("• ") + bullet, frame));
    }
    if (!help.subheading.isEmpty()) {
        auto* divider = new QFrame(frame);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addWidget(Parts::captionLabel(help.subheading, frame, true));
    }
    for (const QString& bullet : help.moreBullets) {
        column->addWidget(Parts::captionLabel(QStringLiteral("• ") + bullet, frame));
    }
    column->addWidget(Parts::footnoteLabel(help.footer, ControlColors::secondary, frame));
    frame->adjustSize();
    frame->move(anchor->mapToGlobal(QPoint(anchor->width(), 0)));
    popup_ = frame;
    frame->show();
}

void Layer3Section::select(Choice choice) {
    writes_->choose(choice);
}

// ---- Remote fields ---------------------------------------------------------

void Layer3Section::syncEndpointTextFromConfig() {
    const QString text =
        SpeechEngineSectionModel::endpointText(input_.settings.layer3().smoothingRemote.endpoint);
    if (remote_->endpointField()->text() != text) {
        remote_->endpointField()->setText(text);
    }
}

void Layer3Section::commitEndpoint(const QString& text) {
    writes_->setRemoteEndpoint(SpeechEngineSectionModel::endpointFromText(text));
}

void Layer3Section::setRemoteModel(const QString& text) {
    writes_->setRemoteModel(text);
}

// ---- Switches --------------------------------------------------------------

void Layer3Section::buildSwitches(QVBoxLayout* column) {
    memoryBox_ = new QWidget(this);
    auto* memoryColumn = new QVBoxLayout(memoryBox_);
    memoryColumn->setContentsMargins(0, 0, 0, 0);
    memoryColumn->setSpacing(4);
    memory_ = new QCheckBox(Model::memoryPriorityTitle(), memoryBox_);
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
    connect(memory_, &QCheckBox::clicked, this, [this](bool on) { writes_->setMemoryPriority(on); });

    shadow_ = switchBlock(column, Model::shadowTitle(), Model::shadowDescription(), this);
    connect(shadow_, &QCheckBox::clicked, this, [this](bool on) { writes_->setShadow(on); });
    auto* costText = Parts::captionLabel(Model::remoteCostText(), nullptr);
    QPushButton* reactivate = Parts::smallButton(Model::remoteCostButton());
    reactivate->setFlat(true);
    connect(reactivate, &QPushButton::clicked, this, &Layer3Section::askShadowReactivation);
    costBanner_ = new SettingsBannerShell(ControlColors::orange, QStringLiteral("info.circle"), costText,
                                          reactivate, this);
    column->addWidget(costBanner_);

    adaptive_ = switchBlock(column, Model::adaptiveTitle(), Model::adaptiveDescription(), this);
    connect(adaptive_, &QCheckBox::clicked, this, [this](bool on) { writes_->setAdaptive(on); });
    adaptiveHintText_ = Parts::captionLabel(QString(), nullptr);
    adaptiveHint_ = new SettingsBannerShell(ControlColors::secondary, QStringLiteral("info.circle"),
                                            adaptiveHintText_, nullptr, this);
    column->addWidget(adaptiveHint_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addSpacing(8);
    column->addWidget(divider);
    column->addSpacing(8);

    auto* voiceLine = new QHBoxLayout();
    voiceLine->setSpacing(4);
    voiceLine->addWidget(semibold(Model::voiceCommandsTitle(), this));
    QToolButton* help = symbolButton(QStringLiteral("info.circle"), Model::voiceCommandsHelp(),
                                     ControlColors::secondary, this);
    connect(help, &QToolButton::clicked, this, [this, help] {
        showHelp(help, {.headline = Model::voiceCommandsPhrasesHeading(),
                        .bullets = {},
                        .footer = Model::voiceCommandsPhrases().join(QLatin1Char('\n'))});
    });
    voiceLine->addWidget(help);
    voiceLine->addStretch(1);
    voice_ = new QCheckBox(this);
    voice_->setAccessibleName(Model::voiceCommandsTitle());
    voice_->setAccessibleDescription(Model::voiceCommandsDescription());
    voiceLine->addWidget(voice_);
    column->addLayout(voiceLine);
    column->addWidget(
        Parts::footnoteLabel(Model::voiceCommandsDescription(), ControlColors::secondary, this));
    connect(voice_, &QCheckBox::clicked, this, [this](bool on) { writes_->setVoiceCommands(on); });
}

void Layer3Section::refreshSwitches() {
    const Layer3Settings& s = input_.settings.layer3();
    const LLMModelDownloadState none;
    const std::optional<Model::MemoryModel> model = Model::memoryPriorityModel(
        s.smoothingBackendChoice, fm_->probedReady(), input_.qwen != nullptr ? input_.qwen->state() : none);
    memoryBox_->setVisible(model.has_value());
    if (model) {
        checkSilently(memory_, s.prioritizeSmoothingMemory);
        memory_->setEnabled(Model::memoryPriorityAvailable(*model, memoryBytes_));
        memoryFooter_->setText(Model::memoryPriorityFooter(*model, memoryBytes_));
        memory_->setAccessibleDescription(memoryFooter_->text());
        const auto warning = Model::memoryPriorityWarning(*model, memoryBytes_, s.prioritizeSmoothingMemory);
        memoryWarning_->setVisible(warning.has_value());
        if (warning) {
            memoryWarningText_->setText(warning->title + QLatin1Char('\n') + warning->text);
            QPalette palette = memoryWarningText_->palette();
            palette.setColor(QPalette::WindowText, toQColor(warning->color, palette));
            memoryWarningText_->setPalette(palette);
            memoryWarning_->setProperty("severity", toQColor(warning->color, palette));
        }
    }
    checkSilently(shadow_, s.layer3ShadowEnabled);
    shadow_->setEnabled(!Model::shadowToggleDisabled(s));
    costBanner_->setVisible(Model::showsRemoteCostBanner(s));
    checkSilently(adaptive_, s.layer3AdaptiveEnabled);
    adaptive_->setEnabled(!Model::adaptiveToggleDisabled(s.smoothingBackendChoice));
    const auto hint = Model::adaptiveHint(s.smoothingBackendChoice);
    adaptiveHint_->setVisible(hint.has_value());
    adaptiveHintText_->setText(hint.value_or(QString()));
    checkSilently(voice_, input_.settings.layer2().voiceCommandsEnabled);
}

void Layer3Section::confirm(const QString& title, const QString& message, const QString& confirmText,
                            QMessageBox::ButtonRole role, const std::function<void()>& onConfirm) {
    if (dialog_) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, this);
    box->setInformativeText(message);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* confirmButton = box->addButton(confirmText, role);
    QPushButton* cancel = box->addButton(Model::cancelButton(), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [box, confirmButton, onConfirm] {
        if (box->clickedButton() == confirmButton) {
            onConfirm();
        }
    });
    dialog_ = box;
    box->open();
}

void Layer3Section::askShadowReactivation() {
    confirm(Model::reactivationTitle(), Model::reactivationMessage(), Model::reactivationConfirm(),
            QMessageBox::DestructiveRole, [this] { writes_->reactivateShadow(); });
}

// ---- Styles ----------------------------------------------------------------

void Layer3Section::buildStyles(QVBoxLayout* column) {
    column->addSpacing(8);
    column->addWidget(semibold(Model::styleHeading(), this));
    column->addWidget(Parts::footnoteLabel(Model::styleIntro(), ControlColors::secondary, this));

    fixmodusText_ = Parts::footnoteLabel(QString(), ControlColors::primary, nullptr);
    auto* why = new QToolButton();
    why->setAutoRaise(true);
    connect(why, &QToolButton::clicked, this, [this, why] { showHelp(why, Model::fmReasonsPopup()); });
    fixmodus_ =
        new SettingsBannerShell(Palette::red, QStringLiteral("info.circle.fill"), fixmodusText_, why, this);
    column->addWidget(fixmodus_);

    for (Model::StyleCard& spec : Model::styleCards()) {
        Controls::Card card;
        card.spec = std::move(spec);
        card.frame = new QFrame(this);
        card.frame->setObjectName(QStringLiteral("styleCard"));
        auto* frame = static_cast<QFrame*>(card.frame);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* inner = new QVBoxLayout(frame);
        inner->setContentsMargins(8, 8, 8, 8);
        inner->setSpacing(4);
        auto* header = new QHBoxLayout();
        card.title = semibold(card.spec.title, frame);
        header->addWidget(card.title);
        card.state = Parts::captionLabel(QString(), frame);
        header->addWidget(card.state);
        header->addStretch(1);
        card.toggle = new QCheckBox(frame);
        card.toggle->setAccessibleName(card.spec.title);
        header->addWidget(card.toggle);
        card.lock = new QToolButton(frame);
        card.lock->setAutoRaise(true);
        card.lock->setIcon(QIcon(tintedSymbol(QStringLiteral("lock.fill"),
                                              toQColor(ControlColors::secondary, frame->palette()), 32)));
        card.lock->setAccessibleName(Model::lockButtonName());
        card.lock->setFocusPolicy(Qt::StrongFocus);
        connect(card.lock, &QToolButton::clicked, this, &Layer3Section::openExpertMode);
        header->addWidget(card.lock);
        inner->addLayout(header);
        card.presets = new SegmentedChoice(card.spec.presets, frame);
        inner->addWidget(card.presets);
        card.note = Parts::captionLabel(Model::styleOffNote(), frame);
        inner->addWidget(card.note);
        card.opacity = new QGraphicsOpacityEffect(frame);
        frame->setGraphicsEffect(card.opacity);
        const std::size_t index = cards_->cards.size();
        connect(card.toggle, &QCheckBox::clicked, this, [this, index](bool on) {
            Layer3Settings group = input_.settings.layer3();
            cards_->cards[index].spec.setOn(group, on);
            input_.settings.setLayer3(group);
        });
        card.presets->onPick = [this, index](int id) {
            const Model::StyleCard& c = cards_->cards[index].spec;
            Layer3Settings group = input_.settings.layer3();
            c.remember(group, id);
            input_.settings.setLayer3(group);
            group = input_.settings.layer3();
            if (c.isOn(group)) {
                c.apply(group, id);
                input_.settings.setLayer3(group);
            }
        };
        column->addWidget(frame);
        cards_->cards.push_back(card);
    }
}

void Layer3Section::refreshStyles() {
    const Layer3Settings& s = input_.settings.layer3();
    const std::optional<SmoothingBackendKind> active =
        input_.health != nullptr ? input_.health->activeKind() : std::nullopt;
    fixmodus_->setVisible(Model::showsFixmodusBanner(active));
    if (active) {
        fixmodusText_->setText(Model::fixmodusText(*active));
        if (auto* why = fixmodus_->findChild<QToolButton*>()) {
            why->setIcon(QIcon(tintedSymbol(QStringLiteral("questionmark.circle"),
                                            toQColor(ControlColors::secondary, palette()), 32)));
            why->setToolTip(Model::fixmodusHelp(*active));
            why->setAccessibleName(Model::fixmodusHelp(*active));
        }
    }
    const SmoothingCapabilities caps = Model::activeCapabilities(active, s);
    for (Controls::Card& card : cards_->cards) {
        const bool honoured = caps.contains(card.spec.capability);
        const bool on = card.spec.isOn(s);
        QPalette titlePalette = card.title->palette();
        titlePalette.setColor(
            QPalette::WindowText,
            toQColor(honoured ? ControlColors::primary : ControlColors::secondary, titlePalette));
        card.title->setPalette(titlePalette);
        card.state->setVisible(honoured);
        card.state->setText(Model::styleStateWord(on));
        card.toggle->setVisible(honoured);
        checkSilently(card.toggle, on);
        card.lock->setVisible(!honoured);
        const QString hint = Model::capabilityLockHint(card.spec.lockCategory, active, s);
        card.lock->setToolTip(hint);
        card.lock->setAccessibleDescription(hint);
        card.presets->setCurrent(card.spec.shownPreset(s));
        for (QPushButton* button : card.presets->buttons()) {
            button->setEnabled(on && honoured);
        }
        card.note->setVisible(honoured && !on);
        card.opacity->setOpacity(honoured ? 1.0 : Model::lockedCardOpacity);
    }
}

// ---- Expert mode -------------------------------------------------------------

void Layer3Section::buildExpert(QVBoxLayout* column) {
    disclosure_ = new QToolButton(this);
    disclosure_->setText(Model::expertDisclosure());
    disclosure_->setAccessibleName(Model::expertDisclosure());
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setAutoRaise(true);
    disclosure_->setCheckable(true);
    connect(disclosure_, &QToolButton::clicked, this, [this](bool open) {
        expertExpanded_ = open;
        refreshExpert();
    });
    column->addSpacing(8);
    column->addWidget(disclosure_);

    expertContent_ = new QWidget(this);
    auto* content = new QVBoxLayout(expertContent_);
    content->setContentsMargins(0, 4, 0, 0);
    content->setSpacing(8);
    auto* line = new QHBoxLayout();
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new QLabel(Model::expertToggleTitle(), expertContent_));
    texts->addWidget(
        Parts::footnoteLabel(Model::expertToggleDetail(), ControlColors::secondary, expertContent_));
    line->addLayout(texts, 1);
    expertSwitch_ = new QCheckBox(expertContent_);
    expertSwitch_->setAccessibleName(Model::expertToggleTitle());
    expertSwitch_->setAccessibleDescription(Model::expertToggleDetail());
    line->addWidget(expertSwitch_, 0, Qt::AlignTop);
    content->addLayout(line);
    connect(expertSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            checkSilently(expertSwitch_, false);
            askExpertActivation();
            return;
        }
        writes_->setExpertPromptStyles(false);
    });

    pickers_ = new QWidget(expertContent_);
    auto* pickerColumn = new QVBoxLayout(pickers_);
    pickerColumn->setContentsMargins(0, 4, 0, 0);
    pickerColumn->setSpacing(4);
    auto* caption = Parts::footnoteLabel(Model::expertPickersCaption(), ControlColors::secondary, pickers_);
    pickerColumn->addWidget(caption);
    for (const Model::ExpertPickerRow& spec : Model::expertPickerRows()) {
        auto* rowLine = new QHBoxLayout();
        rowLine->setSpacing(8);
        auto* title = new QLabel(spec.title, pickers_);
        title->setFixedWidth(140);
        rowLine->addWidget(title);
        QStringList labels;
        for (SmoothingPromptStyle style : spec.styles) {
            labels << Model::promptStyleLabel(style);
        }
        auto* group = new SegmentedChoice(labels, pickers_);
        rowLine->addWidget(group, 1);
        for (QPushButton* button : group->buttons()) {
            button->setAccessibleName(spec.title + QStringLiteral(": ") + button->text());
        }
        const std::size_t index = cards_->pickers.size();
        group->onPick = [this, index](int id) {
            const Model::ExpertPickerRow& row = cards_->pickers[index].first;
            writes_->setPromptStyle(row, row.styles.at(static_cast<std::size_t>(id)));
        };
        pickerColumn->addLayout(rowLine);
        cards_->pickers.emplace_back(spec, group);
    }
    content->addWidget(pickers_);
    column->addWidget(expertContent_);
}

void Layer3Section::refreshExpert() {
    const Layer3Settings& s = input_.settings.layer3();
    if (!expertExpanded_ && expertAnimation_) {
        expertAnimation_->stop(); // deletes itself
        expertAnimation_ = nullptr;
        expertContent_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    checkSilently(disclosure_, expertExpanded_);
    disclosure_->setArrowType(expertExpanded_ ? Qt::DownArrow : Qt::RightArrow);
    expertContent_->setVisible(expertExpanded_);
    checkSilently(expertSwitch_, s.expertPromptStyleEnabled);
    pickers_->setVisible(s.expertPromptStyleEnabled);
    for (const auto& [row, group] : cards_->pickers) {
        const auto found = std::ranges::find(row.styles, s.*(row.setting));
        group->setCurrent(found == row.styles.end() ? -1 : static_cast<int>(found - row.styles.begin()));
    }
}

void Layer3Section::openExpertMode() {
    if (expertExpanded_) {
        return;
    }
    expertExpanded_ = true;
    refreshExpert();
    auto* animation = new QPropertyAnimation(expertContent_, "maximumHeight", this);
    animation->setDuration(Model::expertOpeningMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0);
    animation->setEndValue(expertContent_->sizeHint().height());
    connect(animation, &QPropertyAnimation::finished, this, [this] {
        expertAnimation_ = nullptr;
        expertContent_->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    expertAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Layer3Section::askExpertActivation() {
    confirm(Model::expertActivationTitle(), Model::expertActivationMessage(),
            Model::expertActivationConfirm(), QMessageBox::AcceptRole,
            [this] { writes_->setExpertPromptStyles(true); });
}

} // namespace wf
