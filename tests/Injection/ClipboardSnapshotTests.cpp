// The clipboard snapshot against a scripted owner: what is kept, what is left
// out, and whether a restore may put the result back.
#include "Injection/RestoreReadBack.h"
#include "Injection/TextInjector.h"
#include "support/LogCapture.h"

#include <QMimeData>
#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace wf;
using namespace std::chrono_literals;
using Listing = ClipboardReader::Listing;
using Read = ClipboardReader::Read;

namespace {

// An owner that answers as scripted. A format with a `delay` takes that long
// (a real wait, so the deadline shared by all requests moves on).
class ScriptedOwner final : public ClipboardReader {
public:
    struct Answer {
        Read::Outcome outcome = Read::Outcome::read;
        QByteArray data;
        std::chrono::milliseconds delay{0};
    };

    Listing listing;
    // A format the snapshot is expected not to ask for can simply be missing here. The lookup in
    // read() then throws, so an unexpected request fails the test rather than passing unnoticed.
    std::map<QString, Answer> answers;
    // Every request with the time it was given; the list first.
    std::vector<std::pair<QString, Milliseconds>> requests;

    // The list is logged under TARGETS so that it shares one sequence with the reads. It is
    // answered without a wait; scripted delays apply to read().
    Listing formats(Milliseconds timeout) override {
        requests.emplace_back(QStringLiteral("TARGETS"), timeout);
        return listing;
    }

