#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/StatCard.h"
#include "UI/History/HistoryFilterBar.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryPanels.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowLines.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/HistoryRowTexts.h"
#include "UI/History/HistorySection.h"
#include "UI/History/HistoryStatTiles.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/HistoryWidgetFixture.h"
#include "support/AccessibilityWalk.h"
#include "support/DarkPalette.h"
#include "support/DrawnContrast.h"
#include "support/PageFit.h"
#include "support/PainterWarnings.h"
#include "support/SpinUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <future>
#include <thread>

namespace wf {
namespace {

using namespace std::chrono_literals;

const QDateTime now = QDateTime::currentDateTimeUtc();

// Filter jobs on their own threads, each held until the test opens its gate:
// a filter "runs" for as long as the test likes.
class HeldFilters {
public:
    ~HeldFilters() {
        for (std::size_t i = 0; i < gates_.size(); ++i) {
            open(i);
        }
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    MainThread::Executor executor() {
        return [this](MainThread::Task task) {
            gates_.emplace_back();
            opened_.push_back(false);
            threads_.emplace_back([task = std::move(task), gate = gates_.back().get_future()] {
                gate.wait();
                task();
            });
        };
    }
    std::size_t count() const { return gates_.size(); }
    void open(std::size_t job) {
        if (!opened_.at(job)) {
            opened_[job] = true;
            gates_[job].set_value();
        }
    }
    void openAll() {
        for (std::size_t i = 0; i < gates_.size(); ++i) {
            open(i);
        }
    }
    // Opens `job` and waits until it has run to its end.
    void finish(std::size_t job) {
        open(job);
        threads_.at(job).join();
        threads_[job] = std::thread();
    }

private:
    std::vector<std::promise<void>> gates_;
    std::vector<bool> opened_;
    std::vector<std::thread> threads_;
};

class HistoryWidgetTest : public test::HistoryViewTest {
protected:
    HistoryPageInputs services() {
        HistoryPageInputs s;
        s.records = historyRecordsPort(*store);
        s.engineFeedback = &feedback;
        s.scheduler = scheduler;
        s.listWorkers = HistoryListWorkers::immediate();
        s.emptyHint = QStringLiteral("Halte Strg gedrückt zum Diktieren.");
        return s;
    }
    // `entry`'s row in `window`, below a field that takes the focus when the
    // window shows: the row is left as a list shows it before a user comes to it.
    // A stored entry whose meta line has marks with tooltips (the engine's
    // fallback, the skipped smoothing) and a rating note.
    std::shared_ptr<HistoryEntry> markedEntry(std::optional<QString> appName = std::nullopt) const {
        HistoryEntryInit init;
        init.timestamp = now.addSecs(-30);
        init.targetAppName = std::move(appName);
        init.rawText = QStringLiteral("roh");
        init.processedText = QStringLiteral("Roh.");
        init.fallbackReason = QStringLiteral("stt-remote-fallback");
        init.layer3InjectDecision = QStringLiteral("layer3-skipped-length");
        init.rating = -1;
        init.ratingComment = QStringLiteral("zu knapp");
        auto entry = std::make_shared<HistoryEntry>(init);
        store->append(entry);
        return entry;
    }
    HistoryRow* untouchedRow(QWidget& window, const std::shared_ptr<HistoryEntry>& entry) const {
        window.setWindowTitle(QStringLiteral("Verlauf"));
        auto* column = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        field->setAccessibleName(QStringLiteral("Suche"));
        column->addWidget(field);
        auto* row =
            new HistoryRow(std::make_unique<HistoryRowModel>(
                               entry, HistoryRowModel::Actions{},
                               HistoryRowModel::Ports{.scheduler = scheduler, .clock = [] { return now; }}),
                           {}, &window);
        column->addWidget(row);
        column->addStretch(1);
        return row;
    }
    static QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                return qobject_cast<QPushButton*>(button);
            }
        }
        return nullptr;
    }
};

TEST_F(HistoryWidgetTest, PageLoadsAHundredRowsAtATimeAndKeepsRowsPerEntry) {
    // The page groups by the test's clock, and the newest entry is at that
    // very moment: "today" at any hour (a minute earlier is yesterday just
    // after midnight).
    addMany(250, now);
    HistoryPageInputs pageServices = services();
    pageServices.clock = [] { return now; };
    test::OwningHistoryPage page(pageServices);
    page.resize(900, 700);
    page.show();
    HistorySection* section = page.section();
    EXPECT_EQ(section->visibleRows().size(), 100);
    EXPECT_TRUE(page.statTiles()->isVisibleTo(&page));
    ASSERT_TRUE(section->loadMoreButton()->isVisibleTo(&page));
    EXPECT_EQ(section->loadMoreButton()->text(), QStringLiteral("Weitere 100 laden · 100 von 250 angezeigt"));
    QTest::mouseClick(section->loadMoreButton(), Qt::LeftButton);
    EXPECT_EQ(section->visibleRows().size(), 200);

    const auto newest = store->entries().front();
    HistoryRow* row = section->rowFor(newest->id());
    ASSERT_NE(row, nullptr);
    store->setEntryFavorite(newest->id(), true);
    EXPECT_EQ(section->rowFor(newest->id()), row);
    EXPECT_TRUE(row->metaLine()->favorite()->isFavorite());
    EXPECT_EQ(section->groupHeaders().front(), QStringLiteral("HEUTE"));
}

// A new record adds its one row (and its day's header) above the others,
// which stay the same widgets; the page's oldest row steps off; a deletion
// takes the row again. The page then shows what a page built afresh shows.
TEST_F(HistoryWidgetTest, ANewRecordAddsItsRowAndKeepsTheOthers) {
    addMany(120, now.addDays(-1));
    HistoryPageInputs pageServices = services();
    pageServices.clock = [] { return now; };
    test::OwningHistoryPage page(pageServices);
    page.show();
    HistorySection* section = page.section();
    const QList<HistoryRow*> before = section->visibleRows();
    ASSERT_EQ(before.size(), 100);
    const auto shows = [](const HistorySection& shown) {
        std::vector<QUuid> ids;
        for (const HistoryRow* row : shown.visibleRows()) {
            ids.push_back(row->model().entry()->id());
        }
        return std::make_pair(ids, shown.groupHeaders());
    };

    const auto entry = add(now, QStringLiteral("neu"));
    QList<HistoryRow*> after = section->visibleRows();
    ASSERT_EQ(after.size(), 100);
    EXPECT_EQ(after.front(), section->rowFor(entry->id()));
    EXPECT_EQ(after.mid(1), before.mid(0, 99));
    EXPECT_FALSE(before.back()->isVisibleTo(&page));
    EXPECT_EQ(section->groupHeaders().front(), QStringLiteral("HEUTE"));
    EXPECT_EQ(section->loadMoreButton()->text(), QStringLiteral("Weitere 100 laden · 100 von 121 angezeigt"));
    EXPECT_EQ(section->subtitleLabel()->text(), QStringLiteral("121 Einträge"));
    {
        test::OwningHistoryPage fresh(pageServices);
        EXPECT_EQ(shows(*section), shows(*fresh.section()));
    }

    EXPECT_EQ(page.statTiles()->cards()[1]->valueLabel()->text(), QStringLiteral("121"));
    // A hidden page counts again only when it shows.
    page.hide();
    add(now.addSecs(-1), QStringLiteral("verdeckt"));
    EXPECT_EQ(page.statTiles()->cards()[1]->valueLabel()->text(), QStringLiteral("121"));
    page.show();
    EXPECT_EQ(page.statTiles()->cards()[1]->valueLabel()->text(), QStringLiteral("122"));
    ASSERT_TRUE(store->deleteEntry(store->entries()[1]->id()));

    ASSERT_TRUE(store->deleteEntry(entry->id()));
    EXPECT_EQ(section->visibleRows(), before);
    EXPECT_EQ(section->rowFor(entry->id()), nullptr);
    EXPECT_NE(section->groupHeaders().front(), QStringLiteral("HEUTE"));
    test::OwningHistoryPage fresh(pageServices);
    EXPECT_EQ(shows(*section), shows(*fresh.section()));
}

