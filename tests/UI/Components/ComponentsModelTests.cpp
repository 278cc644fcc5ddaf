/*
 * Exercises the component models without any widget: banner feedback, the toast's model and
 * motion, text fitting, the fallback bus and sheet, and the helper's countdown label. Most delays
 * run on a FakeScheduler that the test advances by hand, so seconds or a whole day are checked to
 * the millisecond without waiting. The ContinuousClockScheduler tests wait in a real event loop
 * instead. Results are seen through Qt signals counted by QSignalSpy, through callbacks that write
 * to local variables, or by reading the model. The application object made in main has to exist
 * before those event loops and timers run.
 */
#include "Foundation/FakeScheduler.h"
#include "UI/Components/BannerToastMotion.h"
#include "UI/Components/ContinuousClockScheduler.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/FallbackToastModel.h"
#include "UI/Components/ResultFallbackSheetModel.h"
#include "UI/Components/TextFit.h"
#include "UI/Components/WaitLabels.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

// The order of the fields matters: feedback is built from clock, and changes connects to feedback,
// so each must come after the one it uses. Destruction runs backwards, so the spy goes before the
// object it watches. GoogleTest builds a new fixture for each test, so changes starts at 0.
struct Feedback : ::testing::Test {
    std::shared_ptr<test::FakeScheduler> clock = std::make_shared<test::FakeScheduler>();
    EngineFeedback feedback{clock};
    QSignalSpy changes{&feedback, &EngineFeedback::bannerChanged};

    // Reduces show to the three arguments these tests vary. Without a delay the banner gets no
    // timer; with onSuccess it is one that notifySuccess takes away.
    void raise(const QString& message, std::optional<std::chrono::milliseconds> delay,
               bool onSuccess = false) {
        feedback.show(message, EngineBanner::Kind::info, std::nullopt, delay, onSuccess);
    }
};

// Timeline: "eins" is shown at 0 s and would end at 10 s; "zwei" replaces it at 9 s and must stand
// until 19 s.
TEST_F(Feedback, ReplacementCancelsTheOldTimerAndTheNewBannerStandsItsFullDelay) {
    raise(QStringLiteral("eins"), 10s);
    clock->advance(9s);
    raise(QStringLiteral("zwei"), 10s);
    // One timer, not two: replacing a banner has to cancel the old timer in the scheduler.
    // Otherwise it would fire at 10 s, one second into the new banner's time.
    EXPECT_EQ(clock->pendingTimers(), 1u);
    clock->advance(2s); // the first banner's time is over
    ASSERT_TRUE(feedback.banner());
    EXPECT_EQ(feedback.banner()->message, QStringLiteral("zwei"));
    // 9 + 2 + 8 = 19 s, the end of the second banner's own 10 s. Nothing comes back afterwards:
    // "eins" had a delay, and a replaced banner with a delay does not wait in line.
    clock->advance(8s);
    EXPECT_FALSE(feedback.banner());
}

TEST_F(Feedback, EqualTextsGetDifferentIdsAndTheSecondRestartsTheTimer) {
    raise(QStringLiteral("gleich"), 5s);
    // Taken as a copy, because the next show replaces the standing banner.
    const QUuid first = feedback.banner()->id;
    clock->advance(4s);
    raise(QStringLiteral("gleich"), 5s);
    EXPECT_NE(feedback.banner()->id, first);
    // Equal text is not treated as a repeat: the second show signals as well, so there are two
    // changes for two calls.
    EXPECT_EQ(changes.count(), 2);
    // Now at 8 s: the first timer would have ended at 5 s, the second started at 4 s and ends at 9
    // s.
    clock->advance(4s);
    EXPECT_TRUE(feedback.banner());
    clock->advance(1s);
    EXPECT_FALSE(feedback.banner());
}

