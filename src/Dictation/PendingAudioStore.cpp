/*
 * Keeps recordings on disk, one sealed file per run, so that they outlive the process that made
 * them. keep() turns an item into a magic and an encrypted payload through seal() and writes it to
 * the run's path; load() and loadAll() go back through readBounded() and decode(). The magic says
 * which key opens a file: the history key or, when that one is only a per-run key, a standby key
 * with a file of its own. The standby key and its cipher are held together under keyLock_.
 * resealStandby() moves files over to the history key, and the standby key goes only when no file
 * needs it.
 */
#include "Dictation/PendingAudioStore.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/OwnFiles.h"
#include "Foundation/Paths.h"
#include "Foundation/PrivateFiles.h"
#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoProvider.h"
#include "Logging/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {

namespace {

using Json = nlohmann::json;

// A file starts with one of these, then the sealed payload: a 4-byte
// little-endian header length, the header as JSON, the samples as 32-bit
// floats. The first is sealed with the history key, the second with the
// standby key.
constexpr char kMagic[] = "WFKEPTAUDIO1";
constexpr char kStandbyMagic[] = "WFKEPTAUDIOS";
// sizeof counts the closing NUL of the literal, which is not written to the file: 13 - 1 gives the
// 12 bytes that stand at the start.
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
// Both magics must have the same length, since kMagicSize is used to compare, cut off and write
// either one.
static_assert(sizeof kMagic == sizeof kStandbyMagic);
constexpr const char* kSuffix = ".audio";

void logKeep(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::transcribe, level, message);
}