// Rows loaded page by page stay one list: a new record, deletions inside
// the later page and at the seam between the pages leave the rows in the
// order a page built afresh shows, stacked top to bottom on screen with the
// footer below them.
TEST_F(HistoryWidgetTest, RowsOfSeveralPagesStayOneListThroughAdditionsAndDeletions) {
    addMany(250, now.addDays(-1));
    HistoryPageInputs pageServices = services();
    pageServices.clock = [] { return now; };
    test::OwningHistoryPage page(pageServices);
    page.resize(900, 700);
    page.show();
    HistorySection* section = page.section();
    QTest::mouseClick(section->loadMoreButton(), Qt::LeftButton);
    ASSERT_EQ(section->visibleRows().size(), 200);
    const auto ids = [](const HistorySection& shown) {
        std::vector<QUuid> shownIds;
        for (const HistoryRow* row : shown.visibleRows()) {
            shownIds.push_back(row->model().entry()->id());
        }
        return std::make_pair(shownIds, shown.groupHeaders());
    };
    const auto expectOneList = [&](const char* step) {
        SCOPED_TRACE(step);
        QApplication::processEvents();
        test::OwningHistoryPage fresh(pageServices);
        fresh.show();
        fresh.section()->loadMoreButton()->click();
        EXPECT_EQ(ids(*section), ids(*fresh.section()));
        int above = -1;
        for (const HistoryRow* row : section->visibleRows()) {
            const int top = row->mapTo(section, QPoint(0, 0)).y();
            EXPECT_GE(top, above);
            above = top + row->height();
        }
        ASSERT_TRUE(section->loadMoreButton()->isVisibleTo(section));
        EXPECT_GE(section->loadMoreButton()->mapTo(section, QPoint(0, 0)).y(), above);
    };
    expectOneList("loaded");

    add(now, QStringLiteral("neu"));
    expectOneList("a new record on top");
    ASSERT_TRUE(store->deleteEntry(store->entries()[120]->id()));
    expectOneList("a deletion in the second page");
    ASSERT_TRUE(store->deleteEntry(store->entries()[100]->id()));
    ASSERT_TRUE(store->deleteEntry(store->entries()[99]->id()));
    expectOneList("deletions at the seam");
}

TEST_F(HistoryWidgetTest, AnEmptyStoreShowsThePlaceholderAndNoPanels) {
    test::OwningHistoryPage page(services());
    page.show();
    EXPECT_FALSE(page.statTiles()->isVisibleTo(&page));
    EXPECT_FALSE(page.exportPanel()->isVisibleTo(&page));
    EXPECT_TRUE(page.section()->emptyView()->isVisibleTo(&page));
    EXPECT_FALSE(page.section()->filterBar()->isVisibleTo(&page));
    EXPECT_FALSE(page.section()->subtitleLabel()->isVisibleTo(&page));
    EXPECT_EQ(page.section()->emptyView()->hintLabel()->text(),
              QStringLiteral("Halte Strg gedrückt zum Diktieren."));
}

// While records wait for the disk the page says so at its top, in the
// warning banner's words (the banner may have been closed), and says no more
// once they are in.
TEST_F(HistoryWidgetTest, ThePageSaysWhileRecordsWaitForTheDisk) {
    HistoryWriteBacklog backlog;
    HistoryPageInputs inputs = services();
    inputs.records.writeBacklog = [&backlog] { return backlog; };
    std::function<void()> changed;
    inputs.records.writeBacklogChanged = [&changed](QObject*, std::function<void()> observer) {
        changed = std::move(observer);
    };
    test::OwningHistoryPage page(inputs);
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(changed);
    EXPECT_FALSE(page.writeWarning()->isVisibleTo(&page));

    backlog.waitingEntries = 3;
    backlog.error = HistoryDatabaseError{HistoryDatabaseError::Kind::saveFailed, SQLITE_FULL, QString()};
    changed();
    ASSERT_TRUE(page.writeWarning()->isVisibleTo(&page));
    const QString said = QStringLiteral("Verlauf wird nicht gespeichert: Kein freier Speicherplatz auf dem "
                                        "Datenträger. 3 Einträge warten und werden gespeichert, sobald das "
                                        "Schreiben wieder gelingt.");
    EXPECT_EQ(page.writeWarning()->label()->text(), said);
    EXPECT_EQ(page.writeWarning()->accessibleName(), said);
    QCoreApplication::processEvents();
    EXPECT_LT(page.writeWarning()->mapTo(&page, QPoint(0, 0)).y(),
              page.section()->mapTo(&page, QPoint(0, 0)).y())
        << "above the list";

    backlog = HistoryWriteBacklog{};
    changed();
    EXPECT_FALSE(page.writeWarning()->isVisibleTo(&page));
}

// At the width a page has in the narrowest main window the page shows all of
// its content (the tiles in two rows), also in a larger font.
TEST_F(HistoryWidgetTest, ThePageFitsTheNarrowestWindow) {
    addMany(12, now);
    test::inNormalAndLargerFont([&](double scale) {
        test::OwningHistoryPage page(services());
        page.resize(test::narrowestPageWidth(), 700);
        page.show();
        QApplication::processEvents();
        ASSERT_TRUE(page.statTiles()->isVisibleTo(&page));
        const QStringList cut = test::cutOffAtTheRight(&page);
        EXPECT_TRUE(cut.isEmpty()) << "font × " << scale << ":\n" << cut.join('\n').toStdString();
    });
}

