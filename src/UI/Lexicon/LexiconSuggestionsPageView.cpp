#include "UI/Lexicon/LexiconSuggestionsPageView.h"

#include "UI/Components/MainScheduler.h"
#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconToolControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace wf {

using LexiconToolControls::secondaryLabel;

LexiconSuggestionsPageView::LexiconSuggestionsPageView(LexiconSuggestionsModel::Sources sources,
                                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("lexiconSuggestionsPage"));
    if (sources.scheduler == nullptr) {
        ownScheduler_ = std::make_unique<QtMainScheduler>();
        sources.scheduler = ownScheduler_.get();
    }
    model_ = new LexiconSuggestionsModel(std::move(sources), this);
    QVBoxLayout* column = LexiconControls::scrollingColumn(this, QMargins(24, 24, 39, 24));
    QWidget* content = column->parentWidget();
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    title_ = LexiconControls::plainLabel(QString(), content, 1.25, true);
    title_->setObjectName(QStringLiteral("suggestionsTitle"));
    header->addWidget(title_);
    header->addWidget(
        secondaryLabel(QStringLiteral("Aus deinen Korrekturen im Verlauf gelernt. Bleibt verschlüsselt "
                                      "auf diesem Gerät — wird nicht hochgeladen."),
                       content));
    column->addLayout(header);
    bannerSlot_ = new QVBoxLayout;
    column->addLayout(bannerSlot_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(24);
    column->addLayout(cards_);
    column->addStretch(1);
    connect(model_, &LexiconSuggestionsModel::changed, this, &LexiconSuggestionsPageView::rebuild);
    model_->refresh();
}

// The scheduler goes first and takes its pending timers with it.
LexiconSuggestionsPageView::~LexiconSuggestionsPageView() = default;

QWidget* LexiconSuggestionsPageView::card(const QString& suggestionId) const {
    for (QWidget* found : findChildren<QWidget*>(QStringLiteral("suggestionCard"))) {
        if (found->property("suggestionId").toString() == suggestionId &&
            !LexiconControls::isRetired(found)) {
            return found;
        }
    }
    return nullptr;
}

void LexiconSuggestionsPageView::rebuild() {
    title_->setText(model_->headerTitle());
    QWidget* content = title_->parentWidget();
    const QString focused = LexiconControls::focusedName(content);
    LexiconControls::clearLayout(bannerSlot_);
    banner_ = model_->banner() ? buildBanner(*model_->banner(), content) : nullptr;
    if (banner_ != nullptr) {
        bannerSlot_->addWidget(banner_);
    }
    LexiconControls::clearLayout(cards_);
    if (model_->suggestions().empty()) {
        cards_->addWidget(LexiconToolControls::emptyState(
            QStringLiteral("Noch keine Vorschläge"),
            QStringLiteral(
                "Sobald du im Verlauf einen Begriff mehrfach korrigierst, den die Spracherkennung falsch "
                "versteht, schlägt Wortfunk ihn hier zur Aufnahme ins Wörterbuch vor. Die Auswertung läuft "
                "lokal auf deinem Gerät."),
            content));
    }
    for (const AliasSuggestion& suggestion : model_->suggestions()) {
        cards_->addWidget(buildCard(suggestion, content));
    }
    LexiconControls::showAll(bannerSlot_);
    LexiconControls::showAll(cards_);
    LexiconControls::restoreFocus(content, focused);
}

QWidget* LexiconSuggestionsPageView::buildBanner(const LexiconSuggestionBanner& banner, QWidget* parent) {
    auto* text = LexiconControls::plainLabel(banner.text(), nullptr, 0.95);
    text->setObjectName(QStringLiteral("bannerText"));
    text->setWordWrap(true);
    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    if (!banner.actionTitle().isEmpty()) {
        auto* action = new QPushButton(banner.actionTitle(), trailing);
        action->setObjectName(QStringLiteral("bannerAction"));
        connect(action, &QPushButton::clicked, model_, &LexiconSuggestionsModel::runBannerAction);
        buttons->addWidget(action);
    }
    QToolButton* close = LexiconControls::symbolButton(QStringLiteral("xmark.circle.fill"),
                                                       QStringLiteral("Hinweis schließen"), trailing);
    connect(close, &QToolButton::clicked, model_, &LexiconSuggestionsModel::closeBanner);
    buttons->addWidget(close);
    const bool ignored = banner.kind == LexiconSuggestionBanner::Kind::ignored;
    auto* shell = new SettingsBannerShell(Palette::green,
                                          ignored ? QStringLiteral("xmark.circle.fill")
                                                  : QStringLiteral("checkmark.circle.fill"),
                                          text, trailing, parent);
    shell->setObjectName(QStringLiteral("suggestionBanner"));
    return shell;
}

QWidget* LexiconSuggestionsPageView::buildCard(const AliasSuggestion& suggestion, QWidget* parent) {
    auto* card = new LexiconCard(parent, 0.05);
    card->setObjectName(QStringLiteral("suggestionCard"));
    card->setProperty("suggestionId", suggestion.id);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(LexiconControls::plainLabel(suggestion.suggestedTerm, card, 1.0, true));
    QLabel* frequency = LexiconControls::plainLabel(
        QString::number(suggestion.frequency) + QStringLiteral("×"), card, 0.8, true);
    frequency->setObjectName(QStringLiteral("frequency"));
    frequency->setToolTip(QStringLiteral("So oft im Verlauf korrigiert"));
    row->addWidget(frequency);
    row->addStretch(1);
    QToolButton* ignore = LexiconControls::symbolButton(QStringLiteral("xmark.circle.fill"),
                                                        QStringLiteral("Diesen Vorschlag ignorieren"), card);
    ignore->setObjectName(QStringLiteral("ignore-") + suggestion.id);
    ignore->setAccessibleName(QStringLiteral("Diesen Vorschlag ignorieren: ") + suggestion.suggestedTerm);
    // At the next turn: the click's own card goes away with the refresh.
    connect(ignore, &QToolButton::clicked, model_, [model = model_, suggestion] {
        QMetaObject::invokeMethod(
            model, [model, suggestion] { model->ignore(suggestion); }, Qt::QueuedConnection);
    });
    row->addWidget(ignore);
    column->addLayout(row);
    QLabel* heard = secondaryLabel(LexiconSuggestionsModel::heardLine(suggestion), card);
    heard->setObjectName(QStringLiteral("heardLine"));
    column->addWidget(heard);
    QLabel* action = secondaryLabel(model_->actionLine(suggestion), card);
    action->setObjectName(QStringLiteral("actionLine"));
    column->addWidget(action);
    if (suggestion.realWordRisk) {
        column->addWidget(
            new InlineNotice(InlineNotice::Style::pill,
                             QStringLiteral("»") + suggestion.heardSurface +
                                 QStringLiteral("« ist ein echtes Wort — vor dem Annehmen bearbeiten "
                                                "empfohlen, sonst trifft die Korrektur auch legitime "
                                                "Vorkommen."),
                             card));
    }
    if (!suggestion.exampleContext.isEmpty()) {
        QLabel* example = secondaryLabel(suggestion.exampleContext, card);
        example->setMaximumHeight(example->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(example);
    }
    return card;
}

} // namespace wf
