/*
 * Holds what the suggestions page shows: the mined list, the chosen target library and at most one
 * banner. refresh() is the centre: it collects history, lexicon rules and past decisions into one
 * request, mines it and replaces the list. Ignoring and undoing first write the decision and then
 * refresh, so the list always follows from the stored decisions. State changes end in changed(),
 * on which the page redraws. Accepting is left to a LexiconAcceptFlow that works back on this
 * model.
 */
#include "UI/Lexicon/LexiconSuggestionsModel.h"

#include "Lexicon/AliasSuggestionDecisionSource.h"

#include "Foundation/Scheduler.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Lexicon/HistoryAliasMiningRecords.h"
#include "UI/Lexicon/LexiconAcceptFlow.h"

#include <QPointer>
#include <algorithm>

namespace wf {

namespace {

QString guillemets(const QString& text) {
    return QStringLiteral("»") + text + QStringLiteral("«");
}

} // namespace

LexiconSuggestionBanner LexiconSuggestionBanner::acceptedInto(const QString& term, const QString& libName,
                                                              const QUuid& libId) {
    LexiconSuggestionBanner banner;
    banner.kind = Kind::accepted;
    banner.term = term;
    banner.libName = libName;
    banner.libId = libId;
    return banner;
}

LexiconSuggestionBanner LexiconSuggestionBanner::bulkAccepted(int accepted, int skipped) {
    LexiconSuggestionBanner banner;
    banner.kind = Kind::bulk;
    banner.accepted = accepted;
    banner.skipped = skipped;
    return banner;
}

LexiconSuggestionBanner LexiconSuggestionBanner::ignoredSuggestion(const AliasSuggestion& suggestion) {
    LexiconSuggestionBanner banner;
    banner.kind = Kind::ignored;
    banner.suggestion = suggestion;
    return banner;
}

// Built from the banner's content, so bulkAccepted(3, 1) gives "bulk-3-1". scheduleBannerDismiss()
// compares these strings to tell whether the banner it was started for is still up.
QString LexiconSuggestionBanner::id() const {
    switch (kind) {
    case Kind::accepted:
        return QStringLiteral("accepted-") + term;
    case Kind::bulk:
        return QStringLiteral("bulk-%1-%2").arg(accepted).arg(skipped);
    case Kind::ignored:
        break;
    }
    return QStringLiteral("ignored-") + suggestion.id;
}

QString LexiconSuggestionBanner::text() const {
    switch (kind) {
    case Kind::accepted:
        return guillemets(term) + QStringLiteral(" in ") + guillemets(libName) +
               QStringLiteral(" aufgenommen.");
    case Kind::bulk:
        // With nothing skipped the sentence names the suggestions; 3 accepted and 2 skipped
        // instead read "3 angenommen, 2 mit Warnung übersprungen."
        if (skipped < 1) {
            return GermanFormat::counted(accepted, QStringLiteral("Vorschlag"),
                                         QStringLiteral("Vorschläge")) +
                   QStringLiteral(" angenommen.");
        }
        return GermanFormat::count(accepted) + QStringLiteral(" angenommen, ") +
               GermanFormat::count(skipped) + QStringLiteral(" mit Warnung übersprungen.");
    case Kind::ignored:
        break;
    }
    return guillemets(suggestion.suggestedTerm) + QStringLiteral(" wird nicht mehr vorgeschlagen.");
}

QString LexiconSuggestionBanner::actionTitle() const {
    switch (kind) {
    case Kind::accepted:
        return QStringLiteral("Eintrag öffnen");
    case Kind::ignored:
        return QStringLiteral("Rückgängig");
    case Kind::bulk:
        break;
    }
    // A bulk banner has no action: the empty title keeps the page from building a button, and
    // runBannerAction() does nothing for this kind.
    return {};
}

// Fills in a missing scheduler and decision source, which later code uses without a check. The
// spell checker gets no default, so the caller must set it before the first refresh(). Nothing is
// mined directly here; the owner connects to changed() and then calls refresh().
LexiconSuggestionsModel::LexiconSuggestionsModel(Sources sources, QObject* parent)
    : QObject(parent)
    , sources_(std::move(sources)) {
    // sources_.scheduler is a plain pointer that owns nothing; ownScheduler_ keeps the fallback
    // alive as long as the model.
    if (sources_.scheduler == nullptr) {
        ownScheduler_ = std::make_unique<QtScheduler>();
        sources_.scheduler = ownScheduler_.get();
    }
    if (!sources_.decisions) {
        sources_.decisions =
            std::make_shared<AliasSuggestionDecisionSource>(AliasSuggestionDecisionStore::defaultFile());
    }
    sources_.lexicon.revisionChanged(this, [this] { refresh(); });
    // Made last, when the sources are complete. As a QObject child it is deleted by the base
    // destructor, after this class's own members are gone, so its destructor must not use the
    // model.
    accepts_ = new LexiconAcceptFlow(*this, this);
}

// Defined here because the header only forward-declares Scheduler, and the unique_ptr needs the
// full type to delete it.
LexiconSuggestionsModel::~LexiconSuggestionsModel() = default;

AliasSuggestionDecisionStore& LexiconSuggestionsModel::decisions() {
    return *sources_.decisions->store();
}

// The verb is part of the counted forms because it changes with the number: "Begriff wird" against
// "Begriffe werden".
QString LexiconSuggestionsModel::headerTitle() const {
    if (suggestions_.empty()) {
        return QStringLiteral("Keine Vorschläge");
    }
    return GermanFormat::counted(static_cast<std::int64_t>(suggestions_.size()),
                                 QStringLiteral("Begriff wird"), QStringLiteral("Begriffe werden")) +
           QStringLiteral(" oft verhört");
}

std::optional<std::pair<QUuid, LexiconEntry>>
LexiconSuggestionsModel::userLibEntry(const QString& term) const {
    // Only the argument is trimmed; stored terms are just lower-cased. " Kubernetes " therefore
    // finds an entry "kubernetes".
    const QString key = term.trimmed().toLower();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    for (const LexiconLibrary& library : sources_.lexicon.libraries()) {
        if (!library.kind.isUser()) {
            continue;
        }
        for (const LexiconEntry& entry : library.entries) {
            if (entry.term.toLower() == key) {
                // The entry is copied, so the result stays valid when the lexicon changes later.
                return std::pair(library.id, entry);
            }
        }
    }
    return std::nullopt;
}

// Looks through all libraries, not just the user's, and falls back to a generic word when the id
// is no longer there.
QString LexiconSuggestionsModel::libName(const QUuid& libId) const {
    for (const LexiconLibrary& library : sources_.lexicon.libraries()) {
        if (library.id == libId) {
            return library.name;
        }
    }
    return QStringLiteral("Wörterbuch");
}

// The pointers lead to the lexicon's own library objects. Use them at once and keep ids instead,
// as a lexicon change may invalidate them.
std::vector<const LexiconLibrary*> LexiconSuggestionsModel::userLibraries() const {
    std::vector<const LexiconLibrary*> found;
    for (const LexiconLibrary& library : sources_.lexicon.libraries()) {
        if (library.kind.isUser()) {
            found.push_back(&library);
        }
    }
    return found;
}

std::optional<QUuid> LexiconSuggestionsModel::newestUserLib() const {
    const auto libraries = userLibraries();
    return libraries.empty() ? std::nullopt : std::optional(libraries.back()->id);
}

// The chosen id is checked on each call and not cleared when its library disappears. With user
// libraries A, B, C and A chosen the result is A; once A is deleted it is C; with no user library
// left it is empty.
std::optional<QUuid> LexiconSuggestionsModel::resolveTarget() const {
    if (selectedLibId_) {
        for (const LexiconLibrary* library : userLibraries()) {
            if (library->id == *selectedLibId_) {
                return library->id;
            }
        }
    }
    return newestUserLib();
}

void LexiconSuggestionsModel::selectLibrary(const QUuid& libId) {
    selectedLibId_ = libId;
    Q_EMIT changed();
}

QString LexiconSuggestionsModel::targetLabel() const {
    const auto target = resolveTarget();
    return target ? libName(*target) : QStringLiteral("Wörterbuch wählen");
}

bool LexiconSuggestionsModel::hasSafeSuggestion() const {
    return std::ranges::any_of(suggestions_, [](const AliasSuggestion& s) { return !s.realWordRisk; });
}

QString LexiconSuggestionsModel::heardLine(const AliasSuggestion& suggestion) {
    QStringList forms{guillemets(suggestion.heardSurface)};
    for (const QString& variant : suggestion.variants) {
        // The comparison is exact, so a variant differing from the heard form only in case is
        // still listed.
        if (variant != suggestion.heardSurface) {
            forms << guillemets(variant);
        }
    }
    return QStringLiteral("erkannt als: ") + forms.join(QStringLiteral(", "));
}

LexiconSuggestionsModel::ActionLine
LexiconSuggestionsModel::actionLine(const AliasSuggestion& suggestion) const {
    // Names the library that already holds the term, which can be another one than the current
    // target.
    if (const auto target = userLibEntry(suggestion.suggestedTerm)) {
        return {QStringLiteral("Alias zu ") + guillemets(libName(target->first)),
                QStringLiteral("arrow.triangle.merge")};
    }
    return {QStringLiteral("Neuer Eintrag · klingt wie: ") + suggestion.heardSurface, QStringLiteral("plus")};
}

void LexiconSuggestionsModel::refresh() {
    if (!sources_.decisions->isLoaded()) {
        // Several calls before the decisions are read register just one callback. The flag is set
        // before registering, so a callback that ran at once could still clear it. Until then the
        // list stays as it is and changed() is not emitted.
        if (!awaitingDecisions_) {
            awaitingDecisions_ = true;
            sources_.decisions->whenLoaded(this, [this](AliasSuggestionDecisionStore&) {
                awaitingDecisions_ = false;
                refresh();
            });
        }
        return;
    }
    AliasMiningRequest request;
    // Calling an unset std::function would throw; without history the request simply keeps its
    // default entries.
    if (sources_.historyEntries) {
        request.entries = HistoryAliasMiningRecords::open(sources_.historyEntries());
    }
    for (const LexiconEntry& entry : sources_.lexicon.entries()) {
        request.existingRules.push_back(LexiconRule::from(entry.ruleSource()));
    }
    request.rejected = decisions().rejectedIDs();
    request.dismissedVariants = decisions().dismissedVariantsByID();
    request.minFrequency = 2;
    // Runs synchronously and replaces the whole vector, so references into suggestions() are
    // invalid afterwards.
    suggestions_ = LexiconAliasMiner::mine(request, *sources_.checker);
    Q_EMIT changed();
}

void LexiconSuggestionsModel::ignore(const AliasSuggestion& suggestion) {
    decisions().reject(suggestion.id);
    // The banner must be set before the dismissal is scheduled, since scheduling reads the id of
    // the banner then showing.
    setBanner(LexiconSuggestionBanner::ignoredSuggestion(suggestion));
    scheduleBannerDismiss(std::chrono::seconds(8));
    // Comes last because the argument may be an element of the list that this call replaces.
    refresh();
}

void LexiconSuggestionsModel::runBannerAction() {
    if (!banner_) {
        return;
    }
    // A copy, because closeBanner() empties banner_ while the library id or suggestion is still
    // needed.
    const LexiconSuggestionBanner shown = *banner_;
    if (shown.kind == LexiconSuggestionBanner::Kind::accepted) {
        closeBanner();
        if (openLibrary) {
            openLibrary(shown.libId);
        }
    } else if (shown.kind == LexiconSuggestionBanner::Kind::ignored) {
        // The rejection must be lifted before refresh(), which passes the remaining rejected ids
        // to the miner.
        decisions().restore(shown.suggestion.id);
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

// Nothing is cancelled when a banner is replaced; the late call just finds another id. If an
// "ignored-…" banner gives way to an "accepted-…" one after 3 of its 8 seconds, the timer fires at
// 8 and leaves the new one alone.
void LexiconSuggestionsModel::scheduleBannerDismiss(std::chrono::milliseconds delay) {
    const QString shown = banner_ ? banner_->id() : QString();
    // The scheduler can belong to the caller and outlive the model, so the callback has to notice
    // that the model is gone.
    QPointer<LexiconSuggestionsModel> self(this);
    sources_.scheduler->schedule(delay, [self, shown] {
        if (self && (self->banner_ ? self->banner_->id() : QString()) == shown) {
            self->closeBanner();
        }
    });
}

} // namespace wf