// A missing key, a JSON null and a value of another type all give nullopt. The type is checked
// first because get<std::string>() throws on anything but a string.
std::optional<QString> optionalText(const Json& header, const char* key) {
    const auto found = header.find(key);
    if (found == header.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// Whether `path` itself is a folder; a link is not, wherever it points.
bool isRealFolder(const QString& path) {
    struct stat info {};
    // A path that is missing or cannot be examined is also no real folder, so callers treat it
    // like a link in the folder's place.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// nullopt becomes JSON null, which optionalText() reads back as nullopt; an empty text stays an
// empty string, so the two remain distinct in the file.
Json optionalJSON(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json();
}

// lexiconHits is left out when absent instead of written as null, because textsFrom() decides by
// the presence of the key alone whether to hand it to LexiconHits::fromJSON().
Json textsJSON(const PendingAudioStore::Item::Texts& texts) {
    Json json = {{"raw", texts.raw.toStdString()},
                 {"processed", texts.processed.toStdString()},
                 {"subprocessed", optionalJSON(texts.subprocessed)},
                 {"smoothingPrompt", optionalJSON(texts.smoothingPrompt)},
                 {"layer3Output", optionalJSON(texts.layer3Output)}};
    if (texts.lexiconHits) {
        json["lexiconHits"] = texts.lexiconHits->toJSON();
    }
    return json;
}

// No "texts" object means that the item has no texts at all. Within one, raw and processed fall
// back to empty strings, while the other texts stay nullopt when they are null or missing.
std::optional<PendingAudioStore::Item::Texts> textsFrom(const Json& header) {
    const auto found = header.find("texts");
    if (found == header.end() || !found->is_object()) {
        return std::nullopt;
    }
    PendingAudioStore::Item::Texts texts;
    texts.raw = optionalText(*found, "raw").value_or(QString());
    texts.processed = optionalText(*found, "processed").value_or(QString());
    texts.subprocessed = optionalText(*found, "subprocessed");
    texts.smoothingPrompt = optionalText(*found, "smoothingPrompt");
    texts.layer3Output = optionalText(*found, "layer3Output");
    if (const auto hits = found->find("lexiconHits"); hits != found->end()) {
        texts.lexiconHits = LexiconHits::fromJSON(*hits);
    }
    return texts;
}

// The write error arrives as text and not as an errno, so it is searched for the system's own
// wording of "disk full" and "quota exceeded". The wording is made at run time by strerror(), as
// it depends on the locale.
bool isNoSpace(const QString& reason) {
    for (const int error : {ENOSPC, EDQUOT}) {
        if (reason.contains(QString::fromLocal8Bit(std::strerror(error)))) {
            return true;
        }
    }
    return false;
}

} // namespace

// Nothing is created on disk here: the folder is made by keep(), the key file when something is
// first sealed with the standby key. The methods below do not enter queue_ themselves, yet
// loadAll() counts on every write running there.
PendingAudioStore::PendingAudioStore(QString folder, QString standbyKeyPath)
    : folder_(std::move(folder))
    , standbyKeyPath_(std::move(standbyKeyPath))
    , queue_(std::make_unique<SerialQueue>("de.talvik.wortfunk.keptaudio")) {}

QString PendingAudioStore::defaultFolder() {
    return Paths::appSupport() + QStringLiteral("/pending-audio");
}

QString PendingAudioStore::defaultStandbyKeyPath() {
    return Paths::stateDir() + QStringLiteral("/pending-audio.key");
}

// It lies inside folder_, but its name does not end in ".audio", so the listings of folder_ do not
// take it for a recording.
QString PendingAudioStore::unreadableFolder() const {
    return folder_ + QStringLiteral("/unreadable");
}

// The wording for the user, in German; reasonLogText() gives the same cases in English for the
// log. A new KeepFailure needs a case in both, or it is reported as a file that could not be
// written.
QString PendingAudioStore::reasonText(KeepFailure failure) {
    switch (failure) {
    case KeepFailure::noSpace:
        return QStringLiteral("kein Speicherplatz");
    case KeepFailure::sealing:
        return QStringLiteral("kein Schlüssel zum Versiegeln");
    case KeepFailure::keyUnreadable:
        return QStringLiteral("Schlüsseldatei nicht lesbar");
    case KeepFailure::other:
        break;
    }
    return QStringLiteral("Datei nicht schreibbar");
}

QString PendingAudioStore::reasonLogText(KeepFailure failure) {
    switch (failure) {
    case KeepFailure::noSpace:
        return QStringLiteral("no space");
    case KeepFailure::sealing:
        return QStringLiteral("not sealed");
    case KeepFailure::keyUnreadable:
        return QStringLiteral("standby key unreadable");
    case KeepFailure::other:
        break;
    }
    return QStringLiteral("not written");
}

// loadAll() builds the same name from the run ID in the sealed header and compares it with the
// file's name. The two must change together, or good files are moved aside.
QString PendingAudioStore::pathFor(const QUuid& runID) const {
    return folder_ + QLatin1Char('/') + runID.toString(QUuid::WithoutBraces) + QLatin1String(kSuffix);
}

namespace {

// The four states decide what standbyForSealing() may do with the file. A missing key may be
// written anew, a damaged one is replaced only under conditions, and an unreadable one is not
// touched.
enum class KeyFile { missing, good, damaged, unreadable };

// The key file as it is now; `key` holds it when good. Through a link only
// to a regular file of the user's, as every file of the application's
// (OwnFiles), the way the key is also written. Damaged only when it was read
// and is no key (anything else at the name, not 32 bytes); one that is there
// but cannot be read now (no permission, an I/O error, no descriptor free)
// is unreadable: it may be a good key.
KeyFile readKeyFile(const QString& path, HistoryFieldKey& key) {
    const OwnFiles::Found found = OwnFiles::inspect(path);
    if (found.kind == OwnFiles::Found::Kind::missing) {
        return KeyFile::missing;
    }
    if (found.kind == OwnFiles::Found::Kind::refused) {
        return KeyFile::damaged;
    }
    const int fd = OwnFiles::open(found, O_RDONLY);
    if (fd < 0) {
        // The file can vanish between inspect() and open(); that is the same as never having been
        // there.
        if (errno == ENOENT) {
            return KeyFile::missing;
        }
        // These three errors are taken to mean that the thing at the name is no key file. Others,
        // such as EACCES or EMFILE, say nothing about the content and so count as unreadable.
        return errno == ELOOP || errno == EINVAL || errno == EPERM ? KeyFile::damaged : KeyFile::unreadable;
    }
    // errno stays the reason for the caller's log line.
    const auto unreadable = [fd] {
        const int error = errno;
        ::close(fd);
        errno = error;
        return KeyFile::unreadable;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return unreadable();
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return KeyFile::damaged;
    }
    // The buffer is larger than a key so that a file that is too long shows itself: one of 33
    // bytes gives got = 33, not 32, and is damaged. A buffer of exactly 32 bytes would accept its
    // first part as a key.
    char bytes[64];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof bytes)) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - static_cast<std::size_t>(got));
        // A signal that interrupts the read is no error; counting it as one would report a good
        // key as unreadable.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return unreadable();
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    if (got != static_cast<ssize_t>(key.size())) {
        return KeyFile::damaged;
    }
    std::memcpy(key.data(), bytes, key.size());
    return KeyFile::good;
}

} // namespace

// Gives the cipher already held without looking at the disk, otherwise loads the key file. It
// never makes a key, since a new one could not open what an older one sealed. A failure is not
// remembered, so a key file that becomes readable is picked up by the next call.
std::shared_ptr<const HistoryCrypto> PendingAudioStore::standbyForOpening() const {
    const std::lock_guard lock(keyLock_);
    if (standby_) {
        return standby_;
    }
    HistoryFieldKey key{};
    if (readKeyFile(standbyKeyPath_, key) != KeyFile::good) {
        return nullptr;
    }
    // Key and cipher are set together: standbyForSealing() reads *standbyKey_ whenever standby_ is
    // there.
    standbyKey_ = key;
    standby_ = std::make_shared<const HistoryCrypto>(key);
    return standby_;
}