// Hundreds of entries as a user's history holds them: long application
// names, several engines, smoothed and kept rows, favourites; then the page
// at the width half a 1760-px or 1920-px screen leaves it (an 880 or 960 px
// window less the sidebar), in the desktop's font and one a quarter and a
// half larger. No control of the page reaches past its right edge, none of
// the rows' controls either (made for every row on the first page), and the
// page never asks the window for more than the narrowest window gives it.
TEST_F(HistoryWidgetTest, ThePageFitsHalfAScreenWithHundredsOfEntries) {
    const QString apps[] = {
        QStringLiteral(
            "LibreOffice Writer – Quartalsbericht Vertrieb Süd (Entwurf, zweite Fassung) – bearbeitet"),
        QStringLiteral("Thunderbird"),
        QStringLiteral("org.gnome.TextEditor.Devel.Nightly.WithAVeryLongApplicationIdentifierAndNoSpaces"),
        QStringLiteral("Konsole")};
    const QString engines[] = {QStringLiteral("Parakeet TDT 0.6B v3"), QStringLiteral("Whisper Large v3"),
                               QStringLiteral("Remote-STT (whisper-large-v3-turbo-german-finetune)")};
    for (int i = 0; i < 340; ++i) {
        HistoryEntryInit init;
        init.timestamp = now.addSecs(-3600LL * 7 * i);
        init.targetAppName = apps[i % 4];
        init.targetAppBundleID = QStringLiteral("app.%1").arg(i % 4);
        init.engine = engines[i % 3];
        init.rawText = QStringLiteral("Eintrag %1 mit einem Satz, der über die ganze Zeile geht und weiter, "
                                      "bis er umbrechen muss, damit man ihn ganz lesen kann.")
                           .arg(i);
        init.processedText = init.rawText;
        init.audioDurationSec = 4.5 + i % 30;
        init.processingMs = i % 5 == 0 ? 0 : 900 + 37 * i;
        if (i % 3 == 0) {
            init.layer3Backend = QStringLiteral("Remote (llama-3.3-70b-instruct-q4_k_m-sehr-lang)");
        }
        init.isFavorite = i % 7 == 0;
        store->append(std::make_shared<HistoryEntry>(init));
    }
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.25, 1.5}) {
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        test::OwningHistoryPage page(services());
        EXPECT_LE(page.minimumSizeHint().width(), test::narrowestPageWidth())
            << "font × " << scale << ": the page would widen the window";
        for (const int window : {880, 960}) {
            // The window less the sidebar and its splitter.
            const int width = test::narrowestPageWidth() + (window - 880);
            page.resize(width, 720);
            page.show();
            QApplication::processEvents();
            ASSERT_TRUE(page.statTiles()->isVisibleTo(&page));
            for (HistoryRow* row : page.findChildren<HistoryRow*>()) {
                row->makeControls();
            }
            QApplication::processEvents();
            QStringList cut = test::cutOffAtTheRight(&page);
            if (!cut.isEmpty()) {
                // What asks for the width: the widgets whose smallest width is more than the page's.
                for (const QWidget* widget : page.widget()->findChildren<QWidget*>()) {
                    if (widget->isVisibleTo(&page) && widget->minimumSizeHint().width() > width) {
                        cut.prepend(QStringLiteral("wants %1 px: %2 %3")
                                        .arg(widget->minimumSizeHint().width())
                                        .arg(QString::fromLatin1(widget->metaObject()->className()),
                                             widget->objectName()));
                    }
                }
            }
            EXPECT_TRUE(cut.isEmpty()) << "font × " << scale << ", window " << window << " px:\n"
                                       << cut.join('\n').toStdString();
        }
    }
    QApplication::setFont(original);
}

// The save dialog of the export opens in the suggested folder (the exports
// folder, made when missing), later where the user last saved; never in the
// folder the process was started from.
TEST_F(HistoryWidgetTest, TheExportDialogOpensInTheExportsFolderThenWhereTheUserSaved) {
    QWidget window;
    DialogExportFilePicker picker(&window);
    const QString exports = dir.file(QStringLiteral("Wortfunk/exports"));
    const QString elsewhere = dir.file(QStringLiteral("Ablage"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QStringList opened;
    // Answers the next dialog: notes the folder it opened in, saves as `file`.
    const auto answerWith = [&opened](const QString& file) {
        auto* poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &opened, file] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(top);
                if (dialog != nullptr && dialog->isVisible()) {
                    opened << dialog->directory().absolutePath();
                    // As a user does: goes to the folder, then types the name
                    // (selectFile() leaves a focused name field as it is).
                    dialog->setDirectory(QFileInfo(file).absolutePath());
                    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    ASSERT_NE(name, nullptr);
                    name->setText(QFileInfo(file).fileName());
                    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, reached through its base
                    poll->deleteLater();
                    return;
                }
            }
        });
        poll->start(20);
    };
    answerWith(elsewhere + QStringLiteral("/erster.json"));
    const auto first = picker.chooseSaveFile(QStringLiteral("Verlauf exportieren"),
                                             exports + QStringLiteral("/export.json"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QDir(exports).absolutePath());
    EXPECT_TRUE(QFileInfo(exports).isDir()) << "the exports folder is made";
    EXPECT_EQ(first.value_or(QString()).toStdString(),
              (elsewhere + QStringLiteral("/erster.json")).toStdString());

    answerWith(elsewhere + QStringLiteral("/zweiter.json"));
    (void)picker.chooseSaveFile(QStringLiteral("Verlauf exportieren"),
                                exports + QStringLiteral("/export.json"));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QDir(elsewhere).absolutePath()) << "where the user saved last";
    EXPECT_NE(opened[1], QDir::currentPath());
}

// The page built in a light palette, the desktop then switching to a dark
// one and back: the heading, its count and the tiles' captions read on the
// window and on the cards in each.
TEST_F(HistoryWidgetTest, HeadingAndTileCaptionsReadInALightAndADarkPalette) {
    addMany(12, now);
    const QPalette original = QApplication::palette();
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    test::OwningHistoryPage page(services());
    page.resize(1000, 700);
    page.show();
    QList<QLabel*> captions{page.section()->titleLabel(), page.section()->subtitleLabel()};
    for (StatCard* card : page.statTiles()->cards()) {
        captions << card->titleLabel() << card->subtitleLabel();
    }
    for (const QPalette& palette : {dark, original}) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        for (const QLabel* label : captions) {
            ASSERT_NE(label, nullptr);
            const QColor text = label->palette().color(QPalette::WindowText);
            for (const QPalette::ColorRole ground : {QPalette::Window, QPalette::Base}) {
                EXPECT_GE(contrastRatio(text, palette.color(ground)), 3.0)
                    << label->text().toStdString() << ": " << text.name().toStdString() << " on "
                    << palette.color(ground).name().toStdString();
            }
        }
    }
    QApplication::setPalette(original);
}

