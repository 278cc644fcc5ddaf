// The main window as the application puts it together (the composition root
// booted in-process on a private desktop with a window manager), used as a
// user does: every text field of the settings page typed into key by key
// through the window, the keyring's standing banner and the pill's notices
// read whole. Run once at the normal font and once at 1.5 times its size
// (WF_FONT_SCALE); with WF_NOTICE_SCREENS set, the longest banner and notice
// are saved there as pictures.
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Bootstrap/EgressAssembly.h"
#include "Bootstrap/RootTestSupport.h"
#include "Dictation/DictationStateMachine.h"
#include "Dictation/Layer3Smoothing.h"
#include "EgressAPI/EgressAPISupervisor.h"
#include "EgressAPI/EgressTokenStore.h"
#include "History/HistoryCryptoKeyStore.h"
#include "Injection/TextInjector.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/BorderedFields.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/FallbackToastView.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/MainWindow/BannerToastOverlay.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/MainWindowPresenter.h"
#include "UI/Overlay/OverlayWindow.h"
#include "UI/Overlay/WaveformView.h"
#include "UI/Settings/Layer3Section.h"
#include "UI/Settings/SettingsPageView.h"
#include "UI/Settings/SpeechEngineSection.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;

double fontScale() {
    bool ok = false;
    const double scale = qEnvironmentVariable("WF_FONT_SCALE").toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

QString scaleName() {
    return fontScale() == 1.0 ? QStringLiteral("1x") : QString::number(fontScale()) + QLatin1Char('x');
}

// A keyring that is locked for the history key and the transcript API's
// token (their notices stand together in one banner) and keeps the rest in
// memory.
class LockedForHistoryAndToken final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& s, const QString& a, const QString& v) override {
        if (locked(s)) {
            return std::unexpected(KeychainError{KeychainError::Kind::locked, QStringLiteral("locked")});
        }
        return memory_.save(s, a, v);
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString& s, const QString& a) override {
        if (locked(s)) {
            return std::unexpected(KeychainError{KeychainError::Kind::locked, QStringLiteral("locked")});
        }
        return memory_.load(s, a);
    }
    std::expected<void, KeychainError> remove(const QString& s, const QString& a) override {
        return memory_.remove(s, a);
    }
    std::expected<bool, KeychainError> unlockOnce() override { return false; }

private:
    static bool locked(const QString& service) {
        return service == QLatin1String(KeychainHistoryCryptoKeyStore::defaultService) ||
               service == EgressTokenStore::kService;
    }
    test::MemoryKeychain memory_;
};

// The application booted over a private data folder, with the transcript
// API switched on; it goes before its defaults and its folder.
struct BootedApp {
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file("defaults.json")};
    std::shared_ptr<AppDependencies> deps;

    BootedApp() {
        defaults.setBool(QStringLiteral("egressApi.enabled"), true);
        AppBootOptions options = test::quietBootOptions(&defaults);
        test::installStandInLocalEngines(options);
        options.makeKeychain = [] { return std::make_shared<LockedForHistoryAndToken>(); };
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        deps = AppDependencies::boot(nullptr, options);
        deps->run();
    }
};

class AssembledWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_ = std::make_unique<BootedApp>();
        deps_ = app_->deps.get();
    }
    static void TearDownTestSuite() {
        deps_ = nullptr;
        app_.reset();
    }

    static MainWindow& window() { return *deps_->mainWindowWidget(); }

    // The window in front with the keyboard, on `section`, at a size a user
    // would give it.
    static void open(AppSection section) {
        deps_->mainWindow().show(section);
        window().resize(
            QSize(1180, 820).boundedTo(window().screen()->availableGeometry().size() - QSize(40, 60)));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window(), 10000));
        ASSERT_TRUE(test::spinUntil([] { return window().currentPage() != nullptr; }, 10s));
    }

    // The keyring banner stands, with the transcript API's notice for the
    // port set now (an earlier test may have changed it), and has come to rest.
    static FallbackToastView* restingBanner() {
        const QString port = QStringLiteral("Port %1,").arg(deps_->appSettings().egressApi().port);
        if (!test::spinUntil(
                [&] {
                    const auto& banner = deps_->engineFeedback().banner();
                    return banner && banner->detail && banner->detail->contains(port) &&
                           window().toast() != nullptr && !window().bannerToast()->isMoving();
                },
                20s)) {
            return nullptr;
        }
        return window().toast();
    }

    static inline std::unique_ptr<BootedApp> app_;
    static inline AppDependencies* deps_ = nullptr;
};

