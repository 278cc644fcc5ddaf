/*
 * Shows the choice of smoothing backend as status banners, a list of selectable rows and the
 * fields of the remote service. The constructor creates the lasting parts; rebuildBanners and
 * rebuildRows then replace their content, each comparing the model's state with the one it last
 * built and returning early when they match. Rows get their info, download, reveal and delete
 * buttons from trailing and actionIcons, which also record them in lookup maps. Clicks go to the
 * model or the overlays, and the block shows the outcome at the next rebuild.
 */
#include "UI/Settings/Layer3BackendBlock.h"

#include "UI/Components/BorderedFields.h"
#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/Layer3SectionParts.h"
#include "UI/Settings/SpeechEngineBannersParts.h"
#include "UI/Settings/SpeechEngineSectionModel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

namespace Texts = Layer3SectionTexts;
namespace Parts = SpeechEngineBannersParts;
using Choice = SmoothingBackendChoice;
using Layer3Widgets::symbolButton;

// The section is the context object of the connections made here, so Qt drops them when it is
// destroyed. The handlers capture this block, which must therefore live as long as they can fire.
Layer3BackendBlock::Layer3BackendBlock(Layer3SectionModel& model, Layer3Overlays& overlays, QWidget* section,
                                       QVBoxLayout* column)
    : model_(model)
    , overlays_(overlays)
    , section_(section) {
    banners_ = new QWidget(section);
    auto* bannerColumn = new QVBoxLayout(banners_);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    bannerColumn->setSpacing(6);
    column->addWidget(banners_);

    // Once rows are built it holds three items in order: the rows up to the remote one, the remote
    // fields, and the remaining rows.
    rowsHost_ = new QVBoxLayout();
    rowsHost_->setContentsMargins(0, 0, 0, 0);
    rowsHost_->setSpacing(4);
    column->addLayout(rowsHost_);

    remoteHolder_ = new QWidget(section);
    auto* remoteColumn = new QVBoxLayout(remoteHolder_);
    remoteColumn->setContentsMargins(16, 4, 0, 4);
    auto* footer = Parts::footnoteLabel(
        QStringLiteral("Bei Netzwerkfehler, Timeout oder HTTP-Fehler läuft das Diktat ohne Glättung weiter "
                       "(Layer-2-Text)."),
        ControlColors::secondary, nullptr);
    remote_ = new RemoteAPIFieldsBlock(model_.remoteController(), RemoteAPIFieldsConfig::smoothing(),
                                       model_.endpointText(), model_.remoteModel(), footer, remoteHolder_);
    remote_->endpointField()->field()->setAccessibleName(QStringLiteral("Endpoint"));
    remote_->modelField()->field()->setAccessibleName(QStringLiteral("Modell"));
    remote_->keyField()->field()->setAccessibleName(QStringLiteral("API-Key"));
    remoteColumn->addWidget(remote_);
    // The fields keep their place (and the keyboard) for the block's life;
    // the rows are built around them.
    rowsHost_->addWidget(remoteHolder_);
    remoteHolder_->setVisible(model_.showsRemoteFields());
    QObject::connect(remote_, &RemoteAPIFieldsBlock::endpointCommitted, section,
                     [this](const QString& text) { model_.commitEndpoint(text); });
    QObject::connect(remote_, &RemoteAPIFieldsBlock::modelChanged, section,
                     [this](const QString& text) { model_.setRemoteModel(text); });
}

Layer3BackendBlock::~Layer3BackendBlock() {
    // The remote fields use the model's controller, which may go before the
    // section's children.
    delete remoteHolder_;
}

BackendChoiceRow* Layer3BackendBlock::row(Choice choice) const {
    // Null when the last rebuild made no row for this choice.
    const auto found = rowWidgets_.find(choice);
    return found == rowWidgets_.end() ? nullptr : found->second.data();
}

QToolButton* Layer3BackendBlock::actionIcon(Texts::LocalModel model, const QString& symbol) const {
    // The symbol is part of the key because one model can have two icons at once, folder and
    // trash.
    const auto found = icons_.find({model, symbol});
    return found == icons_.end() ? nullptr : found->second.data();
}

QToolButton* Layer3BackendBlock::infoButton(Choice choice) const {
    // Only the automatic and the high quality row get an info button; the other choices give null.
    const auto found = infoButtons_.find(choice);
    return found == infoButtons_.end() ? nullptr : found->second.data();
}