TEST_F(Feedback, SuccessClearsOnlyFlaggedBanners) {
    feedback.notifySuccess(); // nothing stands: nothing happens
    EXPECT_EQ(changes.count(), 0);

    // No delay and no flag: neither time nor a success ends this banner, which is why it can serve
    // as the survivor below.
    raise(QStringLiteral("bleibt"), std::nullopt, false);
    feedback.notifySuccess();
    EXPECT_TRUE(feedback.banner());

    // Pushes "bleibt" aside. Having no delay, that one waits in line and returns once the success
    // has cleared the flagged banner.
    raise(QStringLiteral("geht"), std::nullopt, true);
    feedback.notifySuccess();
    ASSERT_TRUE(feedback.banner());
    EXPECT_EQ(feedback.banner()->message, QStringLiteral("bleibt")) << "the one it had pushed aside";
    // Flagged banners waiting in line go with the success too.
    raise(QStringLiteral("wartet und geht"), std::nullopt, true);
    // Takes the place of the flagged banner, which has no delay either and so joins "bleibt" in
    // the line: two are waiting.
    raise(QStringLiteral("vorn"), 5s);
    EXPECT_EQ(feedback.waitingCount(), 2);
    feedback.notifySuccess();
    // Only the flagged one left the line; "vorn" carries no flag and still stands in front.
    EXPECT_EQ(feedback.waitingCount(), 1);
    // Closes "vorn". The next in line is "bleibt" directly, which shows that the flagged banner
    // was really removed and not just skipped in the count.
    feedback.dismiss();
    EXPECT_EQ(feedback.banner()->message, QStringLiteral("bleibt"));
    feedback.dismiss();
    EXPECT_FALSE(feedback.banner());
}

TEST_F(Feedback, BannerWithoutDelayStandsUntilDismissedAndDismissOfNothingIsSilent) {
    raise(QStringLiteral("steht"), std::nullopt);
    // A full day passes, so a default delay applied in place of the missing one would show here.
    clock->advance(24h);
    EXPECT_TRUE(feedback.banner());
    feedback.dismiss();
    EXPECT_FALSE(feedback.banner());
    // Counted from here because showing and dismissing the banner have already signalled. A
    // dismiss with nothing standing must add no further signal.
    const int before = changes.count();
    feedback.dismiss();
    EXPECT_EQ(changes.count(), before);
}

// showFallback sets wording, kind, flag and delay itself; the caller gives only the model's name
// and the reason, which becomes the detail.
TEST_F(Feedback, FallbackBannerWording) {
    feedback.showFallback(QStringLiteral("Parakeet TDT v3"), QStringLiteral("HTTP 503"));
    const EngineBanner& banner = *feedback.banner();
    EXPECT_EQ(
        banner.message,
        QString::fromUtf8("Remote-Backend nicht erreichbar — lokal transkribiert mit Parakeet TDT v3."));
    EXPECT_EQ(banner.kind, EngineBanner::Kind::fallback);
    EXPECT_EQ(banner.detail, QStringLiteral("HTTP 503"));
    EXPECT_TRUE(banner.dismissOnNextSuccess);
    // Checks both sides of the 12 s limit: still there at 11.999 s, gone at 12.000 s.
    clock->advance(11999ms);
    EXPECT_TRUE(feedback.banner());
    clock->advance(1ms);
    EXPECT_FALSE(feedback.banner());
}