// Writes the key file and leaves the members alone. standbyForSealing() calls it with keyLock_
// held and takes over a new key only after this has succeeded.
std::expected<void, PendingAudioStore::KeepFailure>
PendingAudioStore::writeStandbyKey(const HistoryFieldKey& key) {
    if (!PrivateFiles::makeFolder(QFileInfo(standbyKeyPath_).absolutePath())) {
        // Saved before the log call, which may change errno.
        const int error = errno;
        logKeep(AppLog::Level::error, QStringLiteral("standby key for kept audio not written: cannot create "
                                                     "its folder"));
        return std::unexpected(error == ENOSPC || error == EDQUOT ? KeepFailure::noSpace
                                                                  : KeepFailure::other);
    }
    const QByteArray bytes(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
    const auto written =
        AtomicFile::write(standbyKeyPath_, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written) {
        logKeep(AppLog::Level::error,
                QStringLiteral("standby key for kept audio not written: %1").arg(written.error()));
        return std::unexpected(isNoSpace(written.error()) ? KeepFailure::noSpace : KeepFailure::other);
    }
    return {};
}

// Gives the cipher for new files and makes sure that its key is on disk. The key file is read
// again on every call, even when a cipher is held: a recording sealed with a key that exists only
// in memory could not be opened after a restart.
std::expected<std::shared_ptr<const HistoryCrypto>, PendingAudioStore::KeepFailure>
PendingAudioStore::standbyForSealing() {
    const std::lock_guard lock(keyLock_);
    HistoryFieldKey onDisk{};
    const KeyFile file = readKeyFile(standbyKeyPath_, onDisk);
    if (file == KeyFile::unreadable) {
        // Maybe the very key the files need: never replaced, never written
        // over. Nothing is sealed with a key that may not be the one on disk.
        noteUnreadableKey();
        return std::unexpected(KeepFailure::keyUnreadable);
    }
    if (standby_) {
        // Usual case after the first call: the disk still has the key this process uses, so
        // nothing is written.
        if (file == KeyFile::good && onDisk == *standbyKey_) {
            return standby_;
        }
        // What this process sealed opens only with the key it holds: that
        // one goes back on disk, whatever took its place.
        logKeep(AppLog::Level::warning,
                file == KeyFile::missing
                    ? QStringLiteral("standby key for kept audio was gone: written again")
                    : QStringLiteral("standby key for kept audio was changed: written "
                                     "again"));
        if (file == KeyFile::damaged) {
            QFile::remove(standbyKeyPath_); // one this process cannot read is not written over otherwise
        }
        if (auto written = writeStandbyKey(*standbyKey_); !written) {
            return std::unexpected(written.error());
        }
        return standby_;
    }
    // First use in this process with a key from an earlier one: it is taken over, so older and
    // newer files open with the same key.
    if (file == KeyFile::good) {
        standbyKey_ = onDisk;
        standby_ = std::make_shared<const HistoryCrypto>(onDisk);
        return standby_;
    }
    if (file == KeyFile::damaged) {
        // A damaged key file might still be put right by hand. While a kept file depends on it,
        // sealing fails instead of writing a new key over it.
        if (anyFileNeedsStandby()) {
            logKeep(AppLog::Level::error,
                    QStringLiteral("standby key for kept audio is damaged and kept recordings need it"));
            return std::unexpected(KeepFailure::sealing);
        }
        logKeep(AppLog::Level::warning,
                QStringLiteral("standby key for kept audio is damaged and no kept recording needs it: "
                               "replaced"));
        QFile::remove(standbyKeyPath_);
    }
    // As many random bytes as the key type holds. Without them there is no key, and the failure is
    // reported as one of sealing, not of writing.
    const auto bytes = HistoryCrypto::randomBytes(static_cast<int>(HistoryFieldKey{}.size()));
    if (!bytes) {
        return std::unexpected(KeepFailure::sealing);
    }
    HistoryFieldKey key{};
    std::memcpy(key.data(), bytes->constData(), key.size());
    // The key goes to disk before it is held in memory. If the write fails, standby_ stays empty,
    // and no recording is sealed with a key that would be lost at exit.
    if (auto written = writeStandbyKey(key); !written) {
        return std::unexpected(written.error());
    }
    logKeep(AppLog::Level::notice,
            QStringLiteral("history key not in place: kept audio is sealed with a standby key until it is"));
    standbyKey_ = key;
    standby_ = std::make_shared<const HistoryCrypto>(key);
    return standby_;
}

// The log line appears once per store, however many recordings meet the problem. The notice is
// marked as due each time, but takeUnreadableKeyNotice() hands it out only once.
void PendingAudioStore::noteUnreadableKey() {
    if (!unreadableKeyLogged_.exchange(true)) {
        logKeep(AppLog::Level::error,
                QStringLiteral("standby key for kept audio is there but cannot be read (%1): left as it is; "
                               "what it sealed waits, nothing new is sealed with it")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    unreadableKeyNoticeDue_ = true;
}

// Looks at the file itself and not at the key held in memory, so the answer is about the disk at
// this moment. A missing or damaged key gives false: only a key that may still be good is worth
// waiting for.
bool PendingAudioStore::standbyKeyUnreadable() const {
    HistoryFieldKey key{};
    return readKeyFile(standbyKeyPath_, key) == KeyFile::unreadable;
}

QString PendingAudioStore::unreadableKeyTitle() {
    return QStringLiteral("Der Schlüssel für aufbewahrte Aufnahmen ist nicht lesbar.");
}

// The middle sentence depends on `waiting`: 0 leaves it out, 1 takes the singular, 2 or more put
// the number into the plural form.
QString PendingAudioStore::unreadableKeyDetail(int waiting) const {
    QString detail = QStringLiteral("Die Datei „%1“ ist da, lässt sich aber nicht lesen (Zugriffsrechte?). ")
                         .arg(QDir::toNativeSeparators(standbyKeyPath_));
    if (waiting == 1) {
        detail += QStringLiteral("Eine aufbewahrte Aufnahme wartet darauf und öffnet sich, sobald die Datei "
                                 "wieder lesbar ist. ");
    } else if (waiting > 1) {
        detail += QStringLiteral("%1 aufbewahrte Aufnahmen warten darauf und öffnen sich, sobald die Datei "
                                 "wieder lesbar ist. ")
                      .arg(waiting);
    }
    return detail +
           QStringLiteral("Bis dahin bleiben neue Aufnahmen ohne Schlüsselbund nicht über das Beenden "
                          "hinaus erhalten.");
}

EngineBanner PendingAudioStore::unreadableKeyBanner(int waiting) const {
    EngineBanner banner;
    banner.message = unreadableKeyTitle();
    banner.kind = EngineBanner::Kind::error;
    banner.detail = unreadableKeyDetail(waiting);
    return banner;
}

// True at most once per store. The due flag is tested first, so that a call made before anything
// went wrong does not use up the one notice.
bool PendingAudioStore::takeUnreadableKeyNotice() {
    return unreadableKeyNoticeDue_.load() && !unreadableKeyNoticeGiven_.exchange(true);
}

// Checks that the standby key this process seals with is still on disk, and has it written again
// if it is gone or changed. Success when no standby key is held, as there is nothing to confirm.
std::expected<void, PendingAudioStore::KeepFailure> PendingAudioStore::confirmStandbyKey() {
    {
        // The lock ends with this block because standbyForSealing() takes keyLock_ itself.
        const std::lock_guard lock(keyLock_);
        if (!standby_) {
            return {};
        }
    }
    auto cipher = standbyForSealing();
    if (!cipher) {
        return std::unexpected(cipher.error());
    }
    return {};
}

namespace {

// Whether a file in `folder` is (or may be) sealed with the standby key;
// none when the folder is not there.
bool folderNeedsStandby(const QString& folder) {
    // Only the first bytes of each file are read, as the magic stands unencrypted in front of the
    // payload. In doubt the answer is true: a key kept too long does no harm, while one removed
    // too early makes recordings impossible to open.
    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (listing == nullptr) {
        return errno != ENOENT && errno != ENOTDIR; // cannot be told now: maybe
    }
    const QByteArray suffix(kSuffix);
    bool needs = false;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (!name.endsWith(suffix) || name.startsWith('.')) {
            continue;
        }
        // Opened relative to the folder being listed. O_NOFOLLOW refuses a link, and O_NONBLOCK
        // keeps a FIFO without a writer from blocking the call.
        const int fd =
            ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A file that permissions close to us may well be sealed with the standby key, so it
            // counts as needing it.
            needs = needs || errno == EACCES;
            continue;
        }
        char magic[kMagicSize];
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        const ssize_t got = regular ? ::read(fd, magic, sizeof magic) : 0;
        ::close(fd);
        // A file shorter than the magic cannot match: one of 5 bytes gives got = 5, not 12, and
        // the unfilled rest of the buffer is not compared.
        if (got == kMagicSize && std::memcmp(magic, kStandbyMagic, kMagicSize) == 0) {
            needs = true;
            break;
        }
    }
    ::closedir(listing);
    return needs;
}

} // namespace

// opendir() follows links, so unreadable/ is looked into only when it is a real folder; a link in
// its place is not searched.
bool PendingAudioStore::anyFileNeedsStandby() const {
    // Also what was moved aside: a key put right again opens it there.
    return folderNeedsStandby(folder_) ||
           (isRealFolder(unreadableFolder()) && folderNeedsStandby(unreadableFolder()));
}

// Call it only when no file needs the key any more. File and memory must both be cleared: if the
// cipher stayed, the next standbyForSealing() would find the file gone and write the old key back.
// After this, the next sealing with a standby key makes a new one.
void PendingAudioStore::forgetStandbyKey() {
    QFile::remove(standbyKeyPath_);
    const std::lock_guard lock(keyLock_);
    standby_.reset();
    standbyKey_.reset();
}

// Packs header and samples into one block, encrypts it and puts the magic in front. Also returns
// which key was used.
std::expected<std::pair<QByteArray, PendingAudioStore::Sealed>, PendingAudioStore::KeepFailure>
PendingAudioStore::seal(const Item& item) {
    // The per-run key dies with the process: what it sealed would never open again.
    const bool standby = HistoryCryptoProvider::isEphemeral();
    // The choice is made once, in `standby`, and used for the cipher, the magic and the returned
    // value, so that the three agree.
    std::shared_ptr<const HistoryCrypto> crypto;
    if (standby) {
        auto cipher = standbyForSealing();
        if (!cipher) {
            return std::unexpected(cipher.error());
        }
        crypto = *cipher;
    } else {
        crypto = HistoryCryptoProvider::current();
    }
    // sampleCount ties the header to the bytes that follow, and decode() refuses a file where they
    // differ. The time is stored in UTC, so it does not depend on the time zone the machine is in
    // when the file is read.
    Json header = {{"runID", item.runID.toString(QUuid::WithoutBraces).toStdString()},
                   {"heldMs", item.heldMs},
                   {"recordedAt", item.recordedAt.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                   {"sampleCount", item.samples.size()}};
    // Optional fields are left out when absent, which decode() reads as nullopt.
    if (item.targetBundleID) {
        header["targetBundleID"] = item.targetBundleID->toStdString();
    }
    if (item.targetName) {
        header["targetName"] = item.targetName->toStdString();
    }
    if (item.texts) {
        header["texts"] = textsJSON(*item.texts);
    }
    const std::string headerText = header.dump();
    const auto headerSize = static_cast<std::uint32_t>(headerText.size());
    const std::size_t sampleBytes = item.samples.size() * sizeof(float);
    const std::size_t plainBytes = 4 + headerText.size() + sampleBytes;
    QByteArray plain;
    plain.reserve(static_cast<qsizetype>(plainBytes));
    // Lowest byte first, the order in which decode() puts them together: a header of 300 bytes
    // (0x12C) gives 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        plain.append(static_cast<char>((headerSize >> shift) & 0xff));
    }
    plain.append(headerText.data(), static_cast<qsizetype>(headerText.size()));
    // The samples go in as they lie in memory, without conversion, and decode() copies them back
    // the same way.
    plain.append(reinterpret_cast<const char*>(item.samples.data()), static_cast<qsizetype>(sampleBytes));
    const auto sealed = crypto->encryptData(plain);
    if (!sealed) {
        return std::unexpected(KeepFailure::sealing);
    }
    // The magic stays outside the encryption, since it must be readable before a key can be
    // chosen.
    return std::pair{QByteArray(standby ? kStandbyMagic : kMagic, kMagicSize) + *sealed,
                     standby ? Sealed::standbyKey : Sealed::historyKey};
}

// seal() for callers that need neither the key used nor the reason of a failure.
std::optional<QByteArray> PendingAudioStore::encode(const Item& item) {
    auto sealed = seal(item);
    if (!sealed) {
        return std::nullopt;
    }
    return std::move(sealed->first);
}

// The reverse of seal(). nullopt covers every failure alike: unknown magic, no key at hand, failed
// decryption, or content that does not fit together. Without `withSamples` the item carries only
// its header data and the sample count.
std::optional<PendingAudioStore::Item> PendingAudioStore::decode(const QByteArray& bytes,
                                                                 bool withSamples) const {
    std::shared_ptr<const HistoryCrypto> crypto;
    if (bytes.startsWith(QByteArray(kMagic, kMagicSize))) {
        // A per-run key cannot open a file from an earlier process, so it is not even tried. The
        // cipher stays null, and loadAll() counts the file as waiting.
        if (!HistoryCryptoProvider::isEphemeral()) {
            crypto = HistoryCryptoProvider::current();
        }
    } else if (bytes.startsWith(QByteArray(kStandbyMagic, kMagicSize))) {
        crypto = standbyForOpening();
    }
    if (!crypto) {
        return std::nullopt;
    }
    const auto plain = crypto->decryptData(bytes.mid(kMagicSize));
    if (!plain || plain->size() < 4) {
        return std::nullopt;
    }
    std::uint32_t headerSize = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned char matters where char is signed: the byte 0xC8 would otherwise
        // widen to 0xFFFFFFC8 and spoil the upper bytes.
        headerSize |= static_cast<std::uint32_t>(static_cast<unsigned char>(plain->at(i))) << (8 * i);
    }
    // The length comes from the file and must fit into what follows it: of 100 plain bytes 96 are
    // left, so a header size of 97 is refused before anything is read past the end. The check for
    // 4 bytes above keeps the subtraction from going negative.
    if (headerSize > static_cast<std::uint32_t>(plain->size() - 4)) {
        return std::nullopt;
    }
    const char* headerStart = plain->constData() + 4;
    // With exceptions turned off, a syntax error gives a discarded value, which is no object
    // either, so the next check catches both.
    const Json header = Json::parse(headerStart, headerStart + headerSize, nullptr, false);
    if (!header.is_object()) {
        return std::nullopt;
    }
    const qsizetype sampleBytes = plain->size() - 4 - static_cast<qsizetype>(headerSize);
    const auto count = header.find("sampleCount");
    // Negative and fractional counts are refused by type. The size must then match exactly: 3
    // samples need 12 bytes, and 13 left over are an error. This also ensures that the division
    // below leaves no remainder.
    if (count == header.end() || !count->is_number_unsigned() ||
        count->get<std::uint64_t>() * sizeof(float) != static_cast<std::uint64_t>(sampleBytes)) {
        return std::nullopt;
    }
    Item item;
    item.runID = QUuid::fromString(optionalText(header, "runID").value_or(QString()));
    if (item.runID.isNull()) {
        return std::nullopt;
    }
    const auto held = header.find("heldMs");
    // A missing or odd heldMs does not spoil the recording; the item keeps its default value.
    if (held != header.end() && held->is_number_integer()) {
        item.heldMs = held->get<std::int64_t>();
    }
    // A missing or malformed time gives an invalid QDateTime, and the item is still accepted.
    item.recordedAt =
        QDateTime::fromString(optionalText(header, "recordedAt").value_or(QString()), Qt::ISODateWithMs);
    item.targetBundleID = optionalText(header, "targetBundleID");
    item.targetName = optionalText(header, "targetName");
    item.texts = textsFrom(header);
    // Set with and without samples, so that a caller of loadAll() knows the length without having
    // the audio in memory.
    item.sampleCount = static_cast<std::int64_t>(sampleBytes / static_cast<qsizetype>(sizeof(float)));
    if (withSamples) {
        item.samples.resize(static_cast<std::size_t>(item.sampleCount));
        // Copied byte by byte because the samples begin right after a header of arbitrary length
        // and need not be aligned for float.
        std::memcpy(item.samples.data(), headerStart + headerSize, static_cast<std::size_t>(sampleBytes));
    }
    return item;
}

