#include "UI/Lexicon/LexiconSuggestionsModel.h"

#include "History/HistoryStore.h"
#include "Lexicon/LexiconStore.h"
#include "UI/Components/MainScheduler.h"
#include "UI/Lexicon/HistoryAliasMiningRecords.h"

namespace wf {

namespace {

QString guillemets(const QString& text) {
    return QStringLiteral("»") + text + QStringLiteral("«");
}

} // namespace

QString LexiconSuggestionBanner::id() const {
    if (const auto* accepted = std::get_if<Accepted>(&value)) {
        return QStringLiteral("accepted-") + accepted->term;
    }
    if (const auto* bulk = std::get_if<Bulk>(&value)) {
        return QStringLiteral("bulk-%1-%2").arg(bulk->accepted).arg(bulk->skipped);
    }
    return QStringLiteral("ignored-") + std::get<Ignored>(value).suggestion.id;
}

QString LexiconSuggestionBanner::text() const {
    if (const auto* accepted = std::get_if<Accepted>(&value)) {
        return guillemets(accepted->term) + QStringLiteral(" in ") + guillemets(accepted->libName) +
               QStringLiteral(" aufgenommen.");
    }
    if (const auto* bulk = std::get_if<Bulk>(&value)) {
        if (bulk->skipped < 1) {
            return QString::number(bulk->accepted) + QStringLiteral(" Vorschläge angenommen.");
        }
        return QString::number(bulk->accepted) + QStringLiteral(" angenommen, ") +
               QString::number(bulk->skipped) + QStringLiteral(" mit Warnung übersprungen.");
    }
    return guillemets(std::get<Ignored>(value).suggestion.suggestedTerm) +
           QStringLiteral(" wird nicht mehr vorgeschlagen.");
}

QString LexiconSuggestionBanner::actionTitle() const {
    if (std::holds_alternative<Accepted>(value)) {
        return QStringLiteral("Eintrag öffnen");
    }
    if (std::holds_alternative<Ignored>(value)) {
        return QStringLiteral("Rückgängig");
    }
    return {};
}

LexiconSuggestionsModel::LexiconSuggestionsModel(Sources sources, QObject* parent)
    : QObject(parent)
    , sources_(std::move(sources))
    , decisions_(sources_.decisionsFile.isEmpty()
                     ? AliasSuggestionDecisionStore::loadOrSeed()
                     : AliasSuggestionDecisionStore::loadOrSeed(sources_.decisionsFile)) {
    connect(sources_.store, &LexiconStore::revisionChanged, this, &LexiconSuggestionsModel::refresh);
}

LexiconSuggestionsModel::~LexiconSuggestionsModel() = default;

QString LexiconSuggestionsModel::headerTitle() const {
    if (suggestions_.empty()) {
        return QStringLiteral("Keine Vorschläge");
    }
    const auto count = suggestions_.size();
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" Begriff wird") : QStringLiteral(" Begriffe werden")) +
           QStringLiteral(" oft verhört");
}

std::optional<std::pair<QUuid, LexiconEntry>>
LexiconSuggestionsModel::userLibEntry(const QString& term) const {
    const QString key = term.trimmed().toLower();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    for (const LexiconLibrary& library : sources_.store->libraries()) {
        if (!library.kind.isUser()) {
            continue;
        }
        for (const LexiconEntry& entry : library.entries) {
            if (entry.term.toLower() == key) {
                return std::pair(library.id, entry);
            }
        }
    }
    return std::nullopt;
}

QString LexiconSuggestionsModel::libName(const QUuid& libId) const {
    for (const LexiconLibrary& library : sources_.store->libraries()) {
        if (library.id == libId) {
            return library.name;
        }
    }
    return QStringLiteral("Wörterbuch");
}

QString LexiconSuggestionsModel::heardLine(const AliasSuggestion& suggestion) {
    QStringList forms{guillemets(suggestion.heardSurface)};
    for (const QString& variant : suggestion.variants) {
        if (variant != suggestion.heardSurface) {
            forms << guillemets(variant);
        }
    }
    return QStringLiteral("erkannt als: ") + forms.join(QStringLiteral(", "));
}

QString LexiconSuggestionsModel::actionLine(const AliasSuggestion& suggestion) const {
    if (const auto target = userLibEntry(suggestion.suggestedTerm)) {
        return QStringLiteral("Alias zu ") + guillemets(libName(target->first));
    }
    return QStringLiteral("Neuer Eintrag · klingt wie: ") + suggestion.heardSurface;
}

void LexiconSuggestionsModel::refresh() {
    AliasMiningRequest request;
    if (!sources_.history.isNull()) {
        request.entries = HistoryAliasMiningRecords::open(sources_.history->entries());
    }
    for (const LexiconEntry& entry : sources_.store->entries()) {
        request.existingRules.push_back(LexiconRule::from(entry.ruleSource()));
    }
    request.rejected = decisions_->rejectedIDs();
    request.dismissedVariants = decisions_->dismissedVariantsByID();
    request.minFrequency = 2;
    suggestions_ = LexiconAliasMiner::mine(request, *sources_.checker);
    Q_EMIT changed();
}

void LexiconSuggestionsModel::ignore(const AliasSuggestion& suggestion) {
    decisions_->reject(suggestion.id);
    setBanner({LexiconSuggestionBanner::Ignored{suggestion}});
    scheduleBannerDismiss(std::chrono::seconds(8));
    refresh();
}

void LexiconSuggestionsModel::runBannerAction() {
    if (!banner_) {
        return;
    }
    const LexiconSuggestionBanner shown = *banner_;
    if (const auto* accepted = std::get_if<LexiconSuggestionBanner::Accepted>(&shown.value)) {
        closeBanner();
        if (openLibrary) {
            openLibrary(accepted->libId);
        }
    } else if (const auto* ignored = std::get_if<LexiconSuggestionBanner::Ignored>(&shown.value)) {
        decisions_->restore(ignored->suggestion.id);
        closeBanner();
        refresh();
    }
}

void LexiconSuggestionsModel::closeBanner() {
    banner_.reset();
    Q_EMIT changed();
}

void LexiconSuggestionsModel::setBanner(LexiconSuggestionBanner banner) {
    banner_ = std::move(banner);
    Q_EMIT changed();
}

void LexiconSuggestionsModel::scheduleBannerDismiss(std::chrono::milliseconds delay) {
    if (sources_.scheduler == nullptr) {
        return;
    }
    const QString shown = banner_ ? banner_->id() : QString();
    QPointer<LexiconSuggestionsModel> self(this);
    sources_.scheduler->schedule(delay, [self, shown] {
        if (self && (self->banner_ ? self->banner_->id() : QString()) == shown) {
            self->closeBanner();
        }
    });
}

} // namespace wf