// A banner the user must read waits behind the one standing, comes back
// after a banner that took its place has gone (closed, timed out, cleared by
// a success), and only the user's close ends it; several wait in order.
TEST_F(Feedback, ABannerShownInTurnWaitsAndComesBackUntilTheUserClosesIt) {
    // The line of waiting banners has its own signal, apart from bannerChanged, so it is counted
    // separately.
    QSignalSpy waiting{&feedback, &EngineFeedback::waitingChanged};
    // showInTurn takes a whole banner and no delay, so what is shown this way has no timer to end
    // it.
    const auto inTurn = [this](const QString& message) {
        EngineBanner banner;
        banner.message = message;
        banner.kind = EngineBanner::Kind::error;
        feedback.showInTurn(banner);
    };
    // An empty string stands for no banner, so a failed comparison prints text instead of
    // dereferencing an empty optional.
    const auto standing = [this] { return feedback.banner() ? feedback.banner()->message : QString(); };

    raise(QStringLiteral("Engine-Fehler"), std::nullopt);
    inTurn(QStringLiteral("Schlüssel"));
    inTurn(QStringLiteral("Beenden"));
    EXPECT_EQ(standing(), QStringLiteral("Engine-Fehler")) << "not pushed away";
    EXPECT_EQ(feedback.waitingCount(), 2);
    EXPECT_EQ(waiting.count(), 2);

    // Closing a banner with others waiting must make one change, from the old banner straight to
    // the next. Clearing first and then showing would signal twice and leave a gap.
    const int before = changes.count();
    feedback.dismiss();
    EXPECT_EQ(standing(), QStringLiteral("Schlüssel"));
    EXPECT_EQ(changes.count(), before + 1) << "never empty in between";
    EXPECT_EQ(feedback.waitingCount(), 1);

    // Taken over by banners that go by themselves: it stands again after each.
    raise(QStringLiteral("Port belegt"), 6s);
    // "Schlüssel" went back into the line beside "Beenden". It returns to the front, not the end:
    // after the 6 s it stands again before "Beenden" does.
    EXPECT_EQ(feedback.waitingCount(), 2);
    clock->advance(6s);
    EXPECT_EQ(standing(), QStringLiteral("Schlüssel"));
    // The third way a banner can go: flagged, without a delay, and cleared by the success that
    // follows.
    raise(QStringLiteral("Fallback"), std::nullopt, true);
    feedback.notifySuccess();
    EXPECT_EQ(standing(), QStringLiteral("Schlüssel"));
    EXPECT_EQ(feedback.waitingCount(), 1);

    feedback.dismiss(); // the user closes it
    EXPECT_EQ(standing(), QStringLiteral("Beenden"));
    EXPECT_EQ(feedback.waitingCount(), 0);
    // "Beenden" has no timer, so it outlasts the day, and the line is empty when it is closed.
    clock->advance(24h);
    feedback.dismiss();
    EXPECT_FALSE(feedback.banner());

    // With nothing standing it stands at once.
    inTurn(QStringLiteral("allein"));
    EXPECT_EQ(standing(), QStringLiteral("allein"));
    EXPECT_EQ(feedback.waitingCount(), 0);
}

// The scheduler outlives the model here, because the test holds its own shared pointer. The timer
// due at 3 s therefore either has to be cancelled by the model's destructor or must notice that
// the model is gone.
TEST(FeedbackLifetime, ModelReleasedWhileTimerPendingEndsWithoutEffect) {
    auto clock = std::make_shared<test::FakeScheduler>();
    {
        EngineFeedback feedback(clock);
        feedback.show(QStringLiteral("x"), EngineBanner::Kind::error, std::nullopt, 3s, false);
    }
    clock->advance(5s); // must not touch the destroyed model
    SUCCEED();
}

// Runs in real time. The loop's own 20 ms timer ends the wait and leaves the 1 ms timers ample
// time, so a cancelled action that still ran would be counted.
TEST(ContinuousClockScheduler, FiresOnceAndHonoursCancel) {
    ContinuousClockScheduler scheduler;
    int fired = 0;
    int cancelled = 0;
    scheduler.schedule(1ms, [&] { ++fired; });
    const auto token = scheduler.schedule(1ms, [&] { ++cancelled; });
    scheduler.cancel(token);
    QEventLoop loop;
    scheduler.schedule(20ms, [&] { loop.quit(); });
    loop.exec();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
}