TEST_F(HistoryWidgetTest, StartPageListShowsFiveAndLinksToTheHistoryPage) {
    addMany(6, now.addSecs(-60));
    int shownAll = 0;
    std::unique_ptr<QWidget> list = test::startPageHistoryList(services(), [&shownAll] { ++shownAll; });
    list->show();
    auto* section = list->findChild<HistorySection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->visibleRows().size(), 5);
    EXPECT_EQ(section->subtitleLabel()->text(), QStringLiteral("letzten fünf Einträge"));
    ASSERT_TRUE(section->showAllButton()->isVisibleTo(list.get()));
    EXPECT_EQ(section->showAllButton()->text(), QStringLiteral("Alle 6 Einträge ansehen"));
    EXPECT_FALSE(section->loadMoreButton()->isVisibleTo(list.get()));
    EXPECT_EQ(section->filterBar()->favoritesToggle(), nullptr);
    EXPECT_EQ(section->filterBar()->resetShortcut(), nullptr);
    ASSERT_NE(section->titleButton(), nullptr);
    QTest::mouseClick(section->titleButton(), Qt::LeftButton);
    QTest::mouseClick(section->showAllButton(), Qt::LeftButton);
    EXPECT_EQ(shownAll, 2);
}

// The history key put in place after the lists were built (the keyring
// answered late): the rows of the history page and of the start page read
// their texts again at once, without a change of page. Until then they say
// that the key is not loaded yet; rows that still do not open once it is in
// place say that their key is gone.
TEST_F(HistoryWidgetTest, RowsOfBothListsReadTheirTextsAgainWhenTheHistoryKeyArrives) {
    addMany(300, now.addSecs(-60));
    HistoryCryptoProvider::resetToEphemeralForTesting();
    test::OwningHistoryPage page(services());
    page.resize(900, 700);
    page.show();
    std::unique_ptr<QWidget> start = test::startPageHistoryList(services(), [] {});
    start->resize(700, 700);
    start->show();
    QApplication::processEvents();
    const auto metricsOfRows = [&] {
        QStringList lines;
        for (QWidget* list : {static_cast<QWidget*>(&page), start.get()}) {
            for (const HistoryRow* row : list->findChild<HistorySection*>()->visibleRows()) {
                lines << row->findChild<HistoryRowMetricsLine*>()->text();
            }
        }
        return lines;
    };
    QStringList lines = metricsOfRows();
    ASSERT_EQ(lines.size(), 105);
    EXPECT_EQ(lines.count(HistoryRowTexts::unreadableLine(HistoryTextKey::history, false)), 105)
        << lines.first().toStdString();

    HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
    store->announceTextKey();
    lines = metricsOfRows();
    EXPECT_EQ(lines.filter(QStringLiteral("Nicht lesbar")).size(), 0) << lines.first().toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("2 Wörter")).size(), 105);

    HistoryFieldKey other = test::fixtureKey();
    other[0] ^= 0xFF;
    HistoryCryptoProvider::install(HistoryCrypto(other));
    store->announceTextKey();
    EXPECT_EQ(metricsOfRows().count(HistoryRowTexts::unreadableLine(HistoryTextKey::history, true)), 105);
}

// Why a row's text cannot be read is told whole, on as many lines as it
// needs, at the width of a 1180-pixel main window and at narrower and wider
// ones, inside its row; and where a line is ever given less room than its
// text needs, the text it shows ends with "…" instead of stopping mid-text.
TEST_F(HistoryWidgetTest, AnUnreadableRowSaysWhyWholeAndACutLineEndsWithAnEllipsis) {
    addMany(3, now.addSecs(-60));
    HistoryCryptoProvider::resetToEphemeralForTesting();
    const QString why = HistoryRowTexts::unreadableLine(HistoryTextKey::history, false);
    for (const int width : {955, 640, 760, 1400}) {
        SCOPED_TRACE(width);
        test::OwningHistoryPage page(services());
        page.resize(width, 700);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        ASSERT_TRUE(test::showsRows(page, 3));
        QApplication::processEvents();
        for (const HistoryRow* row : page.section()->visibleRows()) {
            const auto* line = row->findChild<HistoryRowMetricsLine*>();
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text(), why);
            EXPECT_EQ(line->shownLines().join(u' '), why) << "told whole";
            EXPECT_GE(line->height(), line->heightForWidth(line->width()));
            EXPECT_TRUE(row->rect().contains(line->geometry())) << "inside its row";
        }
    }

    HistoryRowMetricsLine squeezed;
    squeezed.setText(why);
    squeezed.resize(400, QFontMetrics(squeezed.font()).lineSpacing());
    const QStringList lines = squeezed.shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QChar(0x2026))) << lines.first().toStdString();
    EXPECT_TRUE(why.startsWith(lines.first().chopped(1).trimmed()));
}

// A store opened for a later read: the history page and the start page's
// list say "lädt …" instead of an empty history until the records are in.
TEST_F(HistoryWidgetTest, BothListsSayTheyLoadUntilTheHistoryIsRead) {
    addMany(7, now.addSecs(-60));
    store.reset();
    auto opened = HistoryStore::open(dir.file(QStringLiteral("history.store")), 0, defaults);
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    test::OwningHistoryPage page(services());
    page.show();
    std::unique_ptr<QWidget> list = test::startPageHistoryList(services(), [] {});
    list->show();
    auto* startSection = list->findChild<HistorySection*>();
    ASSERT_NE(startSection, nullptr);
    QLabel* startLoading = nullptr;
    for (auto* label : list->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        startLoading = label;
    }
    ASSERT_NE(startLoading, nullptr);

    EXPECT_EQ(page.loadingLabel()->text(), QStringLiteral("lädt …"));
    EXPECT_TRUE(page.loadingLabel()->isVisibleTo(&page));
    EXPECT_FALSE(page.section()->isVisibleTo(&page));
    EXPECT_FALSE(page.statTiles()->isVisibleTo(&page));
    EXPECT_EQ(startLoading->text(), QStringLiteral("lädt …"));
    EXPECT_TRUE(startLoading->isVisibleTo(list.get()));
    EXPECT_FALSE(startSection->isVisibleTo(list.get()));

    store->beginLoading();
    store->waitUntilLoaded();
    EXPECT_FALSE(page.loadingLabel()->isVisibleTo(&page));
    ASSERT_TRUE(page.section()->isVisibleTo(&page));
    EXPECT_EQ(page.section()->visibleRows().size(), 7);
    EXPECT_TRUE(page.statTiles()->isVisibleTo(&page));
    EXPECT_FALSE(startLoading->isVisibleTo(list.get()));
    EXPECT_EQ(startSection->visibleRows().size(), 5);
}

TEST_F(HistoryWidgetTest, RowShowsItsTextAsDataAndCopiesExactlyTheDeliveredText) {
    const auto entry = add(now.addSecs(-30), QStringLiteral("<b>fett</b> & mehr"));
    // The row reads the time from the test's clock: the test may run long after `now` was taken.
    HistoryRow row(std::make_unique<HistoryRowModel>(
                       entry, HistoryRowModel::Actions{},
                       HistoryRowModel::Ports{.scheduler = scheduler, .clock = [] { return now; }}),
                   {});
    row.show();
    EXPECT_EQ(row.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.textLabel()->text(), QStringLiteral("<b>fett</b> & mehr"));
    EXPECT_EQ(row.metaLine()->appText(), QStringLiteral("Unbekannte App"));
    EXPECT_EQ(row.metaLine()->timeText(), QStringLiteral("gerade eben"));

    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    row.copyToPasteboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<b>fett</b> & mehr"));
    scheduler->advance(500ms);
    row.copyToPasteboard();
    scheduler->advance(699ms);
    EXPECT_TRUE(row.copyConfirmed());
    scheduler->advance(1ms); // 1.2 s after the first copy
    EXPECT_FALSE(row.copyConfirmed());
}