// What a user types into each field, by the field's accessible name.
QString textFor(const QString& accessibleName) {
    if (accessibleName == QStringLiteral("Endpoint")) {
        return QStringLiteral("http://127.0.0.1:8080/v1");
    }
    if (accessibleName == QStringLiteral("Modell")) {
        return QStringLiteral("qwen2.5:7b-instruct");
    }
    if (accessibleName == QStringLiteral("API-Key")) {
        return QStringLiteral("sk-test-4711");
    }
    if (accessibleName == QStringLiteral("Port")) {
        return QStringLiteral("9123");
    }
    return {};
}

// The accessible name of the field a line edit belongs to (a spin box's
// edit goes by its box's).
QString fieldName(const QLineEdit* edit) {
    if (auto* box = qobject_cast<QAbstractSpinBox*>(edit->parentWidget())) {
        return box->accessibleName();
    }
    return edit->accessibleName();
}

// Presses one key through the window, as the keyboard delivers it.
void press(QWindow* window, QChar key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, key.toLatin1(), modifiers);
}

// Every text field of every section of the settings page keeps the keyboard
// and what is typed, key by key, with the remote engines chosen (their
// endpoint, model and key fields shown); at the end the settings hold it.
TEST_F(AssembledWindow, EveryFieldOfTheSettingsPageKeepsTheKeyboardAndWhatIsTyped) {
    open(AppSection::settings);
    ASSERT_FALSE(HasFatalFailure());
    auto* page = qobject_cast<SettingsPageView*>(window().currentPage());
    ASSERT_NE(page, nullptr);
    QWindow* handle = window().windowHandle();

    // The remote speech engine and the remote Layer-3 backend, chosen with a click.
    auto* speech = page->findChild<SpeechEngineSection*>();
    auto* layer3 = page->findChild<Layer3Section*>();
    ASSERT_NE(speech, nullptr);
    ASSERT_NE(layer3, nullptr);
    // Scrolled into view (once the page has laid out what just appeared),
    // then clicked in its middle.
    const auto click = [&](QWidget* target) {
        QWidget* viewport = page->scrollArea()->viewport();
        const auto inView = [&] {
            const QRect shown(target->mapTo(viewport, QPoint(0, 0)), target->size());
            return viewport->rect().contains(shown.center());
        };
        ASSERT_TRUE(test::spinUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                page->scrollArea()->ensureWidgetVisible(target, 40, 80);
                QCoreApplication::processEvents();
                return inView();
            },
            5s));
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier,
                          target->mapTo(&window(), target->rect().center()));
    };
    ASSERT_NE(speech->row(SpeechEngineSection::Choice::remote), nullptr);
    click(speech->row(SpeechEngineSection::Choice::remote)->choiceArea());
    ASSERT_TRUE(test::spinUntil([&] { return speech->remoteFields()->isVisible(); }, 5s));
    ASSERT_NE(layer3->row(SmoothingBackendChoice::remote), nullptr);
    click(layer3->row(SmoothingBackendChoice::remote)->choiceArea());
    ASSERT_TRUE(test::spinUntil([&] { return layer3->remoteFields()->isVisible(); }, 5s));

    std::vector<QPointer<QLineEdit>> fields;
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
        if (edit->isVisible() && edit->isEnabled() && !edit->isReadOnly()) {
            fields.emplace_back(edit);
        }
    }
    ASSERT_GE(fields.size(), 7U) << "two remote blocks of three fields and the port";

    for (const QPointer<QLineEdit>& field : fields) {
        ASSERT_TRUE(field) << "a field went away while another was typed into";
        const QString name = fieldName(field);
        const QString typed = textFor(name);
        ASSERT_FALSE(typed.isEmpty()) << "a field the test does not know: " << name.toStdString();
        RemoteAPIFieldsBlock* block = nullptr;
        for (RemoteAPIFieldsBlock* each : {speech->remoteFields(), layer3->remoteFields()}) {
            block = each->isAncestorOf(field) ? each : block;
        }
        const std::string where = (block == speech->remoteFields() ? "speech "
                                   : block                         ? "layer3 "
                                                                   : "") +
                                  name.toStdString();
        SCOPED_TRACE(where);

        // Where a user's click puts the focus; what stands there goes first.
        // (A spin box takes the keyboard for its edit.)
        QWidget* owner = field->focusProxy() != nullptr ? field->focusProxy() : field.data();
        click(field);
        ASSERT_TRUE(test::spinUntil([&] { return QApplication::focusWidget() == owner; }, 5s));
        press(handle, QLatin1Char('a'), Qt::ControlModifier);
        QTest::keyClick(handle, Qt::Key_Backspace);
        ASSERT_EQ(field->text(), QString());

        QWidget* warning =
            block != nullptr && name == QStringLiteral("Endpoint") ? block->endpointWarningRow() : nullptr;
        QElapsedTimer sinceKey;
        sinceKey.start();
        for (qsizetype i = 0; i < typed.size(); ++i) {
            const bool paused = sinceKey.elapsed() >= RemoteAPIFieldsBlock::warningPause.count();
            press(handle, typed.at(i));
            QCoreApplication::processEvents();
            ASSERT_EQ(QApplication::focusWidget(), owner)
                << "the keyboard left the field after \"" << typed.left(i + 1).toStdString() << "\"";
            ASSERT_EQ(field->text(), typed.left(i + 1));
            // A loopback address half typed is no reason to warn: nothing is
            // judged between two keys that follow each other quickly.
            if (warning != nullptr && !paused) {
                EXPECT_FALSE(warning->isVisible())
                    << "warned at \"" << typed.left(i + 1).toStdString() << "\"";
            }
            sinceKey.restart();
        }
        // Leaving the field judges it; a loopback address is fine.
        QTest::keyClick(handle, Qt::Key_Tab);
        EXPECT_EQ(field->text(), typed) << "the field shows what was typed once left";
        if (warning != nullptr) {
            EXPECT_FALSE(warning->isVisible());
        }
    }

    const AppSettings& settings = deps_->appSettings();
    EXPECT_EQ(settings.stt().backend.endpoint, QUrl(QStringLiteral("http://127.0.0.1:8080/v1")));
    EXPECT_EQ(settings.stt().backend.model, QStringLiteral("qwen2.5:7b-instruct"));
    ASSERT_TRUE(settings.layer3().smoothingRemote.endpoint.has_value());
    EXPECT_EQ(settings.layer3().smoothingRemote.endpoint->toString(),
              QStringLiteral("http://127.0.0.1:8080/v1"));
    EXPECT_EQ(settings.layer3().smoothingRemote.model, QStringLiteral("qwen2.5:7b-instruct"));
    EXPECT_EQ(settings.egressApi().port, 9123);
    EXPECT_EQ(speech->remoteFields()->keyField()->text(), QStringLiteral("sk-test-4711"));
    EXPECT_EQ(layer3->remoteFields()->keyField()->text(), QStringLiteral("sk-test-4711"));
}

