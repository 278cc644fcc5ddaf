#include "UI/Settings/SpeechEngineSection.h"

#include "Models/ModelInventoryStore.h"
#include "Models/STTModelDownloadController.h"
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
#include "Supervision/STTHealthMonitor.h"
#include "Transcription/AppleSpeechAnalyzerEngine.h"
#include "UI/Components/BorderedFields.h"
#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/SpeechEngineBanners.h"
#include "UI/Settings/SpeechEngineBannersParts.h"
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"
#include "UI/Settings/SpeechEngineSectionModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace Model = SpeechEngineSectionModel;
namespace Parts = SpeechEngineBannersParts;

namespace {

QToolButton* iconButton(const QString& symbol, const QString& tooltip, const PaletteColor& color,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setObjectName(QStringLiteral("action:") + symbol);
    button->setIcon(QIcon(tintedSymbol(symbol, toQColor(color, parent->palette()), 32)));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

SpeechEngineSection::SpeechEngineSection(AppSettings& appSettings, std::shared_ptr<KeychainStore> keychain,
                                         ModelInventoryStore& modelInventoryStore,
                                         STTBackendController::EngineSwapper engineSwapper,
                                         STTHealthMonitor* sttHealth,
                                         STTModelDownloadController* sttModelDownload,
                                         std::shared_ptr<FileManagerRevealing> reveal,
                                         std::shared_ptr<StreamingCapableEngine> appleEngine, QWidget* parent)
    : QWidget(parent)
    , appSettings_(appSettings)
    , inventory_(modelInventoryStore)
    , controller_(std::make_unique<STTBackendController>(
          appSettings, std::move(keychain), modelInventoryStore, sttModelDownload, std::move(engineSwapper),
          std::move(reveal), sttHealth != nullptr ? sttHealth->runtimeTracker() : nullptr))
    , appleAsset_(new SpeechEngineSectionAppleAsset(
          appleEngine ? std::move(appleEngine)
                      : std::make_shared<AppleSpeechAnalyzerEngine>(QStringLiteral("de-DE")),
          this))
    , banners_(sttModelDownload != nullptr ? new SpeechEngineBanners(*sttModelDownload, sttHealth, this)
                                           : new SpeechEngineBanners(this))
    , rowsHost_(new QVBoxLayout())
    , remote_(nullptr)
    , footer_(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(10);
    column->addWidget(banners_);
    rowsHost_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rowsHost_);

    auto* notes = new QWidget();
    auto* notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    QLabel* servers = Parts::footnoteLabel(Model::remoteServersNote(), ControlColors::secondary, notes);
    servers->setTextFormat(Qt::RichText); // a fixed text with one code span
    notesColumn->addWidget(servers);
    notesColumn->addWidget(
        Parts::footnoteLabel(Model::remoteFallbackNote(), ControlColors::secondary, notes));
    lastEndpoint_ = appSettings_.stt().backend.endpoint;
    remote_ = new RemoteAPIFieldsBlock(*controller_, RemoteAPIFieldsConfig::speechToText(),
                                       Model::endpointText(lastEndpoint_), appSettings_.stt().backend.model,
                                       notes, this);
    // The fields carry their captions for screen readers.
    remote_->endpointField()->field()->setAccessibleName(QStringLiteral("Endpoint"));
    remote_->modelField()->field()->setAccessibleName(QStringLiteral("Modell"));
    remote_->keyField()->field()->setAccessibleName(QStringLiteral("API-Key"));
    column->addWidget(remote_);

    auto* footerRow = new QHBoxLayout();
    footerRow->addStretch(1);
    QFont footerFont = footer_->font();
    footerFont.setPointSizeF(footerFont.pointSizeF() * 0.85);
    footer_->setFont(footerFont);
    QPalette footerPalette = footer_->palette();
    footerPalette.setColor(QPalette::WindowText, toQColor(ControlColors::secondary, footerPalette));
    footer_->setPalette(footerPalette);
    footerRow->addWidget(footer_);
    column->addLayout(footerRow);

    connect(remote_, &RemoteAPIFieldsBlock::endpointCommitted, this, &SpeechEngineSection::commitEndpoint);
    connect(remote_, &RemoteAPIFieldsBlock::modelChanged, this, &SpeechEngineSection::setModel);
    connect(&appSettings_, &AppSettings::sttChanged, this, [this] {
        rebuildRows();
        refreshRemote();
        if (appSettings_.stt().backend.endpoint != lastEndpoint_) {
            lastEndpoint_ = appSettings_.stt().backend.endpoint;
            syncEndpointTextFromConfig();
        }
    });
    connect(&inventory_, &ModelInventoryStore::inventoryChanged, this, [this] {
        rebuildRows();
        refreshFooter();
    });
    connect(appleAsset_, &SpeechEngineSectionAppleAsset::changed, this, &SpeechEngineSection::rebuildRows);
    connect(controller_.get(), &STTBackendController::pendingSTTDeleteChanged, this,
            &SpeechEngineSection::refreshConfirmation);
    rebuildRows();
    refreshRemote();
    refreshFooter();
}

SpeechEngineSection::~SpeechEngineSection() {
    delete confirmation_.data();
}

BackendChoiceRow* SpeechEngineSection::row(Choice choice) const {
    const auto found = rowWidgets_.find(choice);
    return found == rowWidgets_.end() ? nullptr : found->second.data();
}

QToolButton* SpeechEngineSection::actionIcon(LocalSTTEngine engine, const QString& symbol) const {
    const auto found = icons_.find({engine, symbol});
    return found == icons_.end() ? nullptr : found->second.data();
}

void SpeechEngineSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncEndpointTextFromConfig();
    controller_->refreshStoredAPIKeyState();
    appleAsset_->probe();
}

