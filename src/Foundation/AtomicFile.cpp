#include "Foundation/AtomicFile.h"

#include <QSaveFile>

namespace wf::AtomicFile {

std::expected<void, QString> write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::unexpected(file.errorString());
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return std::unexpected(reason);
    }
    if (!file.commit()) {
        return std::unexpected(file.errorString());
    }
    return {};
}

} // namespace wf::AtomicFile
