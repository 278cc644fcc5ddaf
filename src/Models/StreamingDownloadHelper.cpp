/*
 * Downloads one file over HTTPS into "<final path>.tmp", resuming what an earlier attempt left,
 * and renames it into place after its check. download() first settles a partial file that is
 * already full, then compares the need with the free space and runs streamIntoTmp() under
 * retryingTransient(). Each attempt opens the partial file, hands it to a StreamingDelegate and
 * lets transfer() drive libcurl hop by hop, with onHeader(), onBody() and onProgress() feeding the
 * delegate or ending the hop. The partial file on disk is the only state carried from one attempt
 * to the next, so its length decides where the next one begins.
 */
#include "Models/StreamingDownloadHelper.h"

#include "Logging/AppLog.h"
#include "Models/StreamingDelegate.h"

#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace wf {
namespace {

QString systemError(int code) {
    // The text is copied at once because strerror() may reuse its buffer.
    return QString::fromLocal8Bit(std::strerror(code));
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Owns one descriptor and closes it on every way out of the scope; a negative value from a failed
// open() is held but not closed. Copying is deleted because two owners would close the same number
// twice, possibly after it was given to another file.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool isRedirectStatus(int status) {
    // Other 3xx answers, such as 304, are not followed; they reach receiveResponse(), which ends
    // the attempt with httpError.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The scheme as written at the start of a Location value ("HTTP" stays
// "HTTP"); empty when the value is relative.
QString writtenScheme(const QByteArray& location) {
    const qsizetype colon = location.indexOf(':');
    // A colon alone does not make a scheme: "/a:b" and "//host:8080/x" fail at the leading slash,
    // and "dir/x:y" fails at the slash inside, so all three count as relative.
    if (colon <= 0) {
        return {};
    }
    const QByteArray candidate = location.left(colon);
    if (!std::isalpha(static_cast<unsigned char>(candidate.front()))) {
        return {};
    }
    for (char c : candidate) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return QString::fromLatin1(candidate);
}

// State of one hop (one HTTP exchange) of an attempt.
struct Hop {
    StreamingDelegate* delegate = nullptr;
    std::stop_token stop;
    // The stall watch: nothing of the body for this long, from the start of
    // the hop (connecting and waiting for the head included), ends it.
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
    curl_off_t received = 0;
    bool stalled = false;
    int status = 0;
    // Stays true until a final head has ended, which lets transfer() recognise a connection that
    // closed without an answer.
    bool inHead = true;
    std::optional<QByteArray> contentRange;
    std::optional<std::int64_t> contentLength;
    std::optional<QByteArray> location;
    // The head ended with a redirect to decide on.
    bool redirect = false;
};

// libcurl hands over one header line per call, including the status line and the blank line that
// ends a head. Values are collected until that blank line, where the answer is judged once.
// Returning anything other than the given length makes libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new status line: only the last head (after 1xx answers) counts.
        const QList<QByteArray> parts = line.split(' ');
        // The code is the second word, so both "HTTP/1.1 206 Partial Content" and "HTTP/2 206"
        // give 206; a line without one gives 0, which is refused later as no 2xx.
        hop->status = parts.size() > 1 ? parts[1].toInt() : 0;
        hop->contentRange.reset();
        hop->contentLength.reset();
        hop->location.reset();
        return length;
    }
    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-range") {
                hop->contentRange = value;
            } else if (name == "content-length") {
                bool ok = false;
                const qlonglong announced = value.toLongLong(&ok);
                // An unreadable or negative length is treated as not announced; the limit is then
                // enforced while the body arrives.
                if (ok && announced >= 0) {
                    hop->contentLength = announced;
                }
            } else if (name == "location") {
                hop->location = value;
            }
        }
        return length;
    }
    // End of a head.
    if (hop->status >= 100 && hop->status < 200) {
        return length;
    }
    hop->inHead = false;
    // A redirect status without a Location has nowhere to go and is passed on as an ordinary
    // status, ending in httpError.
    if (isRedirectStatus(hop->status) && hop->location) {
        hop->redirect = true;
        return 0; // the caller decides; the redirect's body is not wanted
    }
    // On refusal the delegate already holds the reason; the 0 merely stops libcurl before any body
    // arrives.
    return hop->delegate->receiveResponse(hop->status, hop->contentRange, hop->contentLength) ? length : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    // A short count is libcurl's signal to abort, used here when the delegate met the size limit
    // or a write error.
    return hop->delegate->receiveData(data, length) ? length : 0;
}