void Layer3BackendBlock::rebuildBanners() {
    std::vector<Layer3SectionModel::ShownBanner> shownBanners = model_.banners();
    if (builtBanners_ == shownBanners) {
        return; // the same banners stay as they stand
    }
    auto* column = qobject_cast<QVBoxLayout*>(banners_->layout());
    // takeAt passes the layout item to the caller, but not the widget, so the two are deleted
    // separately. A banner's own button may have led to this rebuild, so its widget must outlive
    // the running click handler; deleteLater waits for the event loop, and hide takes the old
    // banner off the screen until then.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const Layer3SectionModel::ShownBanner& shown : shownBanners) {
        const Texts::Banner& banner = shown.banner;
        // Stays null for a banner without a model, which has nothing for an action to work on.
        QPushButton* button = nullptr;
        if (shown.model) {
            button = Parts::smallButton(banner.buttonText);
            // Model and action are copied, as the handler runs long after this loop variable is
            // gone.
            QObject::connect(
                button, &QPushButton::clicked, section_,
                [this, model = *shown.model, action = banner.action] { model_.bannerAction(model, action); });
        }
        SettingsBannerShell* shell = nullptr;
        switch (banner.kind) {
        case Texts::Banner::Kind::downloading:
            shell = Parts::downloadBanner(banner.title, banner.download.fractionCompleted,
                                          banner.download.bytesDownloaded, banner.download.totalBytes,
                                          banner.download.bytesPerSecond, button, banners_);
            break;
        case Texts::Banner::Kind::verifying:
            shell = Parts::verifyingBanner(banner.title, banners_);
            break;
        // Built by hand from a busy indicator and a caption, with no progress figures and no
        // button.
        case Texts::Banner::Kind::helperBoot: {
            auto* content = new QWidget();
            auto* line = new QHBoxLayout(content);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            line->addWidget(Parts::busyIndicator(content));
            line->addWidget(Parts::captionLabel(banner.title, content), 1);
            shell = new SettingsBannerShell(banner.color, banner.symbol, content, nullptr, banners_);
            break;
        }
        case Texts::Banner::Kind::failed:
        case Texts::Banner::Kind::paused:
        case Texts::Banner::Kind::health: {
            const bool health = banner.kind == Texts::Banner::Kind::health;
            // A health banner has only its one text, which goes into the detail place with an
            // empty title. Failed and paused banners fill both places.
            shell = Parts::messageBanner(banner.color, banner.symbol, health ? QString() : banner.title,
                                         health ? banner.title : banner.detail, button, banners_);
            break;
        }
        }
        shell->setObjectName(QStringLiteral("banner"));
        shell->setAccessibleName(banner.title);
        column->addWidget(shell);
    }
    // An empty but visible container would still take up the column's spacing.
    banners_->setVisible(column->count() > 0);
    // Moved only now, since the loop above refers to its elements.
    builtBanners_ = std::move(shownBanners);
    // Qt puts new widgets at the end of the focus chain, so without this Tab would reach the new
    // banner buttons after the rows.
    chainTabOrderInLayout(section_);
}

