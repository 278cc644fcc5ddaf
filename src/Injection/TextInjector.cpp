#include "Injection/TextInjector.h"

#include "Injection/TerminalTargets.h"
#include "Logging/AppLog.h"

#include <QClipboard>
#include <QMimeData>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;

std::mutex& shutdownLock() {
    static std::mutex lock;
    return lock;
}
bool& shutdownFlag() {
    static bool flag = false;
    return flag;
}

} // namespace

struct TextInjector::Job {
    QString text;
    int restoreWaitMs = 0;
    bool viaHIDTap = false;
    std::optional<QString> targetBundleID;
    PastedCallback onPasted;
    std::function<void()> completion;
    std::unique_ptr<QMimeData> saved;
    const QMimeData* written = nullptr; // owned by the clipboard; compared, never read
    long long pasteCount = 0;
};

TextInjector::TextInjector(QClipboard* clipboard, std::shared_ptr<PasteKeystroke> keystroke,
                           std::function<std::optional<QString>()> windowClass, QObject* parent)
    : QObject(parent)
    , clipboard_(clipboard)
    , keystroke_(std::move(keystroke))
    , windowClass_(std::move(windowClass))
    , waitTimer_(new QTimer(this)) {
    waitTimer_->setInterval(waitSliceMs);
    connect(waitTimer_, &QTimer::timeout, this, [this] {
        waitRemainingMs_ -= waitSliceMs;
        if (isShuttingDown()) {
            waitTimer_->stop();
            std::exchange(waitThen_, {})(false);
        } else if (waitRemainingMs_ <= 0) {
            waitTimer_->stop();
            std::exchange(waitThen_, {})(true);
        }
    });
    if (clipboard_) {
        connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) {
                ++changeCount_;
            }
        });
    }
}

TextInjector::~TextInjector() = default;

void TextInjector::beginShutdown() {
    std::lock_guard lock(shutdownLock());
    shutdownFlag() = true;
}

bool TextInjector::isShuttingDown() {
    std::lock_guard lock(shutdownLock());
    return shutdownFlag();
}

std::unique_ptr<QMimeData> TextInjector::snapshot(const QMimeData* data) {
    auto copy = std::make_unique<QMimeData>();
    if (data == nullptr) {
        return copy;
    }
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull()) {
            copy->setData(format, bytes);
        }
    }
    return copy;
}

QString TextInjector::snapshotKind(const QMimeData& data) {
    if (data.formats().isEmpty()) {
        return QStringLiteral("empty");
    }
    return data.hasText() ? QStringLiteral("text") : QStringLiteral("other");
}

qint64 TextInjector::totalBytes(const QMimeData& data) {
    qint64 total = 0;
    for (const QString& format : data.formats()) {
        total += data.data(format).size();
    }
    return total;
}

std::unique_ptr<QMimeData> TextInjector::makeConcealedItem(const QString& text) {
    auto item = std::make_unique<QMimeData>();
    item->setText(text);
    item->setData(QString::fromLatin1(concealedType), QByteArray(concealedValue));
    return item;
}

void TextInjector::inject(const QString& text, int restoreWaitMs, bool viaHIDTap,
                          const std::optional<QString>& targetBundleID, PastedCallback onPasted,
                          std::function<void()> completion) {
    auto job = std::make_unique<Job>();
    job->text = text;
    job->restoreWaitMs = restoreWaitMs;
    job->viaHIDTap = viaHIDTap;
    job->targetBundleID = targetBundleID;
    job->onPasted = std::move(onPasted);
    job->completion = std::move(completion);
    queue_.push_back(std::move(job));
    // The work runs later, never inside the caller's turn.
    QTimer::singleShot(0, this, &TextInjector::startNext);
}

