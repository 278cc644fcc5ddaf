#include "Dictation/PendingAudioStore.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Paths.h"
#include "Foundation/PrivateFiles.h"
#include "History/HistoryCryptoProvider.h"
#include "Logging/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace wf {

namespace {

using Json = nlohmann::json;

// A file starts with this, then the sealed payload: a 4-byte little-endian
// header length, the header as JSON, the samples as 32-bit floats.
constexpr char kMagic[] = "WFKEPTAUDIO1";
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
constexpr const char* kSuffix = ".audio";

void logKeep(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::transcribe, level, message);
}

std::optional<QString> optionalText(const Json& header, const char* key) {
    const auto found = header.find(key);
    if (found == header.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

PendingAudioStore::PendingAudioStore(QString folder)
    : folder_(std::move(folder)) {}

QString PendingAudioStore::defaultFolder() {
    return Paths::appSupport() + QStringLiteral("/pending-audio");
}

QString PendingAudioStore::pathFor(const QUuid& runID) const {
    return folder_ + QLatin1Char('/') + runID.toString(QUuid::WithoutBraces) + QLatin1String(kSuffix);
}

std::optional<QByteArray> PendingAudioStore::encode(const Item& item) {
    const auto crypto = HistoryCryptoProvider::current();
    if (!crypto) {
        return std::nullopt;
    }
    Json header = {{"runID", item.runID.toString(QUuid::WithoutBraces).toStdString()},
                   {"heldMs", item.heldMs},
                   {"recordedAt", item.recordedAt.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                   {"sampleCount", item.samples.size()}};
    if (item.targetBundleID) {
        header["targetBundleID"] = item.targetBundleID->toStdString();
    }
    if (item.targetName) {
        header["targetName"] = item.targetName->toStdString();
    }
    const std::string headerText = header.dump();
    const auto headerSize = static_cast<std::uint32_t>(headerText.size());
    const std::size_t sampleBytes = item.samples.size() * sizeof(float);
    const std::size_t plainBytes = 4 + headerText.size() + sampleBytes;
    QByteArray plain;
    plain.reserve(static_cast<qsizetype>(plainBytes));
    for (int shift = 0; shift < 32; shift += 8) {
        plain.append(static_cast<char>((headerSize >> shift) & 0xff));
    }
    plain.append(headerText.data(), static_cast<qsizetype>(headerText.size()));
    plain.append(reinterpret_cast<const char*>(item.samples.data()), static_cast<qsizetype>(sampleBytes));
    const auto sealed = crypto->encryptData(plain);
    if (!sealed) {
        return std::nullopt;
    }
    return QByteArray(kMagic, kMagicSize) + *sealed;
}

std::optional<PendingAudioStore::Item> PendingAudioStore::decode(const QByteArray& bytes) {
    const auto crypto = HistoryCryptoProvider::current();
    if (!crypto || !bytes.startsWith(QByteArray(kMagic, kMagicSize))) {
        return std::nullopt;
    }
    const auto plain = crypto->decryptData(bytes.mid(kMagicSize));
    if (!plain || plain->size() < 4) {
        return std::nullopt;
    }
    std::uint32_t headerSize = 0;
    for (int i = 0; i < 4; ++i) {
        headerSize |= static_cast<std::uint32_t>(static_cast<unsigned char>(plain->at(i))) << (8 * i);
    }
    if (headerSize > static_cast<std::uint32_t>(plain->size() - 4)) {
        return std::nullopt;
    }
    const char* headerStart = plain->constData() + 4;
    const Json header = Json::parse(headerStart, headerStart + headerSize, nullptr, false);
    if (!header.is_object()) {
        return std::nullopt;
    }
    const qsizetype sampleBytes = plain->size() - 4 - static_cast<qsizetype>(headerSize);
    const auto count = header.find("sampleCount");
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
    if (held != header.end() && held->is_number_integer()) {
        item.heldMs = held->get<std::int64_t>();
    }
    item.recordedAt =
        QDateTime::fromString(optionalText(header, "recordedAt").value_or(QString()), Qt::ISODateWithMs);
    item.targetBundleID = optionalText(header, "targetBundleID");
    item.targetName = optionalText(header, "targetName");
    item.samples.resize(static_cast<std::size_t>(sampleBytes) / sizeof(float));
    std::memcpy(item.samples.data(), headerStart + headerSize, static_cast<std::size_t>(sampleBytes));
    return item;
}

bool PendingAudioStore::keep(const Item& item) {
    // Private whatever the umask: the folder 0700, the file 0600.
    if (!PrivateFiles::makeFolder(folder_)) {
        logKeep(AppLog::Level::error,
                QStringLiteral("audio kept for the run failed: cannot create %1").arg(folder_));
        return false;
    }
    const auto bytes = encode(item);
    if (!bytes) {
        logKeep(AppLog::Level::error,
                QStringLiteral("audio kept for the run failed: it could not be sealed"));
        return false;
    }
    const auto written =
        AtomicFile::write(pathFor(item.runID), *bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written) {
        logKeep(AppLog::Level::error,
                QStringLiteral("audio kept for the run failed: %1").arg(written.error()));
        return false;
    }
    return true;
}

void PendingAudioStore::release(const QUuid& runID) {
    if (!runID.isNull()) {
        QFile::remove(pathFor(runID));
    }
}

bool PendingAudioStore::holds(const QUuid& runID) const {
    return !runID.isNull() && QFileInfo::exists(pathFor(runID));
}

PendingAudioStore::Loaded PendingAudioStore::loadAll() const {
    Loaded loaded;
    const QDir dir(folder_);
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files, QDir::Name)) {
        QFile file(info.absoluteFilePath());
        if (info.size() > maxFileBytes || !file.open(QIODevice::ReadOnly)) {
            ++loaded.unreadable;
            continue;
        }
        auto item = decode(file.readAll());
        // The name must match what the sealed header says.
        if (!item || item->runID.toString(QUuid::WithoutBraces) + QLatin1String(kSuffix) != info.fileName()) {
            ++loaded.unreadable;
            continue;
        }
        loaded.items.push_back(std::move(*item));
    }
    std::stable_sort(loaded.items.begin(), loaded.items.end(),
                     [](const Item& a, const Item& b) { return a.recordedAt < b.recordedAt; });
    return loaded;
}

} // namespace wf