// A row of a long list starts out drawn; the first hover or focus puts in
// its controls (selectable text, rating, heart, hover buttons). They must
// stand where the drawn row showed them: nothing may move under the pointer.
TEST_F(HistoryWidgetTest, ARowTurnsIntoControlsWithoutMovingAnything) {
    const QString sentence =
        QStringLiteral("Ich schicke dir die Unterlagen bis Freitag, siehe www.example.de. ");
    struct Case {
        const char* name;
        QString text;
        std::optional<QString> decision;
        int width;
    };
    const Case cases[] = {
        {"one short line", QStringLiteral("Kurz."), std::nullopt, 700},
        {"wrapped over several lines", sentence.repeated(6), std::nullopt, 700},
        {"wrapped in a narrow window", sentence.repeated(3), std::nullopt, 420},
        {"line breaks and an empty line", QStringLiteral("Zeile eins\nZeile zwei\n\nZeile vier"),
         std::nullopt, 700},
        {"one word longer than the line",
         QStringLiteral("https://example.org/") + QString(120, QLatin1Char('a')), std::nullopt, 500},
        {"discarded, in italics", QString(), QStringLiteral("silence-skipped"), 700},
    };
    for (const Case& c : cases) {
        HistoryEntryInit init;
        init.timestamp = now.addSecs(-30);
        init.rawText = c.text;
        init.processedText = c.text;
        init.layer3InjectDecision = c.decision;
        init.rating = 1;
        const auto entry = std::make_shared<HistoryEntry>(init);
        store->append(entry);
        QWidget window;
        HistoryRow* row = untouchedRow(window, entry);
        window.resize(c.width, 900);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.name;
        ASSERT_FALSE(row->hasControls()) << c.name;
        auto* drawn = row->findChild<HistoryRowTextView*>();
        ASSERT_NE(drawn, nullptr) << c.name;
        const QRect textAt = drawn->geometry();
        const QRect metaAt = row->metaLine()->geometry();
        const QRect rowAt = row->geometry();

        row->makeControls();
        window.layout()->activate();
        QApplication::processEvents();
        EXPECT_EQ(row->textLabel()->geometry(), textAt) << c.name;
        EXPECT_EQ(row->metaLine()->geometry(), metaAt) << c.name;
        EXPECT_EQ(row->geometry(), rowAt) << c.name;
        EXPECT_EQ(row->textLabel()->text(), row->model().view().text) << c.name;
        EXPECT_EQ(row->textLabel()->font().italic(), c.decision.has_value()) << c.name;
        EXPECT_EQ(row->metaLine()->thumbs()->value(), 1) << c.name;
        // The controls stand inside the line and the row, right-aligned.
        EXPECT_TRUE(row->metaLine()->rect().contains(row->metaLine()->favorite()->geometry())) << c.name;
        EXPECT_EQ(row->metaLine()->favorite()->geometry().right(), row->metaLine()->rect().right()) << c.name;
        EXPECT_TRUE(row->rect().contains(row->hoverActions()->geometry())) << c.name;
    }
}

// The meta line never ends with a separator: a row kept without an engine
// (a result kept from an earlier version) ends after the time, and a line
// narrower than its parts cuts the one that reaches the rating with "…" and
// leaves out the rest at every width, never ending on a part cut to nothing.
TEST_F(HistoryWidgetTest, AMetaLineNeverEndsWithASeparator) {
    QWidget keptWindow;
    QWidget narrowWindow;
    const auto shownRow = [&](QWidget& window, const QString& app, const QString& engine) {
        HistoryEntryInit init;
        init.timestamp = now.addSecs(-30);
        init.targetAppName = app;
        init.engine = engine;
        init.rawText = QStringLiteral("behalten");
        init.processedText = init.rawText;
        const auto entry = std::make_shared<HistoryEntry>(init);
        store->append(entry);
        HistoryRow* row = untouchedRow(window, entry);
        window.resize(900, 300);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return row;
    };
    HistoryRow* kept = shownRow(keptWindow, QStringLiteral("Tk"), QString());
    HistoryRow* narrow =
        shownRow(narrowWindow, QStringLiteral("LibreOffice Writer – Quartalsbericht Vertrieb Süd (Entwurf)"),
                 QStringLiteral("parakeetTdtV3"));
    EXPECT_EQ(kept->metaLine()->shownText(), QStringLiteral("Tk · gerade eben"));

    HistoryRowMetaLine* meta = narrow->metaLine();
    for (int width = meta->minimumSizeHint().width(); width <= meta->sizeHint().width() + 4; ++width) {
        meta->resize(width, meta->height());
        const QStringList parts = meta->drawnParts();
        const std::string seen = std::to_string(width) + " px: " + parts.join(QLatin1Char('|')).toStdString();
        ASSERT_FALSE(parts.isEmpty()) << seen;
        EXPECT_NE(parts.back(), QStringLiteral("·")) << seen;
        EXPECT_FALSE(parts.back().isEmpty()) << seen;
    }
    EXPECT_EQ(meta->drawnParts().back(), QStringLiteral("parakeetTdtV3")) << "whole where there is room";
}

// The drawn meta line says what the labels said: its parts are read as one
// static text, the marks show their tooltips where they are drawn, and the
// first focus makes the controls, walked by Right in the order they show.
TEST_F(HistoryWidgetTest, TheDrawnMetaLineReadsItsMarksAndItsControlsComeWithTheFocus) {
    const auto entry = markedEntry();
    QWidget window;
    HistoryRow& row = *untouchedRow(window, entry);
    window.resize(900, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(row.hasControls());
    const QStringList problems = test::accessibleTreeProblems(&window);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    HistoryRowMetaLine* meta = row.metaLine();
    EXPECT_EQ(meta->shownText().toStdString(),
              QStringLiteral(
                  "Unbekannte App · gerade eben · unknown Fallback · Glättung: übersprungen · bearbeitet")
                  .toStdString());
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(meta);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->role(), QAccessible::StaticText);
    EXPECT_EQ(line->text(QAccessible::Name), meta->shownText());
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(row.findChild<HistoryRowTextView*>());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Roh."));

    QStringList tips;
    for (int x = 0; x < meta->width(); ++x) {
        for (const int y : {1, meta->height() / 2}) {
            if (const QString tip = meta->toolTipAt(QPoint(x, y)); !tip.isEmpty() && !tips.contains(tip)) {
                tips << tip;
            }
        }
    }
    EXPECT_EQ(tips,
              (QStringList{QStringLiteral("Externe STT-API war nicht erreichbar — lokal transkribiert."),
                           row.model().view().layer3Tooltip, QStringLiteral("Bewertungs-Notiz vorhanden")}));

    window.activateWindow();
    row.setFocus();
    ASSERT_TRUE(row.hasControls()) << "the focus makes the controls";
    EXPECT_EQ(meta->thumbs()->value(), -1);
    const QList<QWidget*> expected{
        meta->thumbs()->thumbsDown(), meta->thumbs()->thumbsUp(), meta->favorite(),
        row.correctionButton(),       row.copyButton(),           row.deleteButton()};
    QList<QWidget*> walked;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        walked << QApplication::focusWidget();
    }
    EXPECT_EQ(walked, expected);
}