void TextInjector::startNext() {
    if (current_ || queue_.empty()) {
        return;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    runJob();
}

void TextInjector::runJob() {
    Job& job = *current_;
    if (isShuttingDown() || !clipboard_) {
        AppLog::systemLog(Category::inject, Level::notice, QStringLiteral("inject skipped: shutdown in progress"));
        finishJob();
        return;
    }
    job.saved = snapshot(clipboard_->mimeData(QClipboard::Clipboard));
    const qint64 bytes = totalBytes(*job.saved);

    auto item = makeConcealedItem(job.text);
    job.written = item.get();
    clipboard_->setMimeData(item.release(), QClipboard::Clipboard);
    job.pasteCount = changeCount_;

    const QString tap = job.viaHIDTap ? QStringLiteral("hid") : QStringLiteral("session");
    const auto length = job.text.toUcs4().size();
    AppLog::systemLog(Category::inject, Level::info,
                      QStringLiteral("inject begin len=%1 snap=%2 cc=%3 wait=%4 tap=%5")
                          .arg(length)
                          .arg(bytes)
                          .arg(job.pasteCount)
                          .arg(job.restoreWaitMs)
                          .arg(tap));
    AppLog::fileSink::inject(QStringLiteral("inject begin"), QStringLiteral("inject.begin"),
                             {{QStringLiteral("len"), QString::number(length)},
                              {QStringLiteral("wait"), QString::number(job.restoreWaitMs)},
                              {QStringLiteral("tap"), tap},
                              {QStringLiteral("target"), job.targetBundleID.value_or(QStringLiteral("unknown"))},
                              {QStringLiteral("snapshot"), snapshotKind(*job.saved)}});
    interruptibleWait(prePasteWaitMs, [this](bool completed) { afterPrePasteWait(completed); });
}

void TextInjector::afterPrePasteWait(bool completed) {
    Job& job = *current_;
    if (!completed) {
        if (clipboardStillOurs()) {
            restoreSaved();
        }
        AppLog::systemLog(Category::inject, Level::notice, QStringLiteral("inject aborted before paste: shutdown"));
        finishJob();
        return;
    }
    if (keystroke_) {
        std::optional<QString> windowClass = windowClass_ ? windowClass_() : std::nullopt;
        if (!windowClass) {
            windowClass = job.targetBundleID;
        }
        keystroke_->post(TerminalTargets::isTerminal(windowClass) ? PasteShortcut::ctrlShiftV : PasteShortcut::ctrlV);
        if (job.onPasted) {
            job.onPasted(std::chrono::steady_clock::now());
        }
    }
    interruptibleWait(job.restoreWaitMs, [this](bool waited) { afterRestoreWait(waited); });
}

void TextInjector::afterRestoreWait(bool completed) {
    Job& job = *current_;
    if (!completed) {
        AppLog::systemLog(Category::inject, Level::notice, QStringLiteral("restore wait shortened: shutdown"));
    }
    if (clipboardStillOurs()) {
        restoreSaved();
        AppLog::systemLog(Category::inject, Level::info, QStringLiteral("inject end, restored"));
        AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                                 {{QStringLiteral("restore"), QStringLiteral("done")}});
    } else {
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("restore skipped: foreign writer (cc now %1, we set %2)")
                              .arg(changeCount_)
                              .arg(job.pasteCount));
        AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                                 {{QStringLiteral("restore"), QStringLiteral("skipped-foreign-writer")}});
    }
    finishJob();
}

void TextInjector::finishJob() {
    auto job = std::move(current_);
    if (job->completion) {
        job->completion();
    }
    startNext();
}

void TextInjector::interruptibleWait(int ms, std::function<void(bool)> then) {
    if (ms <= 0 || isShuttingDown()) {
        // Like the sliced wait: true only when no shutdown has begun.
        QTimer::singleShot(0, this, [then = std::move(then)] { then(!isShuttingDown()); });
        return;
    }
    waitRemainingMs_ = ms;
    waitThen_ = std::move(then);
    waitTimer_->start();
}

bool TextInjector::clipboardStillOurs() const {
    // Another program's write takes the X selection from us; our own later
    // write (the result sheet) replaces the object we wrote.
    return clipboard_ && clipboard_->ownsClipboard() && clipboard_->mimeData(QClipboard::Clipboard) == current_->written;
}

void TextInjector::restoreSaved() {
    auto saved = std::move(current_->saved);
    if (!saved || saved->formats().isEmpty()) {
        clipboard_->clear(QClipboard::Clipboard);
    } else {
        clipboard_->setMimeData(saved.release(), QClipboard::Clipboard);
    }
    current_->written = nullptr;
}

} // namespace wf