// Writes the item under its run ID and tells which key sealed it. The folder comes before sealing,
// so a folder that cannot be made does not leave a new standby key behind.
std::expected<PendingAudioStore::Sealed, PendingAudioStore::KeepFailure>
PendingAudioStore::keep(const Item& item) {
    // Private whatever the umask: the folder 0700, the file 0600.
    if (!PrivateFiles::makeFolder(folder_)) {
        // Saved before the log call, which may change errno.
        const int error = errno;
        logKeep(AppLog::Level::error,
                QStringLiteral("audio kept for the run failed: cannot create %1").arg(folder_));
        return std::unexpected(error == ENOSPC || error == EDQUOT ? KeepFailure::noSpace
                                                                  : KeepFailure::other);
    }
    const auto sealed = seal(item);
    if (!sealed) {
        logKeep(AppLog::Level::error,
                QStringLiteral("audio kept for the run failed: it could not be sealed (%1)")
                    .arg(reasonLogText(sealed.error())));
        return std::unexpected(sealed.error());
    }
    const auto written = AtomicFile::write(pathFor(item.runID), sealed->first,
                                           QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written) {
        logKeep(AppLog::Level::error,
                QStringLiteral("audio kept for the run failed: %1").arg(written.error()));
        return std::unexpected(isNoSpace(written.error()) ? KeepFailure::noSpace : KeepFailure::other);
    }
    return sealed->second;
}