// Whether `label` shows all of its text: plain, unelided, and as tall as its
// wrapped lines at its width, within the visible part of `within`.
void expectWhole(const QLabel* label, const QString& text, const QWidget* within) {
    EXPECT_EQ(label->text(), text) << "the label holds the whole text";
    EXPECT_FALSE(label->text().contains(QChar(0x2026)));
    EXPECT_TRUE(label->isVisible());
    EXPECT_LE(label->heightForWidth(label->width()), label->height())
        << "the wrapped text is taller than the label: " << text.toStdString();
    const QRect shown(label->mapTo(within, QPoint(0, 0)), label->size());
    EXPECT_TRUE(within->rect().contains(shown)) << "the label reaches past its window";
}

// The keyring's banner (history key and the transcript API's token, locked)
// shows its message and all of its detail, offers the whole text to the
// screen reader, and pushes the page down instead of covering it.
TEST_F(AssembledWindow, TheKeyringBannerReadsWholeAndPushesThePageDown) {
    open(AppSection::home);
    ASSERT_FALSE(HasFatalFailure());
    FallbackToastView* toast = restingBanner();
    ASSERT_NE(toast, nullptr) << "the keyring banner with both notices";
    const EngineBanner& banner = *deps_->engineFeedback().banner();
    ASSERT_TRUE(banner.detail.has_value());
    EXPECT_TRUE(banner.detail->contains(QStringLiteral("Diktate")));

    expectWhole(toast->messageLabel(), banner.message, &window());
    expectWhole(toast->detailLabel(), *banner.detail, &window());
    EXPECT_TRUE(toast->accessibleDescription().contains(*banner.detail));

    // The page begins below the card.
    QWidget* page = window().currentPage();
    ASSERT_NE(page, nullptr);
    // (The page is laid out anew on the event loop's next turn.)
    const auto expectBelow = [&](const FallbackToastView* card) {
        const auto below = [&] {
            const int cardBottom = card->mapTo(&window(), QPoint(0, card->height())).y();
            return page->mapTo(&window(), QPoint(0, 0)).y() >= cardBottom;
        };
        EXPECT_TRUE(test::spinUntil(below, 2s)) << "the banner covers the page";
    };
    expectBelow(toast);

    if (const QString folder = qEnvironmentVariable("WF_NOTICE_SCREENS"); !folder.isEmpty()) {
        QTest::qWait(300);
        QDir().mkpath(folder);
        EXPECT_TRUE(window().grab().save(
            QDir(folder).filePath(QStringLiteral("banner-keyring-%1.png").arg(scaleName()))));
    }

    // Another banner takes its place for a while (a message of two lines,
    // the card lower): the page follows it; once it is closed, the keyring
    // banner stands again, whole, and the page is below it again.
    deps_->engineFeedback().show(Layer3Smoothing::helperBootingNotice(), EngineBanner::Kind::info,
                                 std::nullopt, std::nullopt, false);
    ASSERT_TRUE(test::spinUntil(
        [] { return window().toast() != nullptr && !window().bannerToast()->isMoving(); }, 10s));
    // The keyring, asked again and locked as before, does not take the
    // other banner's place before it could be read.
    deps_->egress().supervisor().retryKeyring();
    QTest::qWait(200);
    ASSERT_NE(window().toast(), nullptr);
    expectWhole(window().toast()->messageLabel(), Layer3Smoothing::helperBootingNotice(), &window());
    expectBelow(window().toast());
    QTest::mouseClick(window().toast()->closeButton(), Qt::LeftButton);
    toast = restingBanner();
    ASSERT_NE(toast, nullptr) << "the keyring banner comes back";
    ASSERT_TRUE(test::spinUntil([] { return !window().bannerToast()->isMoving(); }, 10s));
    expectWhole(toast->detailLabel(), *deps_->engineFeedback().banner()->detail, &window());
    expectBelow(toast);
}