// On a row too narrow for all its parts, what lies under the note is the
// note: a mark cut off there shows no tooltip. A row with the same note and
// no marks shows where the note is.
TEST_F(HistoryWidgetTest, ANarrowRowsNoteShowsItsOwnTooltip) {
    HistoryEntryInit plainInit;
    plainInit.timestamp = now.addSecs(-30);
    plainInit.rawText = QStringLiteral("roh");
    plainInit.processedText = QStringLiteral("Roh.");
    plainInit.ratingComment = QStringLiteral("zu knapp");
    const auto plainEntry = std::make_shared<HistoryEntry>(plainInit);
    store->append(plainEntry);
    QWidget markedWindow;
    QWidget plainWindow;
    HistoryRowMetaLine* marked = untouchedRow(markedWindow, markedEntry())->metaLine();
    HistoryRowMetaLine* plain = untouchedRow(plainWindow, plainEntry)->metaLine();
    markedWindow.show();
    plainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&markedWindow));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plainWindow));
    const QString note = QStringLiteral("Bewertungs-Notiz vorhanden");
    // Every width from the narrowest on: at some of them a mark lies under the note.
    for (int width = 300; width <= 900; width += 6) {
        for (QWidget* window : {&markedWindow, &plainWindow}) {
            window->resize(width, 300);
            window->layout()->activate();
        }
        ASSERT_EQ(marked->width(), plain->width()) << width;
        int underTheNote = 0;
        for (int x = 0; x < plain->width(); ++x) {
            const QPoint point(x, plain->height() / 2);
            if (plain->toolTipAt(point) != note) {
                continue;
            }
            ++underTheNote;
            const QString tip = marked->toolTipAt(point);
            if (tip != note) {
                ADD_FAILURE() << "at " << x << " of " << marked->width() << ": " << tip.toStdString();
                break;
            }
        }
        EXPECT_GT(underTheNote, 0) << width;
    }
}

TEST_F(HistoryWidgetTest, TheRelativeTimeTicksOnlyWhileARowIsShownAndCatchesUpWhenItComesBack) {
    QDateTime clock = now;
    const auto entry = add(now.addSecs(-30), QStringLiteral("eins"));
    RelativeTimeTicker ticker;
    auto row = std::make_unique<HistoryRow>(
        std::make_unique<HistoryRowModel>(
            entry, HistoryRowModel::Actions{},
            HistoryRowModel::Ports{.scheduler = scheduler, .clock = [&clock] { return clock; }}),
        HistoryRow::Services{.ticker = &ticker});
    EXPECT_FALSE(ticker.isRunning()) << "nothing on screen";
    row->show();
    EXPECT_TRUE(ticker.isRunning());
    EXPECT_EQ(row->metaLine()->timeText(), QStringLiteral("gerade eben"));

    row->hide();
    EXPECT_FALSE(ticker.isRunning());
    clock = now.addSecs(2 * 3600);
    row->show();
    EXPECT_EQ(row->metaLine()->timeText(), HistoryRowTexts::relativeTime(entry->timestamp(), clock))
        << "the time is read anew when the row comes back";
    EXPECT_NE(row->metaLine()->timeText(), QStringLiteral("gerade eben"));
    row.reset(); // a row that goes while shown stops watching
    EXPECT_FALSE(ticker.isRunning());
}

TEST_F(HistoryWidgetTest, DiscardedDictationShowsItsLabelInItalics) {
    HistoryEntryInit init;
    init.layer3InjectDecision = QStringLiteral("silence-skipped");
    HistoryRow row(std::make_unique<HistoryRowModel>(std::make_shared<HistoryEntry>(init),
                                                     HistoryRowModel::Actions{},
                                                     HistoryRowModel::Ports{.scheduler = scheduler}),
                   {});
    EXPECT_EQ(row.textLabel()->text(), QStringLiteral("Verworfen — die Aufnahme war zu leise."));
    EXPECT_TRUE(row.textLabel()->font().italic());
    row.copyToPasteboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

TEST_F(HistoryWidgetTest, DeletingAsksFirstAndAFailureKeepsTheRow) {
    add(now.addSecs(-120), QStringLiteral("bleibt"));
    const auto doomed = add(now.addSecs(-60), QStringLiteral("geht"));
    test::OwningHistoryPage page(services());
    page.show();
    HistoryRow* row = page.section()->rowFor(doomed->id());
    ASSERT_NE(row, nullptr);
    row->requestDelete();
    QMessageBox* box = row->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Eintrag löschen?"));
    EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral(" · Unbekannte App\ngeht")));
    QTest::mouseClick(buttonNamed(box, QStringLiteral("Abbrechen")), Qt::LeftButton);
    EXPECT_EQ(store->entries().size(), 2u);

    breakDeletes();
    row->requestDelete();
    QTest::mouseClick(buttonNamed(row->deleteConfirmation(), QStringLiteral("Endgültig löschen")),
                      Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->entries().size(), 2u);
    EXPECT_EQ(page.section()->rowFor(doomed->id()), row);
}