// The file is sealed as a whole, so adding texts means loading the item with its samples and
// keeping it again. The key is chosen anew on the way: a file sealed with the standby key can come
// back under the history key, which the returned value shows.
std::expected<PendingAudioStore::Sealed, PendingAudioStore::KeepFailure>
PendingAudioStore::keepTexts(const QUuid& runID, const Item::Texts& texts) {
    auto item = load(runID);
    if (!item) {
        logKeep(AppLog::Level::error,
                QStringLiteral("texts of the re-transcription not kept with %1: its file cannot be read")
                    .arg(runID.toString(QUuid::WithoutBraces)));
        return std::unexpected(KeepFailure::other);
    }
    item->texts = texts;
    return keep(*item);
}

// Deletes the run's file and then, if no other file depends on it, the standby key. A null ID or a
// file that could not be removed ends it early, with the key left alone.
void PendingAudioStore::release(const QUuid& runID) {
    if (runID.isNull() || !QFile::remove(pathFor(runID))) {
        return;
    }
    // Checked after the removal, or the file just released would itself count as needing the key.
    // Files in unreadable/ count too.
    if (QFileInfo::exists(standbyKeyPath_) && !anyFileNeedsStandby()) {
        forgetStandbyKey();
        logKeep(AppLog::Level::info, QStringLiteral("the last kept recording sealed with the standby key is "
                                                    "gone: standby key removed"));
    }
}

