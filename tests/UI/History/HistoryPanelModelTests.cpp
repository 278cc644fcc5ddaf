/*
 * Drives the history's export panel and clear panel models without any window and checks their
 * ranges, counts, German texts and banners. A test puts records into the fixture's store with
 * add(), builds a model with panel(), calls it as the user interface would, and reads the outcome
 * from the model, from feedback.shown, from the store or from the written file. Both fixtures give
 * the model a function that reads their clock member, so time stands still until a test moves it.
 * Every day border is taken in Berlin time.
 */
#include "Foundation/Paths.h"
#include "History/HistoryExporter.h"
#include "Platform/FileManagerReveal.h"
#include "UI/History/HistoryClearPanelModel.h"
#include "UI/History/HistoryExportPanelModel.h"
#include "UI/History/HistoryViewFixture.h"

#include <QDir>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

using namespace std::chrono_literals;

// Shared by at() and by the models, so an expected midnight and a computed one are the same
// instant whatever time zone the machine runs in.
const QTimeZone berlin("Europe/Berlin");

// The year is fixed to 2026 and seconds default to 0, so the last second of a day has to be
// spelled out, as in at(5, 20, 23, 59, 59).
QDateTime at(int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), berlin);
}

// Answers at once in place of a save dialog and keeps title and suggested name of the question.
// While answer is unset it returns nullopt, so a test that expects a file sets answer before
// requestSave().
class FixedPicker final : public HistoryExportFilePicker {
public:
    std::optional<QString> chooseSaveFile(const QString& title, const QString& suggestedName) override {
        asked.emplace_back(title, suggestedName);
        return answer;
    }
    std::optional<QString> answer;
    std::vector<std::pair<QString, QString>> asked;
};

class RecordingReveal final : public FileManagerRevealing {
public:
    void reveal(const QString& path) override { revealed << path; }
    QStringList revealed;
};

// The fixture keeps its own shared pointers to picker and reveal, so a test can set the answer and
// read the recorded calls while the model holds the same objects.
class ExportPanelTest : public test::HistoryViewTest {
protected:
    // The model comes back with appear() already called, so its range is set. The clock function
    // captures the fixture, so a later change of clock reaches models that already exist.
    std::unique_ptr<HistoryExportPanelModel> panel() {
        auto model = std::make_unique<HistoryExportPanelModel>(
            historyRecordsPort(*store), &feedback, picker, reveal, [this] { return clock; }, berlin);
        model->appear();
        return model;
    }
    QDateTime clock = at(5, 20, 15, 0);
    std::shared_ptr<FixedPicker> picker = std::make_shared<FixedPicker>();
    std::shared_ptr<RecordingReveal> reveal = std::make_shared<RecordingReveal>();
};

// Seven days include today: with the clock on 20 May the range starts on 14 May at 00:00. It ends
// at 23:59:59 of today, not at the clock's 15:00, which is why a record made at 17:00 still
// counts.
TEST_F(ExportPanelTest, FirstShowCoversTheLastSevenDaysAndCountsLaterEntries) {
    // One minute before the range begins, so it is missing from the first preview and matters
    // again for the "everything" range below.
    add(at(5, 13, 23, 59), QStringLiteral("zu alt"));
    add(at(5, 14, 0, 0), QStringLiteral("eins zwei drei"));
    auto model = panel();
    const auto request = model->currentRequest();
    EXPECT_EQ(request.from, at(5, 14, 0, 0));
    EXPECT_EQ(request.to, at(5, 20, 23, 59, 59));
    EXPECT_EQ(model->previewSentence(), QStringLiteral("1 Eintrag · 3 Wörter werden exportiert"));
    EXPECT_EQ(model->closedLabel(), QStringLiteral("1 Eintrag"));
    clock = at(5, 20, 18, 0);
    add(at(5, 20, 17, 0), QStringLiteral("später"));
    // One entry with 3 words plus one with 1 word gives 2 and 4, with no further appear() on the
    // model.
    EXPECT_EQ(model->previewSentence(), QStringLiteral("2 Einträge · 4 Wörter werden exportiert"));

    // No record lies on or after 21 May, so the count drops to zero, and with nothing to export
    // saving is off.
    model->setFromDay(QDate(2026, 5, 21));
    EXPECT_EQ(model->previewSentence(), QStringLiteral("0 Einträge · 0 Wörter werden exportiert"));
    EXPECT_FALSE(model->canSave());
    // "Everything" starts at midnight of the oldest record's day: 13 May 23:59 gives 13 May 00:00.
    model->applyQuickRange(HistoryExportPanelModel::QuickRange::everything);
    EXPECT_EQ(model->currentRequest().from, at(5, 13, 0, 0));
}