// Made over the application's scheduler, the boot clock's timers are its own
// but the clocks and the posts are the application's.
TEST(ContinuousClockScheduler, ClocksAndPostsAreThoseOfTheSchedulerItIsMadeOver) {
    auto base = std::make_shared<test::FakeScheduler>();
    ContinuousClockScheduler scheduler(base);
    // Only the fake clock moves, by 7 s. Equal times afterwards show that monotonicNow is passed
    // on to the base scheduler and not read from the real clock.
    base->advance(7s);
    EXPECT_EQ(scheduler.monotonicNow(), base->monotonicNow());
    int posted = 0;
    scheduler.post([&] { ++posted; });
    // A post goes into the base scheduler's queue and does not run inside the call; it takes a
    // pump of the base to run it.
    EXPECT_EQ(posted, 0);
    base->pump();
    EXPECT_EQ(posted, 1);
    // A boot-clock timer does not wait for the application's clock.
    QEventLoop loop;
    // Nothing advances the fake clock from here on, so the loop ends only if this timer runs on
    // real time. Were it handed to the base, exec would never return.
    scheduler.schedule(1ms, [&] { loop.quit(); });
    loop.exec();
}

// Stands in for font metrics: each UTF-16 unit is 1 wide, so widths in the tests are character
// counts and do not depend on installed fonts.
double charWidth(const QString& text) {
    return static_cast<double>(text.size());
}

TEST(FallbackToast, KeepsTheWholeDetailAndRunsTheActionBeforeDismissing) {
    EngineBanner banner;
    banner.message = QStringLiteral("Export gespeichert");
    banner.detail = QStringLiteral("eins zwei drei vier fünf sechs sieben acht neun zehn");
    // Both callbacks write to the same list, so the check covers their order as well as that each
    // ran once.
    std::vector<QString> calls;
    banner.action = EngineBanner::Action{QStringLiteral("Öffnen"), [&] { calls.push_back("perform"); }};
    FallbackToastModel toast(banner, [&] { calls.push_back("dismiss"); });

    EXPECT_EQ(toast.detailText(), *banner.detail);
    EXPECT_EQ(toast.accessibleDescription(), banner.message + QLatin1Char('\n') + *banner.detail);

    toast.triggerAction();
    EXPECT_EQ(calls, (std::vector<QString>{"perform", "dismiss"}));
}

TEST(FallbackToast, KindLooksAndEmptyDetail) {
    struct Case {
        EngineBanner::Kind kind;
        PaletteColor::System color;
    };
    for (const Case& c : {Case{EngineBanner::Kind::fallback, PaletteColor::System::orange},
                          Case{EngineBanner::Kind::info, PaletteColor::System::secondaryLabel},
                          Case{EngineBanner::Kind::error, PaletteColor::System::red}}) {
        EngineBanner banner;
        banner.kind = c.kind;
        // A detail that is present but empty must count as none, so that no blank line is shown.
        banner.detail = QString();
        // No dismiss callback is given; this test only reads looks and triggers nothing.
        FallbackToastModel toast(banner, nullptr);
        EXPECT_EQ(toast.iconColor().system, c.color);
        EXPECT_DOUBLE_EQ(toast.borderColor().opacity, 0.4);
        EXPECT_FALSE(toast.showsDetail());
        EXPECT_FALSE(toast.hasAction());
    }
}