// Says only that something is there under the run's name, not that it can be opened; load()
// answers that.
bool PendingAudioStore::holds(const QUuid& runID) const {
    return !runID.isNull() && QFileInfo::exists(pathFor(runID));
}

std::expected<QByteArray, PendingAudioStore::ReadFailure>
PendingAudioStore::readBounded(const QString& path) const {
    // Never through a link, never blocking on a FIFO, never more than the limit.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::unexpected(ReadFailure::missing);
        }
        // With O_NOFOLLOW, ELOOP is what a link at the path gives, so it is reported as the wrong
        // kind of file and not as a read error.
        return std::unexpected(errno == ELOOP ? ReadFailure::notARegularFile : ReadFailure::unreadable);
    }
    struct stat info {};
    // Asked of the open descriptor and not of the path, so what is checked is what is read, even
    // if the name is given to another file meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadFailure::notARegularFile);
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly maxFileBytes still passes.
    if (info.st_size > maxFileBytes) {
        ::close(fd);
        return std::unexpected(ReadFailure::tooLarge);
    }
    QByteArray bytes(static_cast<qsizetype>(info.st_size), '\0');
    qsizetype got = 0;
    // A read may return less than asked, hence the loop. It stops at the size fstat() gave, so
    // bytes added later are not read.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::unexpected(ReadFailure::unreadable);
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    // If the file became shorter meanwhile, the zero bytes left in the buffer are cut off.
    bytes.truncate(got);
    return bytes;
}