// Called by the transfer at least once a second, also while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->stop.stop_requested()) {
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Any change of the counter restarts the idle clock. With a limit of 30 s and the last bytes
    // seen at 10 s, the first call at or after 40 s ends the hop.
    if (received != hop->received) {
        hop->received = received;
        hop->lastArrival = now;
    } else if (now - hop->lastArrival >= hop->idleLimit) {
        // A stall and a stop both abort with the same libcurl code; this flag is what lets
        // transfer() report the stall as a time-out.
        hop->stalled = true;
        return 1;
    }
    return 0;
}

// What a failed transfer means for the user. Name resolution and connection
// failures (also a connect that never completes) are "offline / not
// reachable" and not retried; a stall after connecting is a time-out, retried
// only when the attempt had received part of the file; anything else that
// breaks the exchange is a lost connection.
DownloadFailure mapTransferError(CURLcode code, const char* detail, bool connected, bool receivedBody,
                                 const StreamingTransferOptions& options) {
    // The handle's own text is more specific but may be empty, in which case the general text for
    // the code is used.
    const QString reason = detail != nullptr && *detail != '\0' ? QString::fromUtf8(detail)
                                                                : QString::fromUtf8(curl_easy_strerror(code));
    switch (code) {
    // Stalls do not arrive here, because transfer() replaces their code with
    // CURLE_OPERATION_TIMEDOUT first.
    case CURLE_ABORTED_BY_CALLBACK:
        return DownloadFailure::download(ModelDownloadError::cancelled());
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return DownloadFailure::download(ModelDownloadError::offline());
    case CURLE_OPERATION_TIMEDOUT: {
        if (!connected) {
            return DownloadFailure::download(ModelDownloadError::offline());
        }
        DownloadFailure stalled = DownloadFailure::download(
            ModelDownloadError::networkTimeout(static_cast<int>(options.idleTimeout.count())));
        // noRetry overrides the error's own transient rating in isRetryableTransient(), so a
        // server that accepts the connection but sends no body is not waited for again.
        stalled.noRetry = !receivedBody;
        return stalled;
    }
    // These are failures of the local side, so they are not presented as a broken connection.
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        return DownloadFailure::download(ModelDownloadError::ioError(reason));
    // Among others this covers a body that ends before its announced length, which libcurl reports
    // as an error.
    default:
        break;
    }
    return DownloadFailure::download(ModelDownloadError::connectionLost(reason));
}

void logInsecureRedirect(const QString& fileLabel, const QString& scheme) {
    AppLog::emit(AppLog::Category::transcribe, AppLog::Level::error,
                 QStringLiteral("model download: insecure redirect refused"),
                 QStringLiteral("model.download.redirect.insecure"),
                 {{QStringLiteral("file"), fileLabel},
                  {QStringLiteral("scheme"), scheme.isEmpty() ? QStringLiteral("none") : scheme}});
}