TEST_F(HistoryWidgetTest, ConfirmedDeletionRemovesTheRow) {
    add(now.addSecs(-120), QStringLiteral("bleibt"));
    const auto doomed = add(now.addSecs(-60), QStringLiteral("geht"));
    test::OwningHistoryPage page(services());
    page.show();
    HistoryRow* row = page.section()->rowFor(doomed->id());
    row->requestDelete();
    QTest::mouseClick(buttonNamed(row->deleteConfirmation(), QStringLiteral("Endgültig löschen")),
                      Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_EQ(page.section()->rowFor(doomed->id()), nullptr);
    EXPECT_EQ(page.section()->visibleRows().size(), 1);
}

TEST_F(HistoryWidgetTest, FilterBarResetIsOnlyActiveWithAFilter) {
    add(now.addSecs(-120), QStringLiteral("Kaffee"), QStringLiteral("org.mail"));
    add(now.addSecs(-60), QStringLiteral("Tee"), QStringLiteral("org.notes"));
    test::OwningHistoryPage page(services());
    page.show();
    HistoryFilterBar* bar = page.section()->filterBar();
    EXPECT_FALSE(bar->resetButton()->isEnabled());
    EXPECT_FALSE(bar->resetShortcut()->isEnabled());
    EXPECT_EQ(bar->appPicker()->maximumWidth(), 220);
    EXPECT_EQ(bar->appPicker()->count(), 3);
    QTest::keyClicks(bar->searchField()->field(), QStringLiteral("kaf"));
    EXPECT_TRUE(bar->resetButton()->isEnabled());
    scheduler->advance(200ms);
    EXPECT_EQ(page.section()->visibleRows().size(), 1);
    bar->thumbsUpBox()->setChecked(true);
    bar->thumbsDownBox()->setChecked(true);
    EXPECT_EQ(bar->moreButton()->text(), QStringLiteral("Mehr · 2"));
    EXPECT_EQ(bar->moreButton()->toolTip(), QStringLiteral("Erweiterte Filter (2 aktiv)"));
    EXPECT_EQ(page.section()->noMatchesLabel()->isVisibleTo(&page), true);
    bar->resetShortcut()->activated();
    EXPECT_EQ(bar->searchField()->field()->text(), QString());
    EXPECT_FALSE(bar->thumbsUpBox()->isChecked());
    scheduler->advance(200ms);
    EXPECT_EQ(page.section()->visibleRows().size(), 2);
}

// Scrolled down a filtered list, "Filter zurücksetzen" shows the list from
// its top again, not from where the shorter list ended.
TEST_F(HistoryWidgetTest, ResettingTheFiltersShowsTheListFromItsTop) {
    addMany(250, now);
    test::OwningHistoryPage page(services());
    page.resize(1000, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    HistoryFilterBar* bar = page.section()->filterBar();
    QTest::keyClicks(bar->searchField()->field(), QStringLiteral("Eintrag 1"));
    scheduler->advance(200ms);
    ASSERT_EQ(page.section()->visibleRows().size(), 100);
    QCoreApplication::processEvents();
    QScrollBar* scroll = page.verticalScrollBar();
    scroll->setValue(scroll->maximum());
    const int barTop = bar->mapTo(page.widget(), QPoint(0, 0)).y();
    ASSERT_GT(scroll->value(), barTop);

    QTest::mouseClick(bar->resetButton(), Qt::LeftButton);
    scheduler->advance(200ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.section()->visibleRows().size(), 100);
    EXPECT_LE(scroll->value(), barTop);
    EXPECT_FALSE(bar->visibleRegion().isEmpty()) << "the filter bar is in view";
}

TEST_F(HistoryWidgetTest, OpeningTheClearPanelArmsNothing) {
    add(QDateTime::currentDateTimeUtc().addDays(-60));
    test::OwningHistoryPage page(services());
    page.show();
    HistoryClearPanel* panel = page.clearPanel();
    panel->setExpanded(true);
    EXPECT_EQ(panel->model().selection(), std::nullopt);
    EXPECT_FALSE(panel->deleteButton()->isEnabled());
    EXPECT_EQ(panel->previewLabel()->text(), QStringLiteral("Wähle einen Zeitraum, um Einträge zu löschen."));
    panel->dateEdit()->setDate(panel->dateEdit()->date().addDays(1));
    ASSERT_TRUE(panel->model().selection());
    EXPECT_EQ(panel->model().selection()->kind, HistoryClearPanelModel::Mode::Kind::manual);
    EXPECT_TRUE(panel->resetButton()->isVisibleTo(&page));
}

TEST_F(HistoryWidgetTest, AppIconsComeFromDesktopEntriesNamedByIdOrWindowClass) {
    const QString apps = dir.path() + QStringLiteral("/applications");
    dir.write(QStringLiteral("applications/org.example.Editor.desktop"),
              "[Desktop Entry]\nName=Editor\nIcon=accessories-text-editor\n");
    dir.write(
        QStringLiteral("applications/chat.desktop"),
        "[Desktop Entry]\nName=Chat\nIcon=/opt/chat/chat.png\nStartupWMClass=ChatWindow\n[Desktop Action "
        "new]\nIcon=wrong\n");
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"org.example.Editor", QStringLiteral("accessories-text-editor")},
        {"ChatWindow", QStringLiteral("/opt/chat/chat.png")},
        {"org.example.Missing", std::nullopt},
        {"../applications/chat", std::nullopt}, // not a desktop-file id: never a path
    };
    for (const auto& [id, icon] : cases) {
        EXPECT_EQ(HistoryRowAppIcon::iconNameFor(QString::fromUtf8(id), {apps}), icon) << id;
    }
    EXPECT_TRUE(HistoryRowAppIcon(QStringLiteral("org.example.Missing")).showsFallback());
    EXPECT_TRUE(HistoryRowAppIcon(std::nullopt).showsFallback());
}

// The export panel marks the quick range its days came from: the last seven
// days at first, the one chosen since, none once a day is picked by hand.
// The checked segments (range, format, contents) read at least 4.5:1 as
// drawn, in a light and a dark palette, also after a live switch.
TEST_F(HistoryWidgetTest, TheExportPanelMarksItsQuickRangeAndItsCheckedLabelsRead) {
    addMany(40, now.addSecs(-60));
    test::OwningHistoryPage page(services());
    page.resize(1000, 800);
    page.show();
    HistoryExportPanel* panel = page.exportPanel();
    panel->setExpanded(true);
    QApplication::processEvents();
    const QList<QPushButton*> ranges = panel->quickRangeButtons();
    ASSERT_EQ(ranges.size(), 4);
    const auto marked = [&] {
        QStringList texts;
        for (const QPushButton* button : ranges) {
            if (button->isChecked()) {
                texts << button->text();
            }
        }
        return texts;
    };
    EXPECT_EQ(marked(), QStringList{QStringLiteral("7 Tage")});
    for (QPushButton* button : {ranges[0], ranges[3], ranges[2], ranges[1], ranges[1]}) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(marked(), QStringList{button->text()});
    }
    panel->fromEdit()->setDate(panel->fromEdit()->date().addDays(-1));
    EXPECT_EQ(marked(), QStringList{});
    QTest::mouseClick(ranges[1], Qt::LeftButton);
    EXPECT_EQ(marked(), QStringList{QStringLiteral("7 Tage")});

    const QPalette original = QApplication::palette();
    const QPalette light = QApplication::style()->standardPalette();
    for (const auto& [name, palette] :
         {std::pair{"light", light}, std::pair{"dark", test::darkPalette()},
          std::pair{"dark, blue highlight", test::darkPalette(QColor(0x2a, 0x82, 0xda))},
          std::pair{"light again", light}}) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        QList<QPushButton*> checked;
        for (const QList<QPushButton*>& row : {ranges, panel->formatButtons(), panel->privacyButtons()}) {
            for (QPushButton* button : row) {
                if (button->isChecked() && button->isVisible()) {
                    checked << button;
                }
            }
        }
        ASSERT_EQ(checked.size(), 3) << name;
        for (QPushButton* button : checked) {
            const test::DrawnLabel drawn = test::drawnLabel(button);
            EXPECT_GE(drawn.contrast, 4.5)
                << name << ": „" << button->text().toStdString() << "“ " << drawn.text.name().toStdString()
                << " on " << drawn.fill.name().toStdString();
        }
    }
    QApplication::setPalette(original);
}