// The toast rests centred, 8 below the top and 16 from the sides at most
// 520 wide; it comes in from wholly above the top edge and transparent,
// eased: slow at both ends, half way at half the time.
TEST(BannerToastMotion, RestsAtTheTopAndComesInFromAboveFadingIn) {
    namespace Motion = BannerToastMotion;
    EXPECT_EQ(Motion::duration, std::chrono::milliseconds(200));
    // 1180 less 16 on either side leaves 1148, more than the limit, so the width is 520 and x is
    // (1180 - 520) / 2 = 330.
    EXPECT_EQ(Motion::restingFrame(QSize(1180, 700), 520, 60), QRect(330, 8, 520, 60));
    // Here the sides decide: 400 - 2 * 16 = 368, below the limit of 520.
    EXPECT_EQ(Motion::restingFrame(QSize(400, 700), 520, 80), QRect(16, 8, 368, 80)) << "a narrow window";
    const QRect resting(330, 8, 520, 60);
    const Motion::Frame start = Motion::at(resting, 0.0);
    // Starts at y = -60, minus its own height, and so travels 68 to reach 8.
    EXPECT_EQ(start.frame, QRect(330, -60, 520, 60)) << "its bottom edge at the top";
    EXPECT_DOUBLE_EQ(start.opacity, 0.0);
    const Motion::Frame end = Motion::at(resting, 1.0);
    EXPECT_EQ(end.frame, resting);
    EXPECT_DOUBLE_EQ(end.opacity, 1.0);
    EXPECT_DOUBLE_EQ(Motion::at(resting, 0.5).opacity, 0.5);
    // Half of the 68 on the way from -60 to 8: -60 + 34 = -26. Position and opacity follow the
    // same easing.
    EXPECT_EQ(Motion::at(resting, 0.5).frame.y(), -26);
    // Eased in and out: little way at the first and last tenth of the time.
    EXPECT_LT(Motion::at(resting, 0.1).opacity, 0.05);
    EXPECT_GT(Motion::at(resting, 0.9).opacity, 0.95);
    EXPECT_EQ(Motion::at(resting, 1.5).frame, resting) << "beyond the end it rests";
}

// A number with its separators is one word: a label as wide as the widest
// word never splits "3.382" into "3." and "382".
TEST(TextFit, TheWidestWordCountsNumbersWhole) {
    EXPECT_DOUBLE_EQ(TextFit::widestUnbreakable(QStringLiteral("3.382"), charWidth),
                     charWidth(QStringLiteral("3.382")));
    // Spaces and the newline both separate words. The widest are "Wörter" and "Diktat", six
    // characters each.
    EXPECT_DOUBLE_EQ(TextFit::widestUnbreakable(QStringLiteral("Ø 116 Wörter\nje Diktat"), charWidth),
                     charWidth(QStringLiteral("Wörter")));
    // A hyphen allows a break too, so only the longest part counts, 15 characters, and not the
    // whole compound.
    EXPECT_DOUBLE_EQ(TextFit::widestUnbreakable(QStringLiteral("Layer-Nummer-Zusammenführung"), charWidth),
                     charWidth(QStringLiteral("Zusammenführung")));
    // Blank text has no word at all and gives 0.
    EXPECT_DOUBLE_EQ(TextFit::widestUnbreakable(QStringLiteral("  "), charWidth), 0.0);
}

// The arguments after the text are the available width, the most lines allowed, the smallest scale
// and the measuring function.
TEST(TextFit, ShrinksBeforeItCutsAndKeepsTheBeginning) {
    // Fits at full size.
    auto fitted = TextFit::fit(QStringLiteral("kurz"), 10, 3, 0.7, charWidth);
    EXPECT_DOUBLE_EQ(fitted.scale, 1.0);
    EXPECT_FALSE(fitted.truncated);
    // Six lines at width 8, three once the font is small enough for two words a line.
    fitted = TextFit::fit(QStringLiteral("aaaa bbbb cccc dddd eeee ffff"), 8, 3, 0.7, charWidth);
    EXPECT_LT(fitted.scale, 1.0);
    EXPECT_GE(fitted.scale, 0.7);
    EXPECT_FALSE(fitted.truncated);
    EXPECT_LE(fitted.lines.size(), 3);
    // Far too long: smallest size, cut at the end.
    fitted = TextFit::fit(QString(QStringLiteral("wort ")).repeated(40), 10, 3, 0.7, charWidth);
    EXPECT_DOUBLE_EQ(fitted.scale, 0.7);
    EXPECT_TRUE(fitted.truncated);
    EXPECT_EQ(fitted.lines.size(), 3);
    EXPECT_TRUE(fitted.lines.first().startsWith(QStringLiteral("wort")));
    // The ellipsis marks the cut and must stand on the last line that is kept.
    EXPECT_TRUE(fitted.lines.last().endsWith(QChar(0x2026)));
}