// Runs the transfer of one attempt into `delegate`, following https
// redirects by hand. Returns the attempt's outcome.
DownloadResult transfer(const QUrl& url, std::int64_t offset, const QString& fileLabel,
                        const StreamingTransferOptions& options, StreamingDelegate& delegate,
                        const std::stop_token& stop) {
    QUrl current = url;
    const QByteArray caFile = QFile::encodeName(options.caFile);
    // Each pass is one exchange with a fresh handle. `redirects` counts those already followed, so
    // a limit of 5 follows five and refuses the sixth.
    for (int redirects = 0;; ++redirects) {
        if (stop.stop_requested()) {
            return std::unexpected(DownloadFailure::download(ModelDownloadError::cancelled()));
        }
        std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
        if (!handle) {
            return std::unexpected(DownloadFailure::download(
                ModelDownloadError::ioError(QStringLiteral("could not create a transfer"))));
        }
        CURL* curl = handle.get();
        Hop hop;
        hop.delegate = &delegate;
        hop.stop = stop;
        hop.idleLimit = options.idleTimeout;
        char errorText[CURL_ERROR_SIZE] = {};
        const QByteArray urlText = current.toEncoded();

        std::unique_ptr<curl_slist, SlistDeleter> headers;
        // The partial file's length at the start of the attempt; a restart
        // after a 200 does not change what later hops ask for.
        if (offset > 0) {
            // The open-ended form "bytes=400-" asks for everything from byte 400 on, so 400 bytes
            // already on disk are not requested again.
            const QByteArray range =
                "Range: bytes=" + QByteArray::number(static_cast<qlonglong>(offset)) + "-";
            headers.reset(curl_slist_append(headers.release(), range.constData()));
        }

        curl_easy_setopt(curl, CURLOPT_URL, urlText.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // Automatic following is off so that each target passes the checks below before anything
        // is sent to it.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Holds for the first address as well as for redirect targets: libcurl refuses every other
        // scheme.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Without a file of its own the transfer relies on libcurl's default certificate store.
        if (!caFile.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        }
        // Keeps libcurl from using signals for its time-outs, which would not work reliably in a
        // process with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        // The same limit applies to connecting. Whether this or the idle watch ends a connect that
        // never completes, the connection time is still 0 and the result is offline.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.idleTimeout.count()));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
        // The progress callback is off by default in libcurl; without this line neither the stop
        // request nor the idle limit would be noticed during a transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
        if (headers) {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        }

        const CURLcode code = curl_easy_perform(curl);

        // Looked at before `code`, because onHeader() aborted the hop on purpose and libcurl
        // reports that as an error.
        if (hop.redirect) {
            const QString scheme = writtenScheme(*hop.location);
            const QUrl target = current.resolved(QUrl::fromEncoded(*hop.location));
            // A written scheme is judged as it stands, in any letter case, so "HTTPS" passes and
            // "http" does not. A relative target such as "/files/x" takes its scheme from the
            // current address.
            const bool secure = scheme.isEmpty()
                                    ? target.scheme() == QLatin1String("https")
                                    : scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
            if (!secure || !target.isValid() || target.host().isEmpty()) {
                logInsecureRedirect(fileLabel, scheme.isEmpty() && !secure ? target.scheme() : scheme);
                delegate.finish(
                    DownloadFailure::download(ModelDownloadError::insecureRedirect(hop.status, fileLabel)));
                return std::unexpected(*delegate.outcome());
            }
            if (redirects >= options.maxRedirects) {
                delegate.finish(
                    DownloadFailure::download(ModelDownloadError::tooManyRedirects(hop.status, fileLabel)));
                return std::unexpected(*delegate.outcome());
            }
            current = target;
            continue;
        }
        // The delegate's reason goes before libcurl's code: a refused head or chunk shows up there
        // merely as a write error.
        if (delegate.outcome()) {
            return std::unexpected(*delegate.outcome());
        }
        if (code == CURLE_OK) {
            if (hop.inHead) {
                // The connection ended without a response head.
                return std::unexpected(DownloadFailure::download(
                    ModelDownloadError::connectionLost(QStringLiteral("no response from the server"))));
            }
            return {};
        }
        // Once a stop was requested, whatever error libcurl ended with is reported as a cancel.
        if (stop.stop_requested()) {
            return std::unexpected(DownloadFailure::download(ModelDownloadError::cancelled()));
        }
        curl_off_t connectMicros = 0;
        // The connection time stays 0 until the connection is made, which separates an unreachable
        // server from one that stopped answering.
        const bool connected =
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectMicros) == CURLE_OK && connectMicros > 0;
        // bytesReceived() covers the whole attempt, so it says whether part of the file arrived.
        return std::unexpected(mapTransferError(hop.stalled ? CURLE_OPERATION_TIMEDOUT : code, errorText,
                                                connected, delegate.bytesReceived() > 0, options));
    }
}

} // namespace