TEST_F(HistoryWidgetTest, EveryControlOnThePageIsReachedByTabAndNamed) {
    add(now.addSecs(-120), QStringLiteral("Kaffee"), QStringLiteral("org.mail"));
    const auto noted = add(now.addSecs(-60), QStringLiteral("Tee"));
    store->updateUserCorrection(noted->id(), QStringLiteral("Tee, bitte"), QStringLiteral("höflicher"));
    test::OwningHistoryPage page(services());
    page.resize(1000, 800);
    page.show();
    page.exportPanel()->setExpanded(true);
    page.clearPanel()->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QStringList problems = test::tabAndNameProblems(&page);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// A keyboard user meets the history as a list: each row is one stop, the
// rows stand between the filter bar and the footer, and no stop is without a
// name; the arrows move between rows and into a row's buttons, Escape comes
// back, Return opens the row.
TEST_F(HistoryWidgetTest, TheListIsOneTabStopPerRowBeforeItsFooter) {
    addMany(250, now);
    HistoryPageInputs pageServices = services();
    pageServices.clock = [] { return now; };
    test::OwningHistoryPage page(pageServices);
    page.resize(1000, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    HistorySection* section = page.section();
    const QList<HistoryRow*> rows = section->visibleRows();
    ASSERT_EQ(rows.size(), 100);

    const QList<QWidget*> stops = test::tabStops(&page);
    const auto rowStops = std::ranges::count_if(
        stops, [](QWidget* stop) { return qobject_cast<HistoryRow*>(stop) != nullptr; });
    EXPECT_EQ(rowStops, 100);
    EXPECT_LE(stops.size(), 3 * rows.size()) << "stops per row";
    for (QWidget* stop : stops) {
        const bool insideARow = std::ranges::any_of(
            rows, [stop](HistoryRow* row) { return row != stop && row->isAncestorOf(stop); });
        EXPECT_FALSE(insideARow) << stop->metaObject()->className();
        EXPECT_FALSE(test::announcedName(stop).isEmpty())
            << "a stop without a name: " << stop->metaObject()->className();
    }
    const auto at = [&stops](QWidget* widget) { return stops.indexOf(widget); };
    ASSERT_GE(at(section->loadMoreButton()), 0);
    EXPECT_GT(at(section->loadMoreButton()), at(rows.back())) << "the footer comes after the rows";
    EXPECT_LT(at(section->filterBar()->searchField()->field()), at(rows.front()));
    EXPECT_EQ(test::announcedName(rows.front()), QStringLiteral("Unbekannte App: Eintrag 0"));

    rows[0]->setFocus();
    QTest::keyClick(rows[0], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]);
    QTest::keyClick(rows[1], Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), rows[0]);
    QTest::keyClick(rows[0], Qt::Key_Right);
    QWidget* inside = QApplication::focusWidget();
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(rows[0]->isAncestorOf(inside)) << "Right enters the row";
    EXPECT_FALSE(test::announcedName(inside).isEmpty());
    QTest::keyClick(inside, Qt::Key_Right);
    EXPECT_NE(QApplication::focusWidget(), inside) << "and walks its controls";
    EXPECT_TRUE(rows[0]->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), rows[0]);
    QSignalSpy opened(rows[0], &HistoryRow::correctionSheetRequested);
    QTest::keyClick(rows[0], Qt::Key_Return);
    EXPECT_EQ(opened.count(), 1) << "Return opens the row";

    // The next page's rows follow in the chain, still before the footer.
    QTest::mouseClick(section->loadMoreButton(), Qt::LeftButton);
    const QList<HistoryRow*> more = section->visibleRows();
    ASSERT_EQ(more.size(), 200);
    EXPECT_EQ(more.mid(0, 100), rows) << "the shown rows stay the same widgets";
    const auto inChain = [&page](const QWidget* widget) {
        int index = 0;
        for (QWidget* next = page.nextInFocusChain(); next != &page;
             next = next->nextInFocusChain(), ++index) {
            if (next == widget) {
                return index;
            }
        }
        return -1;
    };
    EXPECT_GT(inChain(section->loadMoreButton()), inChain(more.back()));
    EXPECT_GT(inChain(more[100]), inChain(more[99]));
}

TEST_F(HistoryWidgetTest, AHeldFilterLeavesTheWindowWorkingAndOnlyTheNewestQueryIsShown) {
    addMany(30, now.addSecs(-60));
    HeldFilters held;
    HistoryPageInputs s = services();
    s.listWorkers = {held.executor(), MainThread::executor()};
    test::OwningHistoryPage page(s);
    page.resize(900, 700);
    page.show();
    HistorySection* section = page.section();
    HistoryListModel& model = section->model();
    held.openAll();
    ASSERT_TRUE(test::spinUntil([&] { return !model.isComputing(); }));
    EXPECT_EQ(section->visibleRows().size(), 30);

    const auto shownTexts = [section] {
        QStringList texts;
        for (HistoryRow* row : section->visibleRows()) {
            texts << row->model().copyText();
        }
        return texts;
    };
    const std::size_t heldQuery = held.count();
    model.setSearchText(QStringLiteral("Eintrag 1"));
    scheduler->advance(200ms);
    ASSERT_EQ(held.count(), heldQuery + 1);
    // The filter is held on its worker; the GUI thread keeps turning and the
    // list keeps what it showed.
    bool ticked = false;
    QTimer::singleShot(0, &page, [&ticked] { ticked = true; });
    EXPECT_TRUE(test::spinUntil([&ticked] { return ticked; }));
    EXPECT_TRUE(model.isComputing());
    EXPECT_EQ(section->visibleRows().size(), 30);

    // A newer query overtakes the held one; the held one, finished later, changes nothing.
    model.setSearchText(QStringLiteral("Eintrag 29"));
    scheduler->advance(200ms);
    ASSERT_EQ(held.count(), heldQuery + 2);
    held.open(heldQuery + 1);
    ASSERT_TRUE(test::spinUntil([&] { return !model.isComputing(); }));
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("Eintrag 29")});
    held.finish(heldQuery);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("Eintrag 29")});
    EXPECT_FALSE(model.isComputing());
}

TEST(HistoryPopupPlacement, StaysOnTheScreenAndFlipsAboveWhenThereIsNoRoomBelow) {
    const QRect screen(0, 0, 1280, 720);
    const QSize anchor(20, 20);
    const QSize popup(300, 200);
    struct Case {
        QPoint anchorAt;
        QPoint expected;
    };
    const Case cases[] = {
        {{100, 100}, {100, 120}},  // room below: under the anchor
        {{100, 600}, {100, 400}},  // no room below: above it
        {{1200, 100}, {980, 120}}, // at the right edge: pulled left
        {{100, 10}, {100, 30}},    // near the top: below
    };
    for (const auto& [anchorAt, expected] : cases) {
        EXPECT_EQ(HistoryPopup::placeBelow(anchorAt, anchor, popup, screen), expected)
            << anchorAt.x() << "," << anchorAt.y();
    }
    // Taller than the space both below and above: kept inside, top edge first.
    EXPECT_EQ(HistoryPopup::placeBelow({100, 300}, anchor, QSize(300, 700), screen), QPoint(100, 20));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