// Moves an entry that cannot be used into unreadable/ under its own name. false means that it is
// still in its old place; loadAll() counts only the entries that did move.
bool PendingAudioStore::moveAside(const QString& path, const QString& why) {
    const QString name = QFileInfo(path).fileName();
    const QString folder = unreadableFolder();
    // Made when nothing is there; a link (or anything else) in its place is
    // never followed, so nothing outside this folder is moved into or changed.
    if (!QFileInfo(folder).isSymLink() && !QFileInfo::exists(folder)) {
        PrivateFiles::makeFolder(folder);
    }
    // Tested after the attempt to make the folder, so this one check covers a failed creation as
    // well as a link or file in its place.
    if (!isRealFolder(folder)) {
        logKeep(AppLog::Level::error,
                QStringLiteral("kept audio %1 (%2) could not be moved aside: unreadable/ is not a folder")
                    .arg(name, why));
        return false;
    }
    // The link, FIFO or folder itself moves; nothing it points to is touched.
    const QString target = folder + QLatin1Char('/') + name;
    // For a file, rename() needs rights on the two folders and not on the file, so a recording
    // that cannot be opened can still be moved.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        logKeep(AppLog::Level::error, QStringLiteral("kept audio %1 (%2) could not be moved aside: %3")
                                          .arg(name, why, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    logKeep(AppLog::Level::warning, QStringLiteral("kept audio %1 moved to unreadable/: %2").arg(name, why));
    return true;
}

// Reads one recording with its samples. Unlike loadAll(), it moves nothing aside and does not say
// why it failed.
std::optional<PendingAudioStore::Item> PendingAudioStore::load(const QUuid& runID) const {
    if (runID.isNull()) {
        return std::nullopt;
    }
    const auto bytes = readBounded(pathFor(runID));
    if (!bytes) {
        return std::nullopt;
    }
    auto item = decode(*bytes);
    // The ID inside must match the one asked for, so a file copied or renamed to another run's
    // name is not taken for that run.
    if (!item || item->runID != runID) {
        return std::nullopt;
    }
    return item;
}

// Goes through all kept files and sorts them into usable items, files waiting for a key and files
// moved aside. The items come without samples; load() fetches those for one run.
PendingAudioStore::Loaded PendingAudioStore::loadAll() {
    Loaded loaded;
    const QDir dir(folder_);
    // What a write cut short by a crash or a kill left beside the files
    // (".<name>.wf-tmp-XXXXXX"). Every write runs on this store's queue, as
    // this does, so none is under way now.
    AtomicFile::removeStaleTemporaries(standbyKeyPath_);
    AtomicFile::removeStaleTemporariesIn(folder_, QStringLiteral("*") + QLatin1String(kSuffix));
    // Every kind of entry: what is not a regular file is moved aside, not skipped for ever.
    const auto names =
        dir.entryList({QStringLiteral("*") + QLatin1String(kSuffix)},
                      QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    const bool historyKey = !HistoryCryptoProvider::isEphemeral();
    std::optional<bool> keyUnreadable; // asked once, when a file needs the answer
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const auto bytes = readBounded(path);
        if (!bytes) {
            switch (bytes.error()) {
            // Gone between the listing and the open: there is nothing to move or to count.
            case ReadFailure::missing:
                break;
            case ReadFailure::notARegularFile:
                loaded.movedAside += moveAside(path, QStringLiteral("not a regular file")) ? 1 : 0;
                break;
            case ReadFailure::tooLarge:
                loaded.movedAside +=
                    moveAside(path, QStringLiteral("larger than %1 bytes").arg(maxFileBytes)) ? 1 : 0;
                break;
            case ReadFailure::unreadable:
                loaded.movedAside += moveAside(path, QStringLiteral("cannot be opened")) ? 1 : 0;
                break;
            }
            continue;
        }
        // The header alone is enough here, and so the audio of all recordings is not in memory at
        // once.
        auto item = decode(*bytes, false);
        // The name must match what the sealed header says.
        if (item && item->runID.toString(QUuid::WithoutBraces) + QLatin1String(kSuffix) == name) {
            loaded.items.push_back(std::move(*item));
            continue;
        }
        // `!item` matters in both waiting cases: a file that opened but has the wrong name does
        // not lack a key, so it passes them by and is moved aside.
        if (!item && bytes->startsWith(QByteArray(kMagic, kMagicSize)) && !historyKey) {
            ++loaded.waitingForKey; // opens once the history key is in place
            continue;
        }
        if (!item && bytes->startsWith(QByteArray(kStandbyMagic, kMagicSize))) {
            // Found out only for the first such file and then reused, so the key file is not read
            // again for each recording.
            if (!keyUnreadable) {
                keyUnreadable = standbyKeyUnreadable();
            }
            if (*keyUnreadable) {
                // Opens once the key file can be read again: never moved aside
                // while it is there.
                ++loaded.waitingForStandbyKey;
                continue;
            }
        }
        // One that cannot be moved stays where it is, unread, and is tried again at the next start.
        loaded.movedAside += moveAside(path, QStringLiteral("does not open with the keys at hand")) ? 1 : 0;
    }
    // Oldest first. The names were listed in order, and the stable sort keeps that order for equal
    // times.
    std::stable_sort(loaded.items.begin(), loaded.items.end(),
                     [](const Item& a, const Item& b) { return a.recordedAt < b.recordedAt; });
    if (loaded.waitingForStandbyKey > 0) {
        noteUnreadableKey();
    }
    // Read after the loop, so that what was just moved aside is in the list.
    loaded.unreadable = unreadableNames();
    return loaded;
}

// Seals the standby files again with the history key, once that is in place, and returns how many
// were done. Each file is replaced first and the standby key removed last, so a stop halfway
// leaves the remaining files with their key.
int PendingAudioStore::resealStandby() {
    // With a per-run history key, encode() would only use the standby key again. Without a key
    // file there is nothing to open the old files with.
    if (HistoryCryptoProvider::isEphemeral() || !QFileInfo::exists(standbyKeyPath_)) {
        return 0;
    }
    int resealed = 0;
    // True as soon as some file may still need the standby key; it then keeps the key from being
    // removed at the end.
    bool left = false;
    const QDir dir(folder_);
    const QStringList names = dir.entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files);
    if (names.isEmpty()) {
        // An empty list is also what a folder that cannot be opened now
        // gives (too many open files, an I/O error): its files may still need the key.
        DIR* listing = ::opendir(QFile::encodeName(folder_).constData());
        // A folder that does not exist holds no files, so ENOENT is the one error that does not
        // keep the key.
        left = listing == nullptr && errno != ENOENT;
        if (listing != nullptr) {
            ::closedir(listing);
        }
    }
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const auto bytes = readBounded(path);
        if (!bytes) {
            // Maybe sealed with the standby key: it stays while this file is there.
            left = left || bytes.error() != ReadFailure::missing;
            continue;
        }
        // Already under the history key, or no recording this store knows: left as it is.
        if (!bytes->startsWith(QByteArray(kStandbyMagic, kMagicSize))) {
            continue;
        }
        // Decoded with samples, because encode() writes the whole file anew.
        auto item = decode(*bytes);
        const auto sealed = item ? encode(*item) : std::nullopt;
        // Whatever fails here, the file still counts as sealed with the standby key, so the key
        // stays and a later call can try again.
        if (!sealed || !AtomicFile::write(path, *sealed, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            left = true;
            continue;
        }
        ++resealed;
    }
    // What was moved aside keeps it too: the key put right again opens it there.
    left = left || anyFileNeedsStandby();
    if (!left) {
        forgetStandbyKey();
    }
    logKeep(AppLog::Level::notice, QStringLiteral("history key in place: %1 kept recording(s) sealed again "
                                                  "with it, standby key %2")
                                       .arg(resealed)
                                       .arg(left ? QStringLiteral("kept") : QStringLiteral("removed")));
    return resealed;
}

