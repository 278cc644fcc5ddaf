/*
 * Checks the logic of the download sheet without widgets or a network: first the view model over
 * fake coordinators, then the functions that turn states, errors and sizes into the German texts.
 * The view model tests report states through the fake, call deliver() so that the reports reach
 * the model, and then look at the presentation, the file lists and the call counters. The text
 * tests are mostly tables of input and expected output, with a locale passed in where number
 * formats matter.
 */
#include "UI/Models/ModelDownloadSheetTexts.h"
#include "UI/Models/ModelDownloadSheetViewModel.h"

#include "UI/Models/FakeDownloadCoordinator.h"

#include <QCoreApplication>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace wf {
namespace {

using test::FakeCoordinatorFactory;
using PKind = DownloadSheetPresentation::Kind;

// Reports reach the model through the event loop and not inside report(), so a test has to call
// this before it checks their effect.
void deliver() {
    QCoreApplication::processEvents();
}

// Fills in the label and the byte counts; the other fields, such as the rate, keep their defaults.
ModelDownloadProgress progress(const QString& label, std::int64_t done, std::int64_t total = 1000) {
    ModelDownloadProgress p;
    p.fileLabel = label;
    p.bytesDownloaded = done;
    p.totalBytes = total;
    return p;
}

// A view model over fake coordinators whose blocking calls run inline.
struct Fixture {
    // The model asks for its first coordinator while it is being constructed, so the factory has
    // to be ready by then. The last argument runs each task on the spot, which is why starts,
    // pauses and cancels can be checked right after the call, without deliver().
    explicit Fixture(LocalSTTEngine engine = LocalSTTEngine::whisperLargeV3, bool autoStart = true)
        : model(
              engine, autoStart, factory.function(),
              [this](LocalSTTEngine swappedTo) {
                  swaps.push_back(swappedTo);
                  // Notes what the sheet shows at the moment of the swap, the one way to tell
                  // afterwards whether the swap came before or after the completed state.
                  kindAtSwap.push_back(model.presentation().kind);
              },
              [this] { ++dismissals; }, [](std::function<void()> task) { task(); }) {}

