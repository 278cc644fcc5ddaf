#pragma once

#include "Lexicon/LexiconAliasMiner.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace wf {

// Counts the lexicon offers of the correction sheet that were waved away;
// after three without an acceptance in between, no sheet offers one until
// the application restarts. One per process, made by the root, never
// persisted. GUI thread.
class LexiconNudgeSession {
public:
    bool isSuppressed() const { return emptyDismisses_ > 2; }
    void registerEmptyDismiss() { ++emptyDismisses_; }
    void registerEngagement() { emptyDismisses_ = 0; }

private:
    int emptyDismisses_ = 0;
};

// Mined alias suggestions by the token key of their corrected word.
using LexiconNudgeIndex = std::map<QString, AliasSuggestion>;

// The lexicon hooks a history row hands to its correction sheet.
struct CorrectionLexiconNudge {
    using IndexDone = std::function<void(LexiconNudgeIndex)>;
    // Starts building the index away from the GUI thread; `done` runs later
    // on the GUI thread, and not at all when `context` is gone by then.
    std::function<void(QObject* context, IndexDone done)> buildIndex;
    // Puts the suggestion into the lexicon.
    std::function<void(const AliasSuggestion&)> accept;
};

// The lexicon offer of one correction sheet: asks for the index when the
// sheet opens, follows the corrected text as it is typed and remembers a
// dismissal or an acceptance until the sheet closes. An index that arrives
// after the sheet closed is dropped. GUI thread.
class LexiconNudgeModel : public QObject {
    Q_OBJECT

public:
    LexiconNudgeModel(CorrectionLexiconNudge hooks, LexiconNudgeSession& session, QObject* parent = nullptr);

    // Asks for the index; only the first call of a sheet does.
    void start();
    // The sheet is gone: nothing it asked for is taken any more.
    void close();

    bool isWaitingForIndex() const { return started_ && !closed_ && index_.empty() && !indexArrived_; }
    const LexiconNudgeIndex& index() const { return index_; }
    bool isDismissed() const { return dismissed_; }
    bool isAccepted() const { return accepted_; }

    // The suggestion to offer for the text as typed now, if any: the first
    // one-word replacement of the delivered text that sounds or looks
    // misheard and whose corrected word has a suggestion.
    std::optional<AliasSuggestion> matchingSuggestion(const QString& text,
                                                      const QString& originalProcessed) const;

    // Hands the suggestion to the lexicon; the offer turns into the confirmation.
    void accept(const AliasSuggestion& suggestion);
    // Hides the offer for the rest of this sheet and counts the dismissal.
    void dismiss();

    // "»Term« ins Wörterbuch aufnehmen?"
    static QString title(const AliasSuggestion& suggestion);
    // How often the word was corrected, and what the lexicon will do.
    static QString message(const AliasSuggestion& suggestion);
    static QString acceptedText() { return QStringLiteral("Ins Wörterbuch aufgenommen."); }

Q_SIGNALS:
    // The index arrived, or the offer was accepted or dismissed.
    void changed();

private:
    CorrectionLexiconNudge hooks_;
    LexiconNudgeSession& session_;
    LexiconNudgeIndex index_;
    bool started_ = false;
    bool indexArrived_ = false;
    bool closed_ = false;
    bool dismissed_ = false;
    bool accepted_ = false;
};

} // namespace wf