// All kinds of entries are listed, hidden ones too, because moveAside() also moves links, FIFOs
// and folders. Empty when unreadable/ is missing or is not a real folder.
QStringList PendingAudioStore::unreadableNames() const {
    if (!isRealFolder(unreadableFolder())) {
        return {};
    }
    return QDir(unreadableFolder())
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Removes only the entries named, so one moved aside after the caller got its list stays.
void PendingAudioStore::removeUnreadable(const QStringList& names) {
    const QString folder = unreadableFolder();
    // Links are removed, never followed: one in the folder's place goes
    // itself, and what it points to stays.
    if (QFileInfo(folder).isSymLink()) {
        QFile::remove(folder);
        return;
    }
    if (!isRealFolder(folder)) {
        return;
    }
    int removed = 0;
    for (const QString& name : names) {
        // A name must be a single entry of this folder. With a slash or "..", the path would lead
        // out of it: "../x.audio" would delete a recording that is still kept.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
            name == QLatin1String("..")) {
            continue;
        }
        const QString path = folder + QLatin1Char('/') + name;
        // Only a real folder is emptied and removed; a link to a folder goes through unlink(),
        // which takes the link and leaves its target.
        const bool gone = isRealFolder(path) ? QDir(path).removeRecursively()
                                             : ::unlink(QFile::encodeName(path).constData()) == 0;
        removed += gone ? 1 : 0;
    }
    // Empty now: the folder goes too (a file moved in meanwhile keeps it).
    ::rmdir(QFile::encodeName(folder).constData());
    // Reports what was really removed; refused names and failed removals are not in the number.
    logKeep(AppLog::Level::notice, QStringLiteral("%1 unreadable kept recording(s) removed").arg(removed));
}

} // namespace wf
