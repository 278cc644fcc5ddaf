/*
 * Lays out the speech-to-text settings section and keeps it in step with its model. Clicks go to
 * the model, and the model's signals come back to redraw the widgets, so no widget decides for
 * itself what is chosen. The banners, remote fields and footer are built once, while the engine
 * rows are replaced as a whole on every `changed`. Deleting a model takes the long way round: the
 * trash icon marks an engine as pending in the model, the resulting signal opens the dialog, and
 * the dialog's answer returns to the model.
 */
#include "UI/Settings/SpeechEngineSection.h"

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

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

using Model = SpeechEngineSectionModel;
namespace Parts = SpeechEngineBannersParts;

namespace {

// `parent` must not be null, as its palette resolves the colour. The object name joins "action:"
// and the symbol, for example "action:trash". An icon has no text, so the tooltip doubles as the
// name for screen readers.
QToolButton* iconButton(const QString& symbol, const QString& tooltip, const PaletteColor& color,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setObjectName(QStringLiteral("action:") + symbol);
    button->setIcon(QIcon(tintedSymbol(symbol, toQColor(color, parent->palette()), 32)));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // A tool button takes focus by Tab alone by default; this lets a click focus it too.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

// `remote_` starts as null because it needs the notes widget, which is put together in the body
// first.
SpeechEngineSection::SpeechEngineSection(SpeechEngineSectionModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , banners_(new SpeechEngineBanners(this))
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
    // The fields start with the stored endpoint and model name. Later changes of the endpoint
    // reach the field through syncEndpointText().
    remote_ = new RemoteAPIFieldsBlock(model_.controller(), RemoteAPIFieldsConfig::speechToText(),
                                       model_.endpoint(), model_.modelName(), notes, this);
    // The fields carry their captions for screen readers.
    remote_->endpointField()->field()->setAccessibleName(QStringLiteral("Endpoint"));
    remote_->modelField()->field()->setAccessibleName(QStringLiteral("Modell"));
    remote_->keyField()->field()->setAccessibleName(QStringLiteral("API-Key"));
    column->addWidget(remote_);

    auto* footerRow = new QHBoxLayout();
    footerRow->addStretch(1);
    QFont footerFont = footer_->font();
    // Scales with the user's font: 10 points become 8.5.
    footerFont.setPointSizeF(footerFont.pointSizeF() * 0.85);
    footer_->setFont(footerFont);
    QPalette footerPalette = footer_->palette();
    footerPalette.setColor(QPalette::WindowText, toQColor(ControlColors::secondary, footerPalette));
    footer_->setPalette(footerPalette);
    footerRow->addWidget(footer_);
    column->addLayout(footerRow);

    connect(remote_, &RemoteAPIFieldsBlock::endpointCommitted, &model_,
            &SpeechEngineSectionModel::commitEndpoint);
    connect(remote_, &RemoteAPIFieldsBlock::modelChanged, &model_, &SpeechEngineSectionModel::setModelName);
    connect(banners_, &SpeechEngineBanners::cancelRequested, &model_,
            &SpeechEngineSectionModel::cancelDownload);
    connect(banners_, &SpeechEngineBanners::retryRequested, &model_,
            &SpeechEngineSectionModel::retryDownload);
    connect(&model_, &SpeechEngineSectionModel::changed, this, &SpeechEngineSection::refresh);
    // Banners have a signal of their own, so a report from the downloads redraws the banners
    // without replacing the engine rows and disturbing their focus.
    connect(&model_, &SpeechEngineSectionModel::bannersChanged, this,
            [this] { banners_->setBanners(model_.banners()); });
    connect(&model_, &SpeechEngineSectionModel::endpointChanged, this,
            &SpeechEngineSection::syncEndpointText);
    connect(&model_, &SpeechEngineSectionModel::pendingDeleteChanged, this,
            &SpeechEngineSection::refreshConfirmation);
    // The signals report later changes only, so the first state is drawn by hand.
    banners_->setBanners(model_.banners());
    refresh();
}

// As a child, the dialog would go with the QWidget base anyway. Deleting it here ends it while the
// members its `finished` handler uses still exist. With no dialog open the pointer is null and the
// delete does nothing.
SpeechEngineSection::~SpeechEngineSection() {
    delete confirmation_.data();
}

// Null for a choice without a row, such as the speech analyser on a system that has none.
BackendChoiceRow* SpeechEngineSection::row(Choice choice) const {
    const auto found = rowWidgets_.find(choice);
    return found == rowWidgets_.end() ? nullptr : found->second.data();
}

// Null when the engine's row does not carry that icon now: "folder" and "trash" exist for a
// verified model, "arrow.down.circle" for one that is not.
QToolButton* SpeechEngineSection::actionIcon(LocalSTTEngine engine, const QString& symbol) const {
    const auto found = icons_.find({engine, symbol});
    return found == icons_.end() ? nullptr : found->second.data();
}

// Runs each time the section comes on screen. The asset probe started by shown() answers later,
// through `changed` and refresh(), so the rows may first appear with the previous answer.
void SpeechEngineSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncEndpointText();
    model_.shown();
}

void SpeechEngineSection::refresh() {
    rebuildRows();
    remote_->setVisible(model_.showsRemote());
    footer_->setText(model_.footer());
}

void SpeechEngineSection::rebuildRows() {
    // Keep the keyboard focus on the row being rebuilt where there was one.
    const bool hadFocus = rows_ != nullptr && rows_->isAncestorOf(focusWidget());
    // The call may come from a click inside these very rows: the install button's click emits
    // `changed` before its handler returns. The old container must outlive that handler, hence
    // deleteLater(). Hiding it at once keeps old and new rows from showing together.
    if (rows_ != nullptr) {
        rows_->hide();
        rows_->deleteLater();
    }
    // The old widgets live on until the event loop deletes them, so their QPointers are not null
    // yet. Without clearing, the lookups could hand out widgets on their way out.
    rowWidgets_.clear();
    icons_.clear();
    appleButton_ = nullptr;
    appleError_ = nullptr;
    rows_ = new QWidget(this);
    auto* stack = new QVBoxLayout(rows_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    for (const SpeechEngineSectionModel::Row& each : model_.rows()) {
        // Stays null for the remote API, and for the speech analyser unless its asset is known to
        // be missing.
        QWidget* trailing = nullptr;
        if (each.engine) {
            trailing = actionIcons(each);
        } else if (each.choice == Choice::apple) {
            trailing = appleTrailing(each);
        }
        BackendChoiceRow::State state;
        state.isSelected = each.selected;
        state.isModelMissing = each.modelMissing;
        state.isLoadedInactiveCandidate = true;
        auto* row =
            new BackendChoiceRow(each.title, each.badges, each.detail, std::nullopt, state, trailing, rows_);
        // The choice is captured by value because `each` belongs to a temporary list that is gone
        // after the loop.
        connect(row, &BackendChoiceRow::selected, this,
                [this, choice = each.choice] { model_.choose(choice); });
        rowWidgets_[each.choice] = row;
        stack->addWidget(row);
        if (each.appleInstallError) {
            appleError_ = Parts::footnoteLabel(*each.appleInstallError, ControlColors::orange, rows_);
            stack->addWidget(appleError_);
        }
    }
    rowsHost_->addWidget(rows_);
    // Focus goes to the chosen row, not to the widget that had it: from Whisper's trash icon it
    // moves to Parakeet's row if Parakeet is chosen. If the chosen engine has no row, it is not
    // restored.
    if (hadFocus) {
        if (BackendChoiceRow* selected = row(model_.chosen())) {
            selected->choiceArea()->setFocus();
        }
    }
    // New widgets join the end of Qt's tab chain, behind the remote fields built long before, so
    // the order is set again after each rebuild.
    chainTabOrderInLayout(this);
}

// Requires `each.engine` to be set, which rebuildRows() checks. The engine is copied for the click
// handlers, since they outlive the row data.
QWidget* SpeechEngineSection::actionIcons(const SpeechEngineSectionModel::Row& each) {
    const LocalSTTEngine engine = *each.engine;
    auto* group = new QWidget();
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(4);
    // The key needs the engine as well as the symbol: with both models verified there are two
    // "trash" icons, and the second would replace the first.
    auto addIcon = [&](const QString& symbol, const QString& tooltip, const PaletteColor& color) {
        QToolButton* button = iconButton(symbol, tooltip, color, group);
        icons_[{engine, symbol}] = button;
        row->addWidget(button);
        return button;
    };
    if (each.modelVerified) {
        connect(addIcon(QStringLiteral("folder"), Model::revealTooltip(), ControlColors::secondary),
                &QToolButton::clicked, this, [this, engine] { model_.revealModel(engine); });
        // Deletes nothing yet; it marks the engine as pending, which opens the confirmation.
        connect(addIcon(QStringLiteral("trash"), Model::deleteTooltip(), Palette::red), &QToolButton::clicked,
                this, [this, engine] { model_.askToDelete(engine); });
    } else {
        connect(addIcon(QStringLiteral("arrow.down.circle"), Model::downloadTooltip(engine),
                        ControlColors::secondary),
                &QToolButton::clicked, this, [this, engine] { model_.download(engine); });
    }
    return group;
}

// Returns null unless the asset is known to be missing. During an installation the button stays in
// place but disabled, beside the busy indicator. After a failure it is enabled again, because the
// asset still counts as missing.
QWidget* SpeechEngineSection::appleTrailing(const SpeechEngineSectionModel::Row& each) {
    appleButton_ = nullptr;
    if (!each.offersAppleInstall) {
        return nullptr;
    }
    auto* group = new QWidget();
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(4);
    if (each.appleInstalling) {
        row->addWidget(Parts::busyIndicator(group), 0, Qt::AlignVCenter);
    }
    appleButton_ = Parts::smallButton(Model::appleInstallButton(), group);
    appleButton_->setEnabled(!each.appleInstalling);
    connect(appleButton_, &QPushButton::clicked, &model_, &SpeechEngineSectionModel::installApple);
    row->addWidget(appleButton_);
    return group;
}

// Also runs after the user's own commit in this field, as storing the endpoint signals a change.
// The model then returns no text, and what was typed is left alone.
void SpeechEngineSection::syncEndpointText() {
    const auto text =
        SpeechEngineSectionModel::endpointTextToShow(remote_->endpointField()->text(), model_.endpointURL());
    if (text) {
        remote_->endpointField()->setText(*text);
    }
}

// Brings the dialog in line with the model's pending deletion: none pending closes an open dialog,
// one pending opens a dialog unless one is already up.
void SpeechEngineSection::refreshConfirmation() {
    const std::optional<LocalSTTEngine> pending = model_.pendingDelete();
    if (!pending) {
        if (confirmation_) {
            // Closing ends in the `finished` handler, which calls cancelDelete(). Nothing is
            // pending by then, so that call changes nothing and the round stops.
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
    // Deletion on closing sets `confirmation_` back to null, which lets the next request open a
    // dialog.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* remove = box->addButton(Model::deleteButton(), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(Model::cancelButton(), QMessageBox::RejectRole);
    // Enter and Escape both lead to cancelling, so a stray key press does not remove a model.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, remove, engine] {
        // With custom buttons the result code has no fixed meaning, so the clicked button decides.
        // Any other way of closing counts as cancelling.
        if (box->clickedButton() == remove) {
            model_.confirmDelete(engine);
        } else {
            model_.cancelDelete();
        }
    });
    confirmation_ = box;
    // Returns at once instead of blocking; the answer arrives through `finished`.
    box->open();
}

} // namespace wf