    // The size limit, the unnamed last argument, is ignored. An oversized answer therefore has to
    // be scripted as tooLarge, whatever its data. The request is logged before the lookup and the
    // wait, so one that throws or runs late is still counted.
    Read read(const QString& format, Milliseconds timeout, qint64) override {
        requests.emplace_back(format, timeout);
        // at() throws std::out_of_range for a format without a script. Using operator[] would
        // insert a default Answer, which reads as successful empty data and would hide a request
        // that should not happen.
        const Answer& answer = answers.at(format);
        // The wait is not cut off at the timeout, so a scripted answer can arrive after the limit
        // has passed.
        std::this_thread::sleep_for(answer.delay);
        Read result;
        result.outcome = answer.outcome;
        // Data is handed over for a successful read alone. All other outcomes report size 0, which
        // is why the case over the limit expects "0 bytes" in its text.
        result.data = answer.outcome == Read::Outcome::read ? answer.data : QByteArray();
        result.size = result.data.size();
        return result;
    }
};

Listing listed(const QStringList& names) {
    return {Listing::Outcome::listed, names};
}

ScriptedOwner::Answer text(const char* bytes, std::chrono::milliseconds delay = 0ms) {
    return {Read::Outcome::read, QByteArray(bytes), delay};
}

// The outcome says no answer, but the call returns at once. Cases using it test how the outcome is
// handled, without spending the time limit.
const ScriptedOwner::Answer silent{Read::Outcome::noAnswer, {}, 0ms};

TEST(ClipboardSnapshotTest, OnlyAClipboardNobodyOwnsIsCompleteWhenEmpty) {
    // One scripted clipboard and what the snapshot must make of it. Members left off the end of a
    // row take their defaults, so timedOut is false unless a row sets it.
    struct Case {
        const char* name;
        Listing listing;
        std::map<QString, ScriptedOwner::Answer> answers;
        QString state;
        // Names as the snapshot stores them, not as the owner offers them: text read as
        // UTF8_STRING is kept as text/plain.
        QStringList kept;
        QStringList requested; // after the list
        // Beginnings of the expected entries, in order. An entry may go on with details such as
        // the number of milliseconds waited.
        QStringList leftOut;
        bool timedOut = false; // stalled for want of an answer, not for what could not be kept
    };
    const QStringList textAndHtml{QStringLiteral("UTF8_STRING"), QStringLiteral("text/html")};
    // The state depends on why something is missing, not just on what is kept. Text refused and
    // HTML kept is "complete", since the owner answered both. Text kept and HTML silent is
    // "partial". Nothing kept from an owned clipboard is "unread", even when the owner answered in
    // time.
    const Case cases[] = {
        {"nobody owns the clipboard", {Listing::Outcome::noOwner, {}}, {}, "complete", {}, {}, {}},
        {"the owner does not list its formats",
         {Listing::Outcome::noAnswer, {}},
         {},
         "unread",
         {},
         {},
         {},
         true},
        {"the owner refuses the list", {Listing::Outcome::refused, {}}, {}, "unread", {}, {}, {}},
        {"everything answered",
         listed(textAndHtml),
         {{"UTF8_STRING", text("Grüße")}, {"text/html", text("<b>Grüße</b>")}},
         "complete",
         {"text/plain", "text/html"},
         textAndHtml,
         {}},
        {"the text is refused: an answer, not a stall",
         listed(textAndHtml),
         {{"UTF8_STRING", {Read::Outcome::refused, {}, 0ms}}, {"text/html", text("<b>Grüße</b>")}},
         "complete",
         {"text/html"},
         textAndHtml,
         {"UTF8_STRING (no data)"}},
        {"no answer for the text: nothing after it is asked for",
         listed(textAndHtml),
         {{"UTF8_STRING", silent}, {"text/html", text("<b>Grüße</b>")}},
         "unread",
         {},
         {"UTF8_STRING"},
         {"UTF8_STRING (no answer within", "text/html (owner not answering)"},
         true},
        {"every format refused: something was there, nothing could be kept",
         listed(textAndHtml),
         {{"UTF8_STRING", {Read::Outcome::refused, {}, 0ms}},
          {"text/html", {Read::Outcome::refused, {}, 0ms}}},
         "unread",
         {},
         textAndHtml,
         {"UTF8_STRING (no data)", "text/html (no data)"}},
        {"the only text over the limit: answered in time, nothing could be kept",
         listed({QStringLiteral("UTF8_STRING")}),
         {{"UTF8_STRING", {Read::Outcome::tooLarge, {}, 0ms}}},
         "unread",
         {},
         {"UTF8_STRING"},
         {"UTF8_STRING (0 bytes, over the limit)"}},
        {"only formats a restore does not keep",
         listed({QStringLiteral("TARGETS"), QStringLiteral("application/x-tabelle")}),
         {},
         "unread",
         {},
         {},
         {"application/x-tabelle"}},
        {"only the protocol's own targets: an owned clipboard is not known to be empty",
         listed({QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP")}),
         {},
         "unread",
         {},
         {},
         {}},
        {"no answer for the HTML: the text is kept",
         listed(textAndHtml + QStringList{QStringLiteral("image/png")}),
         {{"UTF8_STRING", text("Grüße")}, {"text/html", silent}, {"image/png", text("png")}},
         "partial",
         {"text/plain"},
         textAndHtml,
         {"text/html (no answer within", "image/png (owner not answering)"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new owner for each case keeps the request log from carrying over into the next one.
        ScriptedOwner owner;
        owner.listing = c.listing;
        owner.answers = c.answers;
        // The empty braces take the default limits, against which the timeouts are checked below.
        const ClipboardSnapshot::Contents snapshot = ClipboardSnapshot::read(owner, {});

        EXPECT_EQ(ClipboardSnapshot::state(snapshot), c.state);
        EXPECT_EQ(snapshot.timedOut, c.timedOut);
        EXPECT_EQ(snapshot.data->formats(), c.kept);
        QStringList requested;
        for (const auto& [format, timeout] : owner.requests) {
            // An upper bound, not an exact value: time already used comes off what later requests
            // are given.
            EXPECT_LE(timeout.count(), TextInjector::snapshotBudgetMs) << qPrintable(format);
            // Drops the entry logged by formats(). A read of TARGETS as a format would not slip
            // through here, as no case scripts an answer for it and the lookup would throw.
            if (format != QStringLiteral("TARGETS")) {
                requested.append(format);
            }
        }
        EXPECT_EQ(requested, c.requested);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(snapshot.leftOut.size(), c.leftOut.size()) << qPrintable(snapshot.leftOut.join(u'|'));
        for (qsizetype i = 0; i < c.leftOut.size(); ++i) {
            EXPECT_TRUE(snapshot.leftOut[i].startsWith(c.leftOut[i])) << qPrintable(snapshot.leftOut[i]);
        }
    }
}

// The formats share what the list left of the limit: no request waits a
// fixed time of its own, and none is asked for once the time is up.
TEST(ClipboardSnapshotTest, AllRequestsShareOneDeadline) {
    // The order matters: the checks below find the HTML request by its position, after the list
    // and the text.
    const QStringList offered{QStringLiteral("UTF8_STRING"), QStringLiteral("text/html"),
                              QStringLiteral("image/png")};
    {
        ScriptedOwner owner;
        owner.listing = listed(offered);
        // The delay sits on the first format, so that the requests after it show whether its time
        // was taken off.
        owner.answers = {{QStringLiteral("UTF8_STRING"), text("Grüße", 50ms)},
                         {QStringLiteral("text/html"), text("<b>Grüße</b>")},
                         {QStringLiteral("image/png"), text("png")}};
        ClipboardSnapshot::Limits limits;
        limits.total = 10s;
        const ClipboardSnapshot::Contents snapshot = ClipboardSnapshot::read(owner, limits);
        // The list and three formats. The indexing below relies on this count, so a mismatch ends
        // the test here.
        ASSERT_EQ(owner.requests.size(), 4u);
        EXPECT_EQ(owner.requests[0].second, 10s);
        // Index 2 is the HTML, after the list (0) and the text (1). The text's wait lasts at least
        // 50 ms, so at most 9950 ms of the 10 s may be left. A slower machine only lowers the
        // value, so the check still holds.
        EXPECT_LE(owner.requests[2].second, 10s - 50ms) << "the HTML gets what the text left";
        EXPECT_EQ(ClipboardSnapshot::state(snapshot), QStringLiteral("complete"));
        EXPECT_GE(snapshot.took, 50ms);
    }
    {
        ScriptedOwner owner;
        owner.listing = listed(offered);
        // The answer takes 60 ms against a total of 50 ms, so the time is up when it arrives. HTML
        // and image have no script: asking for either would throw.
        owner.answers = {{QStringLiteral("UTF8_STRING"), text("Grüße", 60ms)}};
        ClipboardSnapshot::Limits limits;
        limits.total = 50ms;
        const ClipboardSnapshot::Contents snapshot = ClipboardSnapshot::read(owner, limits);
        EXPECT_EQ(owner.requests.size(), 2u); // the list and the text
        // The text came in late but is kept all the same. The deadline stops further requests; it
        // does not discard data already received.
        EXPECT_EQ(snapshot.data->formats(), QStringList{QStringLiteral("text/plain")});
        EXPECT_EQ(snapshot.leftOut, (QStringList{QStringLiteral("text/html (no time left)"),
                                                 QStringLiteral("image/png (no time left)")}));
        EXPECT_EQ(ClipboardSnapshot::state(snapshot), QStringLiteral("partial"));
        EXPECT_TRUE(snapshot.timedOut);
    }
}

TEST(ClipboardSnapshotTest, AnOwnerThatDoesNotListItsFormatsIsLoggedWithTheLimit) {
    // Has to exist before the snapshot is read, or the message would not be captured.
    test::LogCapture log;
    ScriptedOwner owner;
    owner.listing = {Listing::Outcome::noAnswer, {}};
    ClipboardSnapshot::read(owner, {});
    bool found = false;
    for (const auto& line : log.lines()) {
        // Once found stays true, so lines logged after the match do not undo it. The whole message
        // is compared, including the default limit in milliseconds.
        found =
            found || line.message == QStringLiteral("clipboard snapshot: the owner did not list its formats "
                                                    "within %1 ms")
                                         .arg(TextInjector::snapshotBudgetMs);
    }
    EXPECT_TRUE(found);
}

// What a Wayland owner offers comes back under the names both Wayland and
// X11 (Xwayland) programs ask for, the marker of concealed content with it.
TEST(ClipboardSnapshotTest, AWaylandSnapshotGoesBackUnderEveryTextName) {
    ScriptedOwner owner;
    owner.listing = listed({QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                            QStringLiteral("TEXT"), QString::fromLatin1(TextInjector::concealedType),
                            QStringLiteral("text/html")});
    // Of the three plain text names offered, just the one with the charset has an answer. Asking
    // for text/plain or TEXT as well would throw, so this also checks that the text is fetched
    // once.
    owner.answers = {{QStringLiteral("text/plain;charset=utf-8"), text("Grüße, Łódź")},
                     {QString::fromLatin1(TextInjector::concealedType), text("secret")},
                     {QStringLiteral("text/html"), text("<b>Grüße</b>")}};
    const ClipboardSnapshot::Contents snapshot = ClipboardSnapshot::read(owner, {});
    ASSERT_EQ(ClipboardSnapshot::state(snapshot), QStringLiteral("complete"));

    std::map<QString, QByteArray> restored;
    for (const auto& format : PasteSelections::waylandFormats(*snapshot.data)) {
        // emplace() reports false for a name already present, so a type offered twice fails here
        // instead of vanishing in the map.
        EXPECT_TRUE(restored.emplace(format.mimeType, format.data).second) << qPrintable(format.mimeType);
    }
    const QByteArray utf8 = QStringLiteral("Grüße, Łódź").toUtf8();
    // STRING carries Latin-1, the other text names UTF-8. Latin-1 has ü and ß but neither Ł nor ź,
    // so the text under STRING is lossy and is compared with the result of the same conversion.
    const std::map<QString, QByteArray> expected{
        {QStringLiteral("text/plain;charset=utf-8"), utf8},
        {QStringLiteral("text/plain"), utf8},
        {QStringLiteral("UTF8_STRING"), utf8},
        {QStringLiteral("TEXT"), utf8},
        {QStringLiteral("STRING"), QStringLiteral("Grüße, Łódź").toLatin1()},
        {QString::fromLatin1(TextInjector::concealedType), QByteArray("secret")},
        {QStringLiteral("text/html"), QByteArray("<b>Grüße</b>")},
    };
    EXPECT_EQ(restored, expected);
    // Looks at the first format alone, so the text has to come before the marker. In UTF-8 the ö
    // takes two bytes, in Latin-1 one, so the comparison also tells the encodings apart.
    EXPECT_EQ(PasteSelections::waylandFormats(*PasteSelections::makeConcealedItem(QStringLiteral("Köln")))
                  .front()
                  .data,
              QStringLiteral("Köln").toUtf8());
}

// What a side of the clipboard holds after a restore, read back against what
// it held before and the dictation: only "saved" lets the restore count.
TEST(RestoreReadBackTest, WhatASideHoldsAgainstWhatItHeldBefore) {
    using Holds = RestoreReadBack::Holds;
    using Offer = RestoreReadBack::Offer;
    QMimeData savedText;
    savedText.setData(QStringLiteral("text/plain"), QStringLiteral("Grüße").toUtf8());
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArray("png"));
    const QMimeData empty;
    // Contains the saved text "Grüße" as a part, so the cases tell a comparison of the whole text
    // from a mere search within it.
    const QString dictation = QStringLiteral("Schöne Grüße ");
    struct Case {
        const char* name;
        Offer now;
        // Null means that nothing was read before, which differs from an empty QMimeData, where
        // the side was read and held nothing.
        const QMimeData* saved;
        Holds expected;
    };
    // Offer is filled as answered, holdsAnything, text. An empty side counts as saved if it was
    // empty or unread before, and as empty if text was lost. For an image, the offer carries no
    // bytes: something without text, where an image was held, is enough for saved.
    const Case cases[] = {
        {"the same text", {true, true, QStringLiteral("Grüße")}, &savedText, Holds::saved},
        {"the dictation", {true, true, dictation}, &savedText, Holds::dictation},
        {"the dictation where it was empty", {true, true, dictation}, &empty, Holds::dictation},
        {"empty where it held text", {true, false, std::nullopt}, &savedText, Holds::empty},
        {"empty where it was empty", {true, false, std::nullopt}, &empty, Holds::saved},
        {"empty where nothing was read", {true, false, std::nullopt}, nullptr, Holds::saved},
        {"another text", {true, true, QStringLiteral("Neuer")}, &savedText, Holds::other},
        {"something where it was empty", {true, true, QStringLiteral("Neuer")}, &empty, Holds::other},
        {"an image where it held an image", {true, true, std::nullopt}, &image, Holds::saved},
        {"text where it held an image", {true, true, QStringLiteral("Grüße")}, &image, Holds::other},
        {"no answer", {false, false, std::nullopt}, &savedText, Holds::unanswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestoreReadBack::judge(c.now, c.saved, dictation), c.expected);
    }
}

// What an owner offers, read back: its text under the best name it offers,
// nothing from an empty clipboard, and no answer told as such.
TEST(RestoreReadBackTest, AnOwnersOfferIsItsTextUnderTheBestName) {
    ScriptedOwner owner;
    // STRING is listed before UTF8_STRING but has no scripted answer. Taking the first text name
    // in the owner's order would throw, so the choice has to go by preference.
    owner.listing = {Listing::Outcome::listed,
                     {QStringLiteral("TARGETS"), QStringLiteral("STRING"), QStringLiteral("UTF8_STRING")}};
    owner.answers[QStringLiteral("UTF8_STRING")] = {Read::Outcome::read, QStringLiteral("Köln").toUtf8()};
    const auto offer = RestoreReadBack::offerOf(owner, 1s);
    EXPECT_TRUE(offer.answered);
    EXPECT_TRUE(offer.holdsAnything);
    EXPECT_EQ(offer.text, QStringLiteral("Köln"));

    // Having no owner is a definite answer: answered is true and holdsAnything false, unlike the
    // silent owner below.
    ScriptedOwner nobody;
    nobody.listing = {Listing::Outcome::noOwner, {}};
    const auto none = RestoreReadBack::offerOf(nobody, 1s);
    EXPECT_TRUE(none.answered);
    EXPECT_FALSE(none.holdsAnything);

    // The list arrives but the text does not. The whole offer then counts as unanswered, so a
    // known list of formats is not mistaken for known contents.
    ScriptedOwner hung;
    hung.listing = {Listing::Outcome::listed, {QStringLiteral("UTF8_STRING")}};
    hung.answers[QStringLiteral("UTF8_STRING")] = {Read::Outcome::noAnswer, {}};
    EXPECT_FALSE(RestoreReadBack::offerOf(hung, 1s).answered);
}

} // namespace