void SpeechEngineSection::rebuildRows() {
    // Keep the keyboard focus on the row being rebuilt where there was one.
    const bool hadFocus = rows_ != nullptr && rows_->isAncestorOf(focusWidget());
    if (rows_ != nullptr) {
        rows_->hide();
        rows_->deleteLater();
    }
    rowWidgets_.clear();
    icons_.clear();
    rows_ = new QWidget(this);
    auto* stack = new QVBoxLayout(rows_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    const Choice chosen = controller_->effectiveSTTChoice();
    const ModelInventory inventory = inventory_.inventory();

    auto add = [&](Choice choice, const QString& title, const QList<BadgeSpec>& badges, const QString& detail,
                   bool missing, QWidget* trailing) {
        BackendChoiceRow::State state;
        state.isSelected = chosen == choice;
        state.isModelMissing = missing;
        state.isLoadedInactiveCandidate = true;
        auto* row = new BackendChoiceRow(title, badges, detail, std::nullopt, state, trailing, rows_);
        connect(row, &BackendChoiceRow::selected, this,
                [this, choice] { controller_->setEffectiveSTTChoice(choice); });
        rowWidgets_[choice] = row;
        stack->addWidget(row);
    };
    for (const auto& [choice, engine] : {std::pair{Choice::parakeet, LocalSTTEngine::parakeetTdtV3},
                                         std::pair{Choice::whisper, LocalSTTEngine::whisperLargeV3}}) {
        const bool active = chosen == choice;
        QList<BadgeSpec> badges = Model::baseBadges(engine);
        badges << badgeSpecs(controller_->badges(engine, active));
        add(choice, Model::rowTitle(engine), badges, Model::rowDetail(engine),
            !inventory.entry(engine).verified, actionIcons(engine));
    }
    // A speech analyser this system does not have is no choice: it could
    // never be installed, and its health would refuse every recording.
    appleButton_ = nullptr;
    appleError_ = nullptr;
    if (appleAsset_->exists()) {
        const std::optional<bool>& available = appleAsset_->available();
        add(Choice::apple, Model::appleTitle(), Model::appleBadges(available, chosen == Choice::apple),
            Model::appleDetail(), available == false, appleTrailing());
        if (const auto& error = appleAsset_->installError()) {
            appleError_ = Parts::footnoteLabel(*error, ControlColors::orange, rows_);
            stack->addWidget(appleError_);
        }
    }
    add(Choice::remote, Model::remoteTitle(), Model::remoteBadges(), Model::remoteDetail(), false, nullptr);
    rowsHost_->addWidget(rows_);
    if (hadFocus) {
        if (BackendChoiceRow* selected = row(chosen)) {
            selected->choiceArea()->setFocus();
        }
    }
    chainTabOrderInLayout(this);
}

QWidget* SpeechEngineSection::actionIcons(LocalSTTEngine engine) {
    auto* group = new QWidget();
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(4);
    auto addIcon = [&](const QString& symbol, const QString& tooltip, const PaletteColor& color) {
        QToolButton* button = iconButton(symbol, tooltip, color, group);
        icons_[{engine, symbol}] = button;
        row->addWidget(button);
        return button;
    };
    if (controller_->installedModelInfo(engine).isVerified) {
        connect(addIcon(QStringLiteral("folder"), Model::revealTooltip(), ControlColors::secondary),
                &QToolButton::clicked, this,
                [this, engine] { controller_->revealSTTModelInFileManager(engine); });
        connect(addIcon(QStringLiteral("trash"), Model::deleteTooltip(), Palette::red), &QToolButton::clicked,
                this, [this, engine] { controller_->setPendingSTTDelete(engine); });
    } else {
        connect(addIcon(QStringLiteral("arrow.down.circle"), Model::downloadTooltip(engine),
                        ControlColors::secondary),
                &QToolButton::clicked, this, [this, engine] { controller_->requestDownload(engine); });
    }
    return group;
}

QWidget* SpeechEngineSection::appleTrailing() {
    appleButton_ = nullptr;
    if (appleAsset_->available() != false) {
        return nullptr;
    }
    auto* group = new QWidget();
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(4);
    if (appleAsset_->installing()) {
        row->addWidget(Parts::busyIndicator(group), 0, Qt::AlignVCenter);
    }
    appleButton_ = Parts::smallButton(Model::appleInstallButton(), group);
    appleButton_->setEnabled(!appleAsset_->installing());
    connect(appleButton_, &QPushButton::clicked, appleAsset_, &SpeechEngineSectionAppleAsset::install);
    row->addWidget(appleButton_);
    return group;
}

void SpeechEngineSection::refreshRemote() {
    remote_->setVisible(controller_->effectiveSTTChoice() == Choice::remote);
}

void SpeechEngineSection::refreshFooter() {
    footer_->setText(Model::diskFooter(controller_->totalDiskBytes()));
}

void SpeechEngineSection::syncEndpointTextFromConfig() {
    const QString text = Model::endpointText(appSettings_.stt().backend.endpoint);
    if (remote_->endpointField()->text() != text) {
        remote_->endpointField()->setText(text);
    }
}

void SpeechEngineSection::commitEndpoint(const QString& text) {
    const Setting<STTBackendConfig> backend(appSettings_, u"stt-backend.json");
    STTBackendConfig config = backend.get();
    const std::optional<QUrl> endpoint = Model::endpointFromText(text);
    if (config.endpoint != endpoint) {
        config.endpoint = endpoint;
        backend.set(config);
    }
}

void SpeechEngineSection::setModel(const QString& text) {
    const Setting<STTBackendConfig> backend(appSettings_, u"stt-backend.json");
    STTBackendConfig config = backend.get();
    if (config.model != text) {
        config.model = text;
        backend.set(config);
    }
}

void SpeechEngineSection::refreshConfirmation() {
    const std::optional<LocalSTTEngine> pending = controller_->pendingSTTDelete();
    if (!pending) {
        if (confirmation_) {
            confirmation_->close();
        }
        return;
    }
    if (confirmation_) {
        return;
    }
    const LocalSTTEngine engine = *pending;
    auto* box = new QMessageBox(QMessageBox::Warning, Model::deleteTitle(engine), Model::deleteTitle(engine),
                                QMessageBox::NoButton, this);
    box->setInformativeText(Model::deleteMessage(engine));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* remove = box->addButton(Model::deleteButton(), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(Model::cancelButton(), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, remove, engine] {
        if (box->clickedButton() == remove) {
            controller_->deleteSTTModel(engine);
        } else if (controller_->pendingSTTDelete()) {
            controller_->setPendingSTTDelete(std::nullopt);
        }
    });
    confirmation_ = box;
    box->open();
}

} // namespace wf