    FakeCoordinatorFactory factory;
    std::vector<LocalSTTEngine> swaps;
    std::vector<PKind> kindAtSwap;
    int dismissals = 0;
    // Has to stay the last member. Members are built in the order of declaration, so the factory
    // and the records exist before the model uses them, and the model is destroyed first, while
    // its callbacks still have something to write to.
    ModelDownloadSheetViewModel model;
};

// Reports b.bin at 10, a.bin at 20 and b.bin at 30. The list must read b.bin, a.bin: the order is
// neither alphabetical nor that of the latest report, and the second b.bin report replaces 10 by
// 30 without adding a row.
TEST(ModelDownloadSheetViewModel, ListsFilesInTheOrderOfTheirFirstReport) {
    Fixture f;
    EXPECT_EQ(f.factory.made.size(), 1u) << "the first coordinator comes with the model";
    EXPECT_EQ(f.model.presentation().kind, PKind::idle);
    f.model.startIfAuto();
    EXPECT_EQ(f.model.presentation().kind, PKind::downloading) << "before any report";
    EXPECT_EQ(f.factory.last().starts, 1);

    auto& coordinator = f.factory.last();
    coordinator.report(ModelDownloadState::downloading(progress(QStringLiteral("b.bin"), 10)));
    coordinator.report(ModelDownloadState::downloading(progress(QStringLiteral("a.bin"), 20)));
    coordinator.report(ModelDownloadState::downloading(progress(QStringLiteral("b.bin"), 30)));
    deliver();
    EXPECT_EQ(f.model.fileOrder(), (QStringList{QStringLiteral("b.bin"), QStringLiteral("a.bin")}));
    EXPECT_EQ(f.model.progressByFileLabel().at(QStringLiteral("b.bin")).bytesDownloaded, 30);
    EXPECT_EQ(f.model.progressByFileLabel().at(QStringLiteral("a.bin")).bytesDownloaded, 20);

    // Verifying and paused carry a file label of their own, but the label must not add a row or
    // clear the two that are there.
    coordinator.report(ModelDownloadState::verifying(QStringLiteral("a.bin")));
    deliver();
    EXPECT_EQ(f.model.presentation(), DownloadSheetPresentation::verifying(QStringLiteral("a.bin")));
    coordinator.report(ModelDownloadState::paused(512, QStringLiteral("a.bin")));
    deliver();
    EXPECT_EQ(f.model.presentation(), DownloadSheetPresentation::paused(512, QStringLiteral("a.bin")));
    EXPECT_EQ(f.model.fileOrder().size(), 2) << "the list stays through other states";
}

// Completion is reported twice in a row, yet the swap callback may run just once for this try. The
// retry then allows one more, which makes two swaps in total.
TEST(ModelDownloadSheetViewModel, SwapsOnceBeforeCompletedShowsAndAgainAfterARetry) {
    Fixture f(LocalSTTEngine::parakeetTdtV3);
    f.model.start();
    f.factory.last().report(ModelDownloadState::downloading(progress(QStringLiteral("x"), 1000)));
    f.factory.last().report(ModelDownloadState::completed());
    f.factory.last().report(ModelDownloadState::completed());
    deliver();
    EXPECT_EQ(f.swaps, (std::vector<LocalSTTEngine>{LocalSTTEngine::parakeetTdtV3}));
    // The sheet still showed downloading when the callback ran, so by the time completed is
    // visible the new engine has already been handed over.
    EXPECT_EQ(f.kindAtSwap, (std::vector<PKind>{PKind::downloading})) << "the swap comes first";
    EXPECT_EQ(f.model.presentation().kind, PKind::completed);

    // A retry: fresh coordinator, empty lists until its first report, a new swap allowance.
    auto& first = f.factory.last();
    // The reference to the old fake stays valid across the retry: the factory's vector may move
    // its shared pointers as it grows, but not the objects they point to.
    f.model.retry();
    ASSERT_EQ(f.factory.made.size(), 2u);
    EXPECT_EQ(first.cancels, 0) << "the old coordinator is dropped, not cancelled";
    EXPECT_EQ(f.factory.last().starts, 1);
    EXPECT_EQ(f.model.presentation().kind, PKind::downloading);
    EXPECT_TRUE(f.model.fileOrder().isEmpty());
    EXPECT_TRUE(f.model.progressByFileLabel().empty());
    f.factory.last().report(ModelDownloadState::completed());
    deliver();
    EXPECT_EQ(f.swaps.size(), 2u);
}

// A failed try must leave nothing behind in the next one. Three labels fill the lists first, so
// that finding them empty later proves they were cleared.
TEST(ModelDownloadSheetViewModel, ARetryAfterAFailureKeepsTheListsEmptyUntilTheFirstReport) {
    Fixture f;
    f.model.start();
    auto& failing = f.factory.last();
    for (const char* label : {"a", "b", "c"}) {
        failing.report(ModelDownloadState::downloading(progress(QString::fromLatin1(label), 5)));
    }
    deliver();
    ASSERT_EQ(f.model.fileOrder().size(), 3);
    // The stream has ended with the failure; a late report would be dropped anyway.
    failing.report(ModelDownloadState::failed(ModelDownloadError::httpError(503, QStringLiteral("a"))));
    deliver();
    EXPECT_EQ(f.model.presentation(),
              DownloadSheetPresentation::failed(ModelDownloadError::httpError(503, QStringLiteral("a"))));

    f.model.retry();
    // Runs the event loop once more before the check, so that anything left over from the failed
    // try would show up in the lists.
    deliver();
    EXPECT_TRUE(f.model.fileOrder().isEmpty());
    EXPECT_TRUE(f.model.progressByFileLabel().empty());
    // The new coordinator reports just c, so a and b from the failed try must not return beside
    // it.
    f.factory.last().report(ModelDownloadState::downloading(progress(QStringLiteral("c"), 7)));
    deliver();
    EXPECT_EQ(f.model.fileOrder(), QStringList{QStringLiteral("c")});
}

// Covers the three cases in which no further start may reach the coordinator: automatic start
// switched off, a download under way, and a download that has completed. A new try goes through
// retry(), which brings a fresh coordinator.
TEST(ModelDownloadSheetViewModel, StartsOnlyOnce) {
    Fixture manual(LocalSTTEngine::whisperLargeV3, false);
    manual.model.startIfAuto();
    EXPECT_EQ(manual.model.presentation().kind, PKind::idle);
    EXPECT_EQ(manual.factory.last().starts, 0);

    Fixture f;
    f.model.start();
    f.model.start();
    EXPECT_EQ(f.factory.last().starts, 1) << "while a stream is followed";
    f.factory.last().report(ModelDownloadState::completed());
    deliver();
    f.model.start();
    EXPECT_EQ(f.factory.last().starts, 1) << "after the stream has ended";
    EXPECT_EQ(f.factory.made.size(), 1u);
}

// The two controls differ on purpose: resume() switches the presentation itself, before any report
// arrives, while pause() passes the request on and leaves the display to the coordinator's
// reports.
TEST(ModelDownloadSheetViewModel, ResumeShowsDownloadingAtOnceAndPauseOnlyAsks) {
    Fixture f;
    f.model.start();
    f.factory.last().report(ModelDownloadState::paused(100, QStringLiteral("w.bin")));
    deliver();
    // The paused state seen below comes from the report above, not from this call.
    f.model.pause();
    EXPECT_EQ(f.factory.last().pauses, 1);
    EXPECT_EQ(f.model.presentation().kind, PKind::paused) << "pause changes nothing itself";
    f.model.resume();
    EXPECT_EQ(f.model.presentation().kind, PKind::downloading);
    EXPECT_EQ(f.factory.last().resumes, 1);
}

// Dismissing is final in both rounds. The coordinator is cancelled once even when the download had
// already completed, and the dismissal callback runs once.
TEST(ModelDownloadSheetViewModel, AfterFinishAndDismissReportsChangeNothing) {
    for (const bool completedFirst : {false, true}) {
        SCOPED_TRACE(completedFirst ? "after completion" : "during the download");
        Fixture f;
        f.model.start();
        if (completedFirst) {
            f.factory.last().report(ModelDownloadState::completed());
            deliver();
        }
        // A copy of the state to compare with later: downloading in the first round, completed in
        // the second.
        const DownloadSheetPresentation before = f.model.presentation();
        f.model.finishAndDismiss();
        EXPECT_EQ(f.factory.last().cancels, 1);
        EXPECT_EQ(f.dismissals, 1);
        // No progress was reported before, so a single row in the list would show that this late
        // report got through.
        f.factory.last().report(ModelDownloadState::downloading(progress(QStringLiteral("late"), 1)));
        f.factory.last().report(ModelDownloadState::failed(ModelDownloadError::cancelled()));
        deliver();
        EXPECT_EQ(f.model.presentation(), before);
        EXPECT_TRUE(f.model.fileOrder().isEmpty());
        EXPECT_EQ(f.dismissals, 1);
    }
}

// The completed report is still waiting in the event loop when the model is destroyed. Delivering
// it afterwards must neither reach into the freed model nor call the swap callback.
TEST(ModelDownloadSheetViewModel, AModelGoneBeforeItsReportsArriveIsNotTouched) {
    FakeCoordinatorFactory factory;
    int swaps = 0;
    // Held by pointer instead of in a Fixture, because the model has to go while the factory and
    // the swap counter live on.
    auto model = std::make_unique<ModelDownloadSheetViewModel>(
        LocalSTTEngine::whisperLargeV3, true, factory.function(), [&](LocalSTTEngine) { ++swaps; }, [] {},
        [](std::function<void()> task) { task(); });
    model->start();
    // A shared pointer of the test's own, so that the cancel count can still be read once the
    // model is gone.
    auto coordinator = factory.made.front();
    coordinator->report(ModelDownloadState::completed());
    // Has to stand between report() and deliver(): one step later the report would already have
    // been handled and the swap made.
    model.reset();
    deliver();
    EXPECT_EQ(swaps, 0);
    EXPECT_EQ(coordinator->cancels, 1) << "a torn-down sheet ends its download";
}

// The fake takes its name from displayName(engine), so the names expected here show that the model
// passes on what its coordinator says.
TEST(ModelDownloadSheetViewModel, OnlyWhisperPausesAndTheNameComesFromTheCoordinator) {
    Fixture whisper(LocalSTTEngine::whisperLargeV3);
    EXPECT_TRUE(whisper.model.supportsPause());
    EXPECT_EQ(whisper.model.engineDisplayName(), QStringLiteral("Whisper Large v3"));
    Fixture parakeet(LocalSTTEngine::parakeetTdtV3);
    EXPECT_FALSE(parakeet.model.supportsPause());
    EXPECT_EQ(parakeet.model.engineDisplayName(), QStringLiteral("Parakeet TDT v3"));
}

// ---------- texts ----------

namespace T = ModelDownloadSheetTexts;

// Seconds are rounded first and split into minutes and seconds afterwards: 125.4 becomes 125 and
// reads 02:05, while 59.5 becomes 60 and reads 01:00, not 00:60. Minutes run on past an hour, so
// 6000.2 gives 100:00. Negative values show as zero, and NaN or infinity as dashes.
TEST(ModelDownloadSheetTexts, FormatETA) {
    const std::pair<double, const char*> cases[] = {
        {125.4, "02:05"},
        {3600, "60:00"},
        {-3, "00:00"},
        {0, "00:00"},
        {0.5, "00:01"},
        {59.5, "01:00"},
        {-0.4, "00:00"},
        {6000.2, "100:00"},
        {std::numeric_limits<double>::quiet_NaN(), "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(T::formatETA(seconds), QString::fromUtf8(expected)) << seconds;
    }
}

// Keeps the first 12 characters and adds an ellipsis (U+2026) just when something was cut off: 12
// characters stay as they are, 13 become 12 and the ellipsis. Empty input stays empty, without an
// ellipsis.
TEST(ModelDownloadSheetTexts, ShortHash) {
    const QString digest = QStringLiteral("64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2");
    EXPECT_EQ(T::shortHash(digest), QStringLiteral("64d182b440b9") + QChar(0x2026));
    EXPECT_EQ(T::shortHash(digest.left(12)), digest.left(12));
    EXPECT_EQ(T::shortHash(digest.left(13)), digest.left(12) + QChar(0x2026));
    EXPECT_EQ(T::shortHash(QString()), QString());
}

// The transparency text repeats the source hint in brackets, so a model that moves to another
// repository changes both.
TEST(ModelDownloadSheetTexts, SourceAndTransparencyNameTheCataloguesRepository) {
    EXPECT_EQ(T::sourceHint(LocalSTTEngine::parakeetTdtV3),
              QStringLiteral("huggingface.co/ggml-org/parakeet-GGUF"));
    EXPECT_EQ(T::sourceHint(LocalSTTEngine::whisperLargeV3),
              QStringLiteral("huggingface.co/ggerganov/whisper.cpp"));
    EXPECT_EQ(T::transparencyText(LocalSTTEngine::parakeetTdtV3),
              QStringLiteral("Wortfunk lädt dieses Modell einmalig aus dem Internet (huggingface.co/ggml-org/"
                             "parakeet-GGUF). Danach läuft die Engine vollständig lokal."));
}

TEST(ModelDownloadSheetTexts, EachErrorHasItsCard) {
    // Two different letters, so that the card cannot mix up the expected and the received digest
    // unnoticed. Both appear shortened to 12 characters.
    const QString expected(64, QLatin1Char('a'));
    const QString got(64, QLatin1Char('b'));
    const T::ErrorCopy hash =
        T::errorCopy(ModelDownloadError::hashMismatch(expected, got, QStringLiteral("ggml-large-v3.bin")));
    EXPECT_EQ(hash.title, QStringLiteral("Integritätsprüfung fehlgeschlagen"));
    EXPECT_EQ(hash.detail,
              QStringLiteral("Datei: ggml-large-v3.bin\nErwartet: aaaaaaaaaaaa…\nErhalten: bbbbbbbbbbbb…"));

    // An empty detail means that the card has no detail text at all, which is not the same as an
    // empty string.
    struct Case {
        ModelDownloadError error;
        const char* icon;
        const char* title;
        std::optional<QString> detail;
    };
    const Case cases[] = {
        {ModelDownloadError::networkTimeout(60), "clock.badge.exclamationmark.fill", "Netzwerk-Timeout",
         std::nullopt},
        {ModelDownloadError::httpError(503, QStringLiteral("f.bin")), "exclamationmark.triangle.fill",
         "Server-Fehler (HTTP 503)", QStringLiteral("Datei: f.bin")},
        {ModelDownloadError::ioError(QStringLiteral("disk full")), "externaldrive.badge.exclamationmark",
         "Dateisystem-Fehler", QStringLiteral("disk full")},
        {ModelDownloadError::unzipFailed(QStringLiteral("bad zip")), "archivebox.fill",
         "Entpacken fehlgeschlagen", QStringLiteral("bad zip")},
        {ModelDownloadError::offline(), "wifi.slash", "Offline", std::nullopt},
        {ModelDownloadError::cancelled(), "xmark.circle.fill", "Abgebrochen", std::nullopt},
        {ModelDownloadError::connectionLost(QStringLiteral("Connection reset by peer")),
         "wifi.exclamationmark", "Verbindung unterbrochen", QStringLiteral("Connection reset by peer")},
        {ModelDownloadError::diskFull(), "externaldrive.badge.exclamationmark", "Nicht genug Speicherplatz",
         std::nullopt},
        {ModelDownloadError::diskFull(3'100'000'000, 1'500'000'000), "externaldrive.badge.exclamationmark",
         "Nicht genug Speicherplatz", QStringLiteral("Benötigt: 3,1 GB\nFrei: 1,5 GB")},
        {ModelDownloadError::tooLarge(QStringLiteral("f.bin"), 10), "exclamationmark.shield.fill",
         "Datei zu groß", QStringLiteral("Datei: f.bin")},
        {ModelDownloadError::insecureRedirect(301, QStringLiteral("f.bin")), "exclamationmark.shield.fill",
         "Unsichere Weiterleitung", QStringLiteral("Datei: f.bin")},
        {ModelDownloadError::tooManyRedirects(302, QStringLiteral("f.bin")), "exclamationmark.triangle.fill",
         "Zu viele Weiterleitungen", QStringLiteral("Datei: f.bin")},
    };
    // A fixed locale makes the sizes read 3,1 GB and 1,5 GB with a comma on any machine. They are
    // decimal units: 3,100,000,000 bytes are 3.1 GB.
    const QLocale german(QLocale::German, QLocale::Germany);
    QStringList messages;
    for (const Case& c : cases) {
        const T::ErrorCopy copy = T::errorCopy(c.error, german);
        EXPECT_EQ(copy.icon, QString::fromUtf8(c.icon)) << c.title;
        EXPECT_EQ(copy.title, QString::fromUtf8(c.title));
        EXPECT_EQ(copy.detail, c.detail) << c.title;
        EXPECT_FALSE(copy.message.isEmpty());
        messages << copy.message;
    }
    // Each kind of failure explains itself in its own words.
    messages.removeDuplicates();
    // Twelve rows leave eleven different messages: the sizes given to the second diskFull change
    // its detail but not its message. A new row for another kind of error needs a message of its
    // own, or this count fails.
    EXPECT_EQ(messages.size(), static_cast<qsizetype>(std::size(cases)) - 1); // two rows of diskFull
    EXPECT_EQ(
        T::errorCopy(ModelDownloadError::networkTimeout(60)).message,
        QStringLiteral("Der Download reagierte nach 60 s nicht mehr. Erneut versuchen startet den Download "
                       "fortsetzend."));
}

// Reduces the buttons to their titles, so that one comparison covers their number, wording and
// order.
QStringList titles(const QList<T::FooterButton>& buttons) {
    QStringList out;
    for (const auto& button : buttons) {
        out << button.title;
    }
    return out;
}

TEST(ModelDownloadSheetTexts, FooterButtonsByState) {
    using P = DownloadSheetPresentation;
    // supportsPause decides on Pausieren while a download runs or is verified; without it just
    // Abbrechen is left. A failed state ignores it, as the hash mismatch row shows.
    struct Case {
        P presentation;
        bool supportsPause;
        QStringList titles;
    };
    // Completed has no buttons. Among the failures, offline alone offers another engine, and
    // cancelled alone has no retry.
    const Case cases[] = {
        {P::idle(), true, {"Pausieren", "Abbrechen"}},
        {P::downloading(), false, {"Abbrechen"}},
        {P::verifying(QStringLiteral("x")), true, {"Pausieren", "Abbrechen"}},
        {P::paused(1, QStringLiteral("x")), true, {"Fortsetzen", "Abbrechen"}},
        {P::completed(), true, {}},
        {P::failed(ModelDownloadError::offline()),
         false,
         {"Andere Engine wählen", "Erneut versuchen", "Schließen"}},
        {P::failed(ModelDownloadError::cancelled()), false, {"Schließen"}},
        {P::failed(ModelDownloadError::networkTimeout(60)), false, {"Erneut versuchen", "Schließen"}},
        {P::failed(ModelDownloadError::hashMismatch({}, {}, {})), true, {"Erneut versuchen", "Schließen"}},
        {P::failed(ModelDownloadError::ioError({})), false, {"Erneut versuchen", "Schließen"}},
        {P::failed(ModelDownloadError::tooLarge({}, 1)), false, {"Erneut versuchen", "Schließen"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titles(T::footerButtons(c.presentation, c.supportsPause)), c.titles)
            << static_cast<int>(c.presentation.kind) << " "
            << c.presentation.error.description().toStdString();
    }
    // Return and Escape.
    const auto offline = T::footerButtons(P::failed(ModelDownloadError::offline()), false);
    // The indexes follow the order in the table above: 0 is the other engine, 1 the retry on
    // Return, 2 closing on Escape.
    EXPECT_EQ(offline[1].key, T::FooterButton::Key::returnKey);
    EXPECT_EQ(offline[2].key, T::FooterButton::Key::escape);
}

TEST(ModelDownloadSheetTexts, SizesAndRatesUnderBothLocales) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale c = QLocale::c();
    // Units are decimal and the locale sets just the separator: 1,500,000,000 bytes read 1,5 GB in
    // German and 1.5 GB in the C locale.
    ModelDownloadProgress p = progress(QStringLiteral("f"), 1'500'000'000, 3'100'000'000);
    EXPECT_EQ(T::bytesPair(p, german), QStringLiteral("1,5 GB / 3,1 GB"));
    EXPECT_EQ(T::bytesPair(p, c), QStringLiteral("1.5 GB / 3.1 GB"));
    EXPECT_EQ(T::pausedLine(QStringLiteral("ggml-large-v3.bin"), 250'000'000, german),
              QStringLiteral("ggml-large-v3.bin · 250 MB geladen"));

    // Zero, negative and NaN rates show a dash, since they say nothing about speed. KB/s is the
    // smallest unit, so 400 bytes per second read 0.4 KB/s; 850,000.9 loses its fraction and reads
    // 850 KB/s; a zero after the separator is dropped, so 3,000,000 reads 3 MB/s.
    const std::tuple<double, const char*, const char*> rates[] = {
        {0, "—", "—"},
        {-5, "—", "—"},
        {std::numeric_limits<double>::quiet_NaN(), "—", "—"},
        {400, "0,4 KB/s", "0.4 KB/s"},
        {850'000.9, "850 KB/s", "850 KB/s"},
        {12'400'000, "12,4 MB/s", "12.4 MB/s"},
        {3'000'000, "3 MB/s", "3 MB/s"},
    };
    for (const auto& [rate, inGerman, inC] : rates) {
        // The same progress object serves each row; its byte counts stay put and the rate alone
        // changes.
        p.bytesPerSecond = rate;
        EXPECT_EQ(T::speedString(p, german), QString::fromUtf8(inGerman)) << rate;
        EXPECT_EQ(T::speedString(p, c), QString::fromUtf8(inC)) << rate;
    }
}

} // namespace
} // namespace wf

// A QCoreApplication is enough, as no widget is created here. It has to exist before the tests
// run, because deliver() depends on its event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
