#pragma once

#include <QString>
#include <QTemporaryDir>

namespace wf::test {

// A temporary folder that lives as long as the object, for tests that write files.
class TempDir {
public:
    TempDir();
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    // Writes `bytes` to `name` below the folder (creating sub-folders).
    QString write(const QString& name, const QByteArray& bytes) const;
    static QByteArray read(const QString& path);

private:
    QTemporaryDir dir_;
    QString path_;
};

// Points XDG_DATA_HOME and XDG_STATE_HOME at a fresh temporary folder for the
// lifetime of the object, so Paths resolve there.
class ScopedXdgHome {
public:
    ScopedXdgHome();
    ~ScopedXdgHome();
    const TempDir& root() const { return dir_; }

private:
    TempDir dir_;
    QByteArray oldData_;
    QByteArray oldState_;
};

} // namespace wf::test