// Runs one attempt and leaves the received bytes in the partial file. Success means the transfer
// ended properly; the content is not checked until the file is installed.
DownloadResult StreamingDownloadHelper::streamIntoTmp(const QUrl& url, const QString& tmpPath,
                                                      std::int64_t expectedTotal, const QString& fileLabel,
                                                      const StreamingTransferOptions& options,
                                                      const OnState& onState, const std::stop_token& stop) {
    const QByteArray path = QFile::encodeName(tmpPath);
    std::int64_t offset = 0;
    struct stat info {};
    // An existing file's length becomes the resume offset; a new file is created empty, readable
    // and writable by its owner only, and starts at 0.
    if (::stat(path.constData(), &info) == 0) {
        offset = static_cast<std::int64_t>(info.st_size);
    } else {
        const int created = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (created >= 0) {
            ::close(created);
        }
    }

    // Opened without O_TRUNC, which would throw away the bytes to resume from.
    FileDescriptor fd(::open(path.constData(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOSPC || code == EDQUOT) {
            const auto freeSpace =
                options.freeSpace ? options.freeSpace : &StreamingDownloadHelper::systemFreeSpace;
            const std::optional<std::int64_t> available = freeSpace(QFileInfo(tmpPath).absolutePath());
            return std::unexpected(DownloadFailure::download(ModelDownloadError::diskFull(
                std::max<std::int64_t>(expectedTotal - offset, 1), available.value_or(-1))));
        }
        return std::unexpected(DownloadFailure::file(systemError(code)));
    }
    // The delegate writes at the current position, so it has to begin at the end or it would
    // overwrite the kept bytes.
    if (::lseek(fd.get(), 0, SEEK_END) < 0) {
        return std::unexpected(DownloadFailure::file(systemError(errno)));
    }

    StreamingDelegate::Clock clock = options.clock;
    if (!clock) {
        clock = [] { return std::chrono::steady_clock::now(); };
    }
    StreamingDelegate delegate(fd.get(), offset, expectedTotal, fileLabel, clock, onState);
    DownloadResult result = transfer(url, offset, fileLabel, options, delegate, stop);
    if (!result) {
        // What is left must be worth resuming: an answer that went past the
        // pinned size after some of it was written leaves nothing (one refused
        // by its head leaves the file as it was), and neither does an attempt
        // that never wrote a byte.
        const bool overrun = result.error().error &&
                             result.error().error->kind == ModelDownloadError::Kind::tooLarge &&
                             delegate.bytesReceived() > 0;
        struct stat left {};
        // The name is removed while the descriptor is still open, which POSIX allows; the data
        // goes when `fd` is closed on return. The next attempt then finds no file and asks for all
        // of it.
        if (overrun || (::fstat(fd.get(), &left) == 0 && left.st_size == 0)) {
            ::unlink(path.constData());
        }
    }
    return result;
}

// Reads the file in chunks, so memory use does not grow with its size, and returns the digest as
// 64 lower-case hex digits or the system's error text.
std::expected<QString, QString> StreamingDownloadHelper::sha256(const QString& path) {
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected(systemError(errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(QStringLiteral("SHA-256 is not available"));
    }
    std::vector<unsigned char> chunk(static_cast<std::size_t>(kDigestChunkBytes));
    for (;;) {
        // Fill a whole chunk unless the file ends first.
        std::size_t filled = 0;
        // read() may deliver less than asked for before the end, so the chunk is topped up; a
        // chunk that is still short afterwards therefore means the end of the file.
        while (filled < chunk.size()) {
            const ssize_t got = ::read(fd.get(), chunk.data() + filled, chunk.size() - filled);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(systemError(errno));
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        // Reached for an empty file, whose digest is that of no bytes, and for a length that is an
        // exact multiple of the chunk size.
        if (filled == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), chunk.data(), filled);
        if (filled < chunk.size()) {
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

bool StreamingDownloadHelper::isRetryableTransient(const DownloadFailure& failure) {
    // File errors carry no download error and are not retried; noRetry holds back a failure that
    // would otherwise count as transient.
    return failure.error && failure.error->isTransient() && !failure.noRetry;
}

// Calls the operation once and then once more per entry of `backoff` as long as the failures are
// transient: two waits allow at most three calls. The result of the last call is returned
// unchanged unless an abort turns it into cancelled.
DownloadResult
StreamingDownloadHelper::retryingTransient(const std::vector<std::chrono::milliseconds>& backoff,
                                           std::stop_token stop, const std::function<bool()>& isAborted,
                                           const Operation& operation) {
    const auto aborted = [&] { return stop.stop_requested() || (isAborted && isAborted()); };
    for (std::size_t attempt = 0;; ++attempt) {
        DownloadResult result = operation();
        if (result) {
            return result;
        }
        if (!result.error().isDownloadError()) {
            return result;
        }
        // Asked before the retry rule, so a failure that coincides with an abort is reported as
        // cancelled and no wait begins.
        if (aborted()) {
            return std::unexpected(DownloadFailure::download(ModelDownloadError::cancelled()));
        }
        if (!isRetryableTransient(result.error()) || attempt >= backoff.size()) {
            return result;
        }
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Nothing notifies this variable: the wait ends when the time is up or a stop is
        // requested, and the constant false makes it sleep on after spurious wake-ups. isAborted()
        // is only polled before and after the wait, so it does not shorten it.
        wake.wait_for(lock, stop, backoff[attempt], [] { return false; });
        if (aborted()) {
            return std::unexpected(DownloadFailure::download(ModelDownloadError::cancelled()));
        }
    }
}

DownloadResult StreamingDownloadHelper::verifyAndInstall(const QString& tmpPath, const QString& finalPath,
                                                         const QString& expectedSHA256,
                                                         const QString& fileLabel) {
    // A read error leaves the partial file in place, unlike a mismatch, since it says nothing
    // about the content.
    const std::expected<QString, QString> digest = sha256(tmpPath);
    if (!digest) {
        return std::unexpected(DownloadFailure::file(digest.error()));
    }
    // Compared letter by letter, so the expected digest must be in lower case. A mismatching file
    // is deleted because resuming from wrong bytes could never lead to the right digest.
    if (*digest != expectedSHA256) {
        ::unlink(QFile::encodeName(tmpPath).constData());
        return std::unexpected(
            DownloadFailure::download(ModelDownloadError::hashMismatch(expectedSHA256, *digest, fileLabel)));
    }
    const std::expected<void, QString> installed = atomicReplace(finalPath, tmpPath);
    if (!installed) {
        return std::unexpected(DownloadFailure::file(installed.error()));
    }
    return {};
}

std::expected<void, QString> StreamingDownloadHelper::atomicReplace(const QString& target,
                                                                    const QString& replacement) {
    // rename() replaces an existing target in one step, so a reader sees either the old or the new
    // file. It works only within one file system, which holds for download() because the partial
    // file lies beside the final one.
    if (::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(target).constData()) != 0) {
        return std::unexpected(systemError(errno));
    }
    return {};
}

DownloadResult StreamingDownloadHelper::download(const ModelFileDownload& file,
                                                 const StreamingTransferOptions& options,
                                                 const OnState& onState, std::stop_token stop) {
    const QString tmpPath = file.finalPath + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmpPath);
    const auto install = [&]() -> DownloadResult {
        // A custom install takes over the digest check as well as the move. Its errors must follow
        // verifyAndInstall(): a download error means the partial file was rejected and is gone.
        if (file.install) {
            return file.install(tmpPath, file.finalPath);
        }
        return verifyAndInstall(tmpPath, file.finalPath, file.sha256, file.fileLabel);
    };

    // Checks a partial file that cannot grow any more: true when it matched
    // and is installed; otherwise it is gone and the next attempt starts at 0.
    const auto settleCompletePartial = [&]() -> std::expected<bool, DownloadFailure> {
        if (onState) {
            onState(ModelDownloadState::verifying(file.fileLabel));
        }
        DownloadResult installed = install();
        if (installed) {
            return true;
        }
        // A file error is passed on instead of restarting, since the bytes may be good and
        // downloading them again would not cure it.
        if (installed.error().isDownloadError()) {
            return false; // a mismatch; verifyAndInstall deleted the partial file
        }
        return std::unexpected(installed.error());
    };

    // The partial file's length; absent when there is no regular file.
    const auto partialBytes = [&]() -> std::optional<std::int64_t> {
        struct stat info {};
        if (::stat(tmpName.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(info.st_size);
    };

    // A full partial file can be left when an earlier run ended before installing it. Asking for a
    // range past its end would be pointless, so it is checked at once; if it is rejected, the
    // download goes on from nothing.
    if (const auto kept = partialBytes(); file.expectedSize > 0 && kept && *kept >= file.expectedSize) {
        const auto settled = settleCompletePartial();
        if (!settled) {
            return std::unexpected(settled.error());
        }
        if (*settled) {
            return {};
        }
    }

    // Refuse before writing what the volume cannot hold: a disk filled to the
    // last byte hurts the whole desktop, not just this download.
    if (file.expectedSize > 0) {
        // The length is read again because the check above may have deleted the file. With a size
        // of 1000 and 400 bytes kept, 600 are needed.
        const std::int64_t needed = file.expectedSize - partialBytes().value_or(0);
        const auto freeSpace =
            options.freeSpace ? options.freeSpace : &StreamingDownloadHelper::systemFreeSpace;
        // The folder is asked, as the final file itself may not exist yet.
        const std::optional<std::int64_t> available = freeSpace(QFileInfo(file.finalPath).absolutePath());
        // An unknown amount of free space does not block the download; a volume that fills up is
        // then reported by the write that fails.
        if (needed > 0 && available && *available < needed) {
            return std::unexpected(
                DownloadFailure::download(ModelDownloadError::diskFull(needed, *available)));
        }
    }

    // Set when the file was installed inside the retry loop. The partial file has been moved away
    // by then, so a second install() would fail.
    bool installedEarly = false;
    // Every attempt measures the partial file afresh and so continues where the previous one broke
    // off.
    const DownloadResult transferred = retryingTransient(options.backoff, stop, {}, [&]() -> DownloadResult {
        DownloadResult attempt =
            streamIntoTmp(file.url, tmpPath, file.expectedSize, file.fileLabel, options, onState, stop);
        // A 416 says the requested start lies at or beyond the end of the server's file, which can
        // happen with a full partial file whose size was not pinned.
        const bool rangeNotSatisfiable = !attempt && attempt.error().error &&
                                         attempt.error().error->kind == ModelDownloadError::Kind::httpError &&
                                         attempt.error().error->status == 416;
        if (!rangeNotSatisfiable) {
            return attempt;
        }
        // The partial file already reaches the end of what the server has.
        const auto settled = settleCompletePartial();
        if (!settled) {
            return std::unexpected(settled.error());
        }
        if (*settled) {
            installedEarly = true;
            return {};
        }
        // Reported as a lost connection instead of the 416, so the retry rule treats it like a
        // broken transfer and the next attempt can begin at byte 0.
        return std::unexpected(DownloadFailure::download(ModelDownloadError::connectionLost(
            QStringLiteral("range not satisfiable; partial file discarded"))));
    });
    if (!transferred) {
        return transferred;
    }
    if (installedEarly) {
        return {};
    }
    if (onState) {
        onState(ModelDownloadState::verifying(file.fileLabel));
    }
    return install();
}

std::optional<std::int64_t> StreamingDownloadHelper::systemFreeSpace(const QString& folder) {
    struct statvfs info {};
    // A volume that reports no blocks at all gives no usable figure, so it counts as unknown and
    // not as full.
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0 || info.f_blocks == 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

} // namespace wf