// Every notice the pill shows (the clipboard's after a paste, the
// dictation's own) is shown whole, wrapped at the body size, on screen, and
// read whole to the screen reader.
TEST_F(AssembledWindow, ThePillShowsEveryNoticeWhole) {
    const QStringList notices{
        TextInjector::unreadClipboardNotice(),      TextInjector::unkeptClipboardNotice(),
        TextInjector::partialClipboardNotice(),     TextInjector::unreadSelectionNotice(),
        PasteSelections::unansweredRestoreNotice(), DictationStateMachine::discardNotice(),
        DictationStateMachine::captureLostNotice(), DictationStateMachine::deviceChangeNotice(),
    };
    RecordingOverlay& overlay = deps_->overlay();
    auto& panel = static_cast<OverlayWindow&>(overlay.panel());
    QLabel* label = panel.view()->noticeLabel();
    const QRect screen = panel.availableGeometry().value_or(QRect());
    ASSERT_TRUE(screen.isValid());
    QString longest;
    for (const QString& notice : notices) {
        SCOPED_TRACE(notice.toStdString());
        overlay.showNotice(notice);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 5000));
        QCoreApplication::processEvents();
        expectWhole(label, notice, &panel);
        EXPECT_GE(label->font().pointSizeF(), QApplication::font().pointSizeF()) << "at the body size";
        EXPECT_EQ(label->accessibleName(), notice);
        EXPECT_EQ(panel.accessibleDescription(), notice);
        EXPECT_TRUE(screen.contains(panel.frameGeometry())) << "the pill stays on screen";
        longest = notice.size() > longest.size() ? notice : longest;
    }
    if (const QString folder = qEnvironmentVariable("WF_NOTICE_SCREENS"); !folder.isEmpty()) {
        overlay.showNotice(longest);
        QTest::qWait(500);
        QDir().mkpath(folder);
        const QRect around = panel.frameGeometry().marginsAdded(QMargins(24, 24, 24, 24));
        const QPixmap shot =
            panel.screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height());
        EXPECT_TRUE(
            shot.save(QDir(folder).filePath(QStringLiteral("notice-longest-%1.png").arg(scaleName()))));
    }
    overlay.hide();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * wf::fontScale());
    QApplication::setFont(font);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