void Layer3BackendBlock::rebuildRows() {
    // Stands before the early return, so the fields follow the model even when the rows stay the
    // same.
    remoteHolder_->setVisible(model_.showsRemoteFields());
    // The icons are part of the compared state: a finished download can swap the busy indicator
    // for folder and trash, which needs a rebuild even if the row data is equal.
    RowsState state{model_.rows(), model_.actionIcons(Texts::LocalModel::qwen),
                    model_.actionIcons(Texts::LocalModel::gemma4)};
    // A change elsewhere in the section (a typed endpoint or model name, a
    // switch) leaves the rows as they are: nothing is rebuilt under the user.
    if (builtRows_ == state) {
        return;
    }
    // Read before the old rows are hidden, because hiding a focused widget moves the focus away.
    const QWidget* focus = section_->focusWidget();
    const bool hadFocus = (rowsAbove_ != nullptr && rowsAbove_->isAncestorOf(focus)) ||
                          (rowsBelow_ != nullptr && rowsBelow_->isAncestorOf(focus));
    for (QWidget* old : {rowsAbove_, rowsBelow_}) {
        if (old != nullptr) {
            // Same order as for the banners: the click that led here may come from a button inside
            // these rows, so they are hidden now and deleted later.
            rowsHost_->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    // Must come before the loop, in which trailing enters the new buttons into icons_ and
    // infoButtons_.
    rowWidgets_.clear();
    icons_.clear();
    infoButtons_.clear();
    auto group = [this] {
        auto* widget = new QWidget(section_);
        auto* stack = new QVBoxLayout(widget);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        return widget;
    };
    rowsAbove_ = group();
    rowsBelow_ = group();
    // Rows go into the upper group up to and including the remote one, then into the lower. With
    // the rows A, remote, B, the fields end up between remote and B. Without a remote row, all of
    // them stay in the upper group.
    QWidget* into = rowsAbove_;
    const Choice chosen = model_.chosen();
    for (const Texts::BackendRow& spec : state.rows) {
        BackendChoiceRow::State rowState;
        rowState.isSelected = spec.isSelected;
        rowState.isModelMissing = spec.isModelMissing;
        rowState.isLoadedInactiveCandidate = spec.isLoadedInactiveCandidate;
        rowState.enabled = spec.enabled;
        auto* row = new BackendChoiceRow(spec.title, spec.badges, spec.detail, spec.secondary, rowState,
                                         trailing(spec.choice, into), into);
        row->choiceArea()->setAccessibleName(spec.title);
        // Captures a copy of spec, since the reference ends with the loop and state is moved away
        // below.
        QObject::connect(row, &BackendChoiceRow::selected, section_, [this, spec] { model_.select(spec); });
        rowWidgets_[spec.choice] = row;
        into->layout()->addWidget(row);
        if (spec.choice == Choice::remote) {
            into = rowsBelow_; // the remote fields stand under the remote row
        }
    }
    // The remote fields are the only item left in the layout at this point, so inserting at 0 and
    // appending at the end puts one group on each side of them.
    rowsHost_->insertWidget(0, rowsAbove_);
    rowsHost_->addWidget(rowsBelow_);
    // A group without rows is hidden so that it adds no spacing around the remote fields.
    rowsAbove_->setVisible(rowsAbove_->layout()->count() > 0);
    rowsBelow_->setVisible(rowsBelow_->layout()->count() > 0);
    builtRows_ = std::move(state);
    // The control that had the focus is going away, so the focus moves to the row of the chosen
    // backend. If it was elsewhere, such as in a remote field, it is left alone.
    if (hadFocus) {
        for (const auto& [choice, row] : rowWidgets_) {
            if (row && selectsSettingsRow(chosen, choice)) {
                row->choiceArea()->setFocus();
            }
        }
    }
    chainTabOrderInLayout(section_);
}

// Builds the buttons at the right end of a row, or returns null for a choice that has none. The
// buttons are children of the returned group and go away with the row.
QWidget* Layer3BackendBlock::trailing(Choice choice, QWidget* parent) {
    // Creates an info button and records it for infoButton. The button is also passed to showHelp
    // together with its text.
    auto info = [this, choice](QWidget* group, const Texts::HelpPopup& help) {
        QToolButton* button =
            symbolButton(QStringLiteral("info.circle"), help.headline, ControlColors::secondary, group);
        QObject::connect(button, &QToolButton::clicked, section_,
                         [this, button, help] { overlays_.showHelp(button, help); });
        infoButtons_[choice] = button;
        return button;
    };
    auto* group = new QWidget(parent);
    auto* line = new QHBoxLayout(group);
    line->setContentsMargins(0, 2, 0, 0);
    line->setSpacing(4);
    switch (choice) {
    case Choice::automatic:
        line->addWidget(info(group, Texts::fmReasonsPopup()));
        return group;
    case Choice::llamaCppHighQuality:
        line->addWidget(info(group, Texts::gemma4HelpPopup()));
        line->addWidget(actionIcons(Texts::LocalModel::gemma4, group));
        return group;
    case Choice::llamaCppDefault:
        line->addWidget(actionIcons(Texts::LocalModel::qwen, group));
        return group;
    case Choice::appleFM:
    case Choice::remote:
    case Choice::off:
        break;
    }
    // No button was added for these choices, and nothing else refers to the group yet, so it can
    // be deleted at once.
    delete group;
    return nullptr;
}

// Returns a group in every case, empty when the model offers no icons, so callers can add it to
// their layout without a check.
QWidget* Layer3BackendBlock::actionIcons(Texts::LocalModel model, QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* line = new QHBoxLayout(group);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    const std::optional<Texts::ActionIcons> icons = model_.actionIcons(model);
    if (!icons) {
        return group;
    }
    // Captures by reference, which works because it is only called within this function. It
    // returns the button so that each case can connect its own action.
    auto add = [&](const QString& symbol, const QString& help, const PaletteColor& color) {
        QToolButton* button = symbolButton(symbol, help, color, group);
        icons_[{model, symbol}] = button;
        line->addWidget(button);
        return button;
    };
    switch (icons->kind) {
    case Texts::ActionIcons::Kind::revealAndDelete:
        QObject::connect(add(QStringLiteral("folder"), Texts::revealHelp(), ControlColors::secondary),
                         &QToolButton::clicked, section_, [this, model] { model_.revealModel(model); });
        QObject::connect(add(QStringLiteral("trash"), Texts::deleteHelp(), Palette::red),
                         &QToolButton::clicked, section_, [this, model] { model_.deleteModel(model); });
        break;
    case Texts::ActionIcons::Kind::download: {
        // The symbol comes from the model here, so actionIcon finds this button only under that
        // same symbol.
        QToolButton* button = add(icons->downloadSymbol, icons->downloadHelp, ControlColors::secondary);
        button->setEnabled(icons->downloadEnabled);
        QObject::connect(button, &QToolButton::clicked, section_,
                         [this, model] { model_.downloadModel(model); });
        break;
    }
    // Nothing is entered in icons_, so actionIcon gives null for this model while the indicator
    // shows.
    case Texts::ActionIcons::Kind::progress:
        line->addWidget(Parts::busyIndicator(group));
        break;
    }
    return group;
}

// Brings the endpoint field in line with the stored address after a change from outside.
// endpointTextToShow compares the shown text with the stored one; when it returns nothing, the
// field is not touched, so typing is not disturbed.
void Layer3BackendBlock::syncEndpointText() {
    const auto text =
        SpeechEngineSectionModel::endpointTextToShow(remote_->endpointField()->text(), model_.endpointURL());
    if (text) {
        remote_->endpointField()->setText(*text);
    }
}

} // namespace wf