// A new record is counted in place, as a preview computed afresh counts it:
// inside the range (its first moment too) and not before or after it.
TEST_F(ExportPanelTest, NewRecordsCountAsAFreshPreviewCountsThem) {
    add(at(5, 14, 0, 0), QStringLiteral("eins zwei drei"));
    auto model = panel();
    // The last moment equals that of the record already stored, so two records with the same time
    // must both count.
    for (const QDateTime& when : {at(5, 20, 17, 0), at(5, 13, 23, 59), at(5, 21, 0, 0), at(5, 14, 0, 0)}) {
        add(when, QStringLiteral("vier fünf"));
        EXPECT_EQ(model->preview(), panel()->preview()) << when.toString(Qt::ISODate).toStdString();
    }
    // Starts at 1 entry and 3 words; 20 May 17:00 makes it 2 and 5, 13 May and 21 May change
    // nothing, 14 May 00:00 makes it 3 and 7.
    EXPECT_EQ(model->preview(), (HistoryExportPreview{3, 7}));
}

TEST_F(ExportPanelTest, CsvForcesPlainTextAndAsksBeforeWriting) {
    add(at(5, 19, 10, 0));
    auto model = panel();
    model->setFormat(HistoryExportFormat::csv);
    EXPECT_EQ(model->privacy(), HistoryExportPrivacy::full);
    EXPECT_TRUE(model->showsPrivacyBanner());
    EXPECT_EQ(model->fixedPrivacyNote(), QStringLiteral("CSV exportiert immer den Endtext."));
    int asked = 0;
    QObject::connect(model.get(), &HistoryExportPanelModel::confirmationRequested, [&asked] { ++asked; });
    picker->answer = dir.file(QStringLiteral("verlauf.csv"));
    // With full text the request stops at the confirmation signal; the file may not exist until
    // the user has agreed.
    model->requestSave();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(QFileInfo::exists(*picker->answer));
    // Cancelling drops the pending save, so the performSave() after it has nothing to write and
    // shows no banner either.
    model->cancelConfirmation();
    model->performSave();
    EXPECT_FALSE(QFileInfo::exists(*picker->answer));
    EXPECT_TRUE(feedback.shown.empty());

    model->setFormat(HistoryExportFormat::json);
    EXPECT_EQ(model->privacy(), HistoryExportPrivacy::full); // kept
}