TEST(ResultFallbackBus, EveryPresentationIsANewPayload) {
    ResultFallbackBus bus;
    QSignalSpy spy(&bus, &ResultFallbackBus::pendingChanged);
    bus.present(QStringLiteral("Hallo"), ResultFallbackPayload::Origin::ownApp);
    const QUuid first = bus.pending()->id;
    // The same text and origin again: a new id lets a listener tell the second presentation from
    // the first.
    bus.present(QStringLiteral("Hallo"), ResultFallbackPayload::Origin::ownApp);
    EXPECT_NE(bus.pending()->id, first);
    EXPECT_EQ(spy.count(), 2);
    bus.clear();
    bus.clear();
    EXPECT_FALSE(bus.pending());
    // Two presentations and one clear. The second clear finds the bus empty and must not signal.
    EXPECT_EQ(spy.count(), 3);
}

TEST(ResultFallbackSheetModel, WordingByOriginCopiesTheEditedTextAndResetsPerClick) {
    auto clock = std::make_shared<test::FakeScheduler>();
    QStringList copied;
    int closed = 0;
    // Takes the payload, the copy callback, the close callback and the scheduler that times the
    // hint. Only this sheet gets real callbacks; the others are read for their wording.
    ResultFallbackSheetModel own(
        {QUuid::createUuid(), QStringLiteral("roh"), ResultFallbackPayload::Origin::ownApp},
        [&](const QString& t) { copied << t; }, [&] { ++closed; }, clock);
    EXPECT_EQ(own.title(), QStringLiteral("Diktat im Wortfunk-Fenster"));
    EXPECT_EQ(own.subtitle(),
              QStringLiteral("Die aktive App hatte kein Eingabefeld. Text liegt in der Zwischenablage."));
    ResultFallbackSheetModel re(
        {QUuid::createUuid(), QString(), ResultFallbackPayload::Origin::retranscribed}, nullptr, nullptr,
        clock);
    EXPECT_EQ(re.title(), QStringLiteral("Erneut transkribiert"));
    EXPECT_EQ(re.subtitle(),
              QString::fromUtf8("Der Verlauf ist aktualisiert. Der Text wurde nicht eingefügt."));
    // Not pasted: the clipboard the text was on went to another program.
    ResultFallbackSheetModel taken(
        {QUuid::createUuid(), QString(), ResultFallbackPayload::Origin::clipboardTaken}, nullptr, nullptr,
        clock);
    EXPECT_EQ(taken.title(), QString::fromUtf8("Nicht eingefügt"));
    EXPECT_EQ(taken.subtitle(), QString::fromUtf8("Ein anderes Programm hat die Zwischenablage belegt. Der "
                                                  "Text wurde nicht eingefügt."));
    // Not pasted: the desktop did not let this program write the clipboard.
    ResultFallbackSheetModel refused(
        {QUuid::createUuid(), QString(), ResultFallbackPayload::Origin::clipboardRefused}, nullptr, nullptr,
        clock);
    EXPECT_EQ(refused.title(), QString::fromUtf8("Nicht eingefügt"));
    EXPECT_EQ(refused.subtitle(),
              QString::fromUtf8("Die Arbeitsumgebung hat das Schreiben in die Zwischenablage "
                                "abgelehnt. Der Text wurde nicht eingefügt."));
    // Not pasted: the paste keys did not go out, or the target never read the text.
    const std::pair<ResultFallbackPayload::Origin, const char*> notSent[] = {
        {ResultFallbackPayload::Origin::keystrokeNotAllowed,
         "Die Arbeitsumgebung hat Wortfunk das Senden von Tastendrücken nicht oder nicht rechtzeitig "
         "erlaubt. "
         "Der Text wurde nicht eingefügt."},
        {ResultFallbackPayload::Origin::keystrokeFailed,
         "Der Tastendruck zum Einfügen konnte nicht gesendet werden. Der Text wurde nicht eingefügt."},
        {ResultFallbackPayload::Origin::keystrokeDeclined,
         "Im Dialog „Entfernter Bildschirm“ wurde das Einfügen abgelehnt. Wortfunk fragt bis zum nächsten "
         "Start nicht wieder und zeigt Diktate hier an. Um es zu erlauben, Wortfunk neu starten und im "
         "Dialog „Fernzugriff zulassen“ einschalten. Der Text wurde nicht eingefügt."},
        {ResultFallbackPayload::Origin::notFetched,
         "Das aktive Fenster hat den Text nicht aus der Zwischenablage abgerufen. Der Text wurde nicht "
         "eingefügt."},
        {ResultFallbackPayload::Origin::targetUnnamed,
         "Wortfunk konnte nicht feststellen, welches Fenster aktiv ist, und hat keinen Tastendruck gesendet, "
         "der dort etwas anderes bewirken könnte. Der Text wurde nicht eingefügt."},
    };
    // These origins share one title and differ only in the subtitle, which gives the reason.
    for (const auto& [origin, subtitle] : notSent) {
        ResultFallbackSheetModel sheet({QUuid::createUuid(), QString(), origin}, nullptr, nullptr, clock);
        EXPECT_EQ(sheet.title(), QString::fromUtf8("Nicht eingefügt"));
        EXPECT_EQ(sheet.subtitle(), QString::fromUtf8(subtitle));
    }

    // The edit replaces the payload's "roh", and copy has to hand over the edited text.
    own.setText(QStringLiteral("bearbeitet"));
    own.copy();
    EXPECT_EQ(copied, QStringList{QStringLiteral("bearbeitet")});
    EXPECT_TRUE(own.copiedHint());
    clock->advance(1500ms);
    own.copy(); // a second click does not extend the first click's reset
    // 2 s after the first click, 0.5 s after the second. A timer restarted by the second click
    // would keep the hint until 3.5 s.
    clock->advance(500ms);
    EXPECT_FALSE(own.copiedHint());
    own.close();
    EXPECT_EQ(closed, 1);
}