// Format and privacy stay at their defaults here, and no confirmation stands between picker and
// file: requestSave() alone writes and reports.
TEST_F(ExportPanelTest, RedactedJsonIsWrittenRightAfterThePickerForTheOwnerOnly) {
    add(at(5, 18, 10, 0));
    add(at(5, 19, 10, 0));
    auto model = panel();
    picker->answer = dir.file(QStringLiteral("verlauf.json"));
    model->requestSave();
    ASSERT_EQ(picker->asked.size(), 1u);
    EXPECT_EQ(picker->asked[0].first, QStringLiteral("Verlauf exportieren"));
    // Suggested in the application's exports folder, not the working folder.
    EXPECT_EQ(picker->asked[0].second,
              QDir(Paths::exportsDir()).filePath(QStringLiteral("wort-funk-export-2026-05-20.json")));
    const QFileInfo written(*picker->answer);
    ASSERT_TRUE(written.exists());
    // Masks out the group and other bits and expects none of them set; the owner's own bits are
    // not compared.
    EXPECT_EQ(written.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    const auto document = nlohmann::json::parse(test::TempDir::read(*picker->answer).toStdString());
    EXPECT_EQ(document["entries"].size(), 2u);
    ASSERT_EQ(feedback.shown.size(), 1u);
    EXPECT_EQ(feedback.shown[0].message, QStringLiteral("Export gespeichert · 2 Einträge"));
    EXPECT_EQ(feedback.shown[0].detail, QStringLiteral("verlauf.json"));
    EXPECT_EQ(feedback.shown[0].autoDismissAfter, std::chrono::milliseconds(8s));
    ASSERT_TRUE(feedback.shown[0].action);
    EXPECT_EQ(feedback.shown[0].action->label, QStringLiteral("Im Dateimanager anzeigen"));
    // The banner's action has to carry the full path to the file manager, although its detail text
    // shows just the file name.
    feedback.shown[0].action->perform();
    EXPECT_EQ(reveal->revealed, QStringList{*picker->answer});
    EXPECT_FALSE(model->hasPendingSave());
}

TEST_F(ExportPanelTest, AnUnwritableTargetReportsTheFailureForTwelveSeconds) {
    add(at(5, 19, 10, 0));
    auto model = panel();
    // A "folder" that is a file: no process can write below it, whatever its rights.
    const QString notAFolder = dir.write(QStringLiteral("kein-ordner"), QByteArray("x"));
    picker->answer = notAFolder + QStringLiteral("/verlauf.json");
    model->requestSave();
    EXPECT_FALSE(QFileInfo::exists(*picker->answer));
    ASSERT_EQ(feedback.shown.size(), 1u);
    EXPECT_EQ(feedback.shown[0].message, QStringLiteral("Export fehlgeschlagen"));
    EXPECT_EQ(feedback.shown[0].kind, EngineBanner::Kind::error);
    // A failure stays longer than the 8 seconds of a successful export.
    EXPECT_EQ(feedback.shown[0].autoDismissAfter, std::chrono::milliseconds(12s));
    EXPECT_TRUE(feedback.shown[0].dismissOnNextSuccess);
    EXPECT_FALSE(model->hasPendingSave());
}

// Unlike the export fixture, panel() here does not call appear(); a test that needs it calls it
// itself. The locale is passed in, so dates read as 01.05.2026 on any machine.
class ClearPanelTest : public test::HistoryViewTest {
protected:
    std::unique_ptr<HistoryClearPanelModel> panel() {
        return std::make_unique<HistoryClearPanelModel>(
            historyRecordsPort(*store), &feedback, [this] { return clock; }, berlin, QStringLiteral("de_DE"));
    }
    // The last minute of a month with 31 days, so a cutoff that kept the time of day would differ
    // clearly from one at midnight.
    QDateTime clock = at(5, 31, 23, 59);
};

// 31 May minus 30 days is 1 May, taken at 00:00. The cutoff itself is excluded: the record at
// exactly that moment stays, the one a minute earlier goes.
TEST_F(ClearPanelTest, ThirtyDaysAtTheEndOfTheMonthDeletesExactlyWhatIsBeforeTheFirst) {
    add(at(4, 30, 23, 59), QStringLiteral("geht"), std::nullopt, true);
    add(at(5, 1, 0, 0), QStringLiteral("bleibt"));
    auto model = panel();
    model->appear();
    EXPECT_EQ(model->selection(), std::nullopt); // the default day selects nothing
    EXPECT_EQ(model->previewText(), QStringLiteral("Wähle einen Zeitraum, um Einträge zu löschen."));
    model->select(HistoryClearPanelModel::Mode::olderThanDays(30));
    EXPECT_EQ(model->effectiveCutoff(), at(5, 1, 0, 0));
    EXPECT_EQ(model->affectedCount(), 1);
    EXPECT_EQ(model->previewText(), QStringLiteral("1 Eintrag älter als 01.05.2026 werden gelöscht."));
    EXPECT_EQ(model->confirmationTitle(), QStringLiteral("1 Eintrag permanent löschen?"));
    model->performDelete();
    ASSERT_EQ(store->entries().size(), 1u);
    EXPECT_EQ(store->entries()[0]->processedText(), QStringLiteral("bleibt"));
    // A successful deletion clears the selection, so the same range cannot be deleted again
    // without a new choice.
    EXPECT_EQ(model->selection(), std::nullopt);
    ASSERT_EQ(feedback.shown.size(), 1u);
    EXPECT_EQ(feedback.shown[0].message, QStringLiteral("1 Eintrag gelöscht"));
    EXPECT_EQ(feedback.shown[0].autoDismissAfter, std::chrono::milliseconds(4s));
}

// Choosing 10 May sets the cutoff to 11 May 00:00, so 23:00 on the 10th is deleted and 00:30 on
// the 11th is kept. The message names the cutoff, hence the next day.
TEST_F(ClearPanelTest, AChosenDayIsDeletedWholeAndTheMessageNamesTheNextDay) {
    add(at(5, 10, 23, 0));
    add(at(5, 11, 0, 30));
    auto model = panel();
    model->chooseManualDate(QDate(2026, 5, 10));
    EXPECT_EQ(model->affectedCount(), 1);
    EXPECT_EQ(model->confirmationMessage(),
              QStringLiteral(
                  "Älter als 11.05.2026. Diese Aktion kann nicht rückgängig gemacht werden. Verschlüsselte "
                  "Texte werden mitgelöscht; das Schlüsselmaterial im Schlüsselbund bleibt unverändert."));
    model->select(HistoryClearPanelModel::Mode::all());
    EXPECT_EQ(model->previewText(), QStringLiteral("Kompletter Verlauf wird gelöscht (2 Einträge)."));
    EXPECT_EQ(model->confirmationTitle(), QStringLiteral("Kompletten Verlauf löschen?"));
    // 90 days before 31 May is 2 March; both records are from May, so nothing is affected and
    // deleting is off.
    model->select(HistoryClearPanelModel::Mode::olderThanDays(90));
    EXPECT_EQ(model->previewText(), QStringLiteral("Keine Einträge im gewählten Zeitraum."));
    EXPECT_FALSE(model->canDelete());
}

// The default is 30 days before today, 1 May, but never earlier than the oldest record: with one
// from 20 May it moves up to that day. The same model answers both times, so the values follow the
// store.
TEST_F(ClearPanelTest, TheDefaultDayStaysInsideThePickersRange) {
    auto empty = panel();
    EXPECT_EQ(empty->computedDefaultManualDate(), QDate(2026, 5, 1));
    EXPECT_EQ(empty->pickerRange().first, QDate(1, 1, 1));
    add(at(5, 20, 8, 0));
    EXPECT_EQ(empty->computedDefaultManualDate(), QDate(2026, 5, 20));
    EXPECT_EQ(empty->pickerRange(), std::make_pair(QDate(2026, 5, 20), QDate(2026, 5, 31)));
}

TEST_F(ClearPanelTest, AFailedDeletionKeepsTheRangeAndReportsIt) {
    add(at(1, 1, 8, 0));
    auto model = panel();
    model->select(HistoryClearPanelModel::Mode::olderThanDays(7));
    // Comes after add() and select(), so the deletion itself is what fails.
    breakDeletes();
    model->performDelete();
    // The range survives a failure, so the user can try again without choosing anew.
    EXPECT_EQ(model->selection(), HistoryClearPanelModel::Mode::olderThanDays(7));
    ASSERT_EQ(feedback.shown.size(), 1u);
    EXPECT_EQ(feedback.shown[0].message, QStringLiteral("Löschen fehlgeschlagen"));
    EXPECT_EQ(feedback.shown[0].autoDismissAfter, std::chrono::milliseconds(12s));
    EXPECT_TRUE(feedback.shown[0].dismissOnNextSuccess);
}

} // namespace
} // namespace wf