TEST(HelperStartingLabel, CountsDownWithTheClock) {
    // A time the test moves by hand. The label gets it, and the recorded duration, through
    // functions, so later changes to these variables reach it.
    auto now = std::chrono::steady_clock::time_point{};
    std::optional<double> recorded;
    HelperStartingLabelModel label([&] { return recorded; }, [&] { return now; });
    label.appear();
    // Without a recorded duration there is nothing to count down from, so a general range is
    // shown.
    EXPECT_EQ(label.labelText(), QString::fromUtf8("Helper startet … (~30–60 s)"));

    recorded = 40.0;
    // Appearing again picks up the recorded duration and starts the count at the current time.
    label.appear();
    EXPECT_EQ(label.labelText(), QString::fromUtf8("Helper startet … (~40 s)"));
    now += 27800ms; // 12.2 s left: rounded up
    label.tick();
    EXPECT_EQ(label.labelText(), QString::fromUtf8("Helper startet … (~13 s)"));
    // 27.8 + 12.2 = 40 s, so nothing is left. The label changes to words instead of showing 0 s or
    // a negative number.
    now += 12200ms;
    label.tick();
    EXPECT_EQ(label.labelText(), QString::fromUtf8("Helper startet … (fast geschafft)"));
    label.appear(); // back on screen: counts from now again
    EXPECT_EQ(label.labelText(), QString::fromUtf8("Helper startet … (~40 s)"));
}

} // namespace
} // namespace wf

// A core application is enough, as no test here creates a widget.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
