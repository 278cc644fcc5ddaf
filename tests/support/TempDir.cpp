/*
 * Gives tests a temporary folder with simple file access, and points the XDG data and state
 * variables into such a folder until the object goes.
 */
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace wf::test {

TempDir::TempDir()
    : path_(dir_.path()) {
    EXPECT_TRUE(dir_.isValid());
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    const QString target = file(name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
    return target;
}

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray TempDir::read(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    return in.readAll();
}

ScopedXdgHome::ScopedXdgHome()
    : oldData_(qgetenv("XDG_DATA_HOME"))
    , oldState_(qgetenv("XDG_STATE_HOME")) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.file(QStringLiteral("data"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.file(QStringLiteral("state"))));
}

ScopedXdgHome::~ScopedXdgHome() {
    // This body runs before dir_ is destroyed, so the variables no longer name the folder when it
    // is deleted.
    qputenv("XDG_DATA_HOME", oldData_);
    qputenv("XDG_STATE_HOME", oldState_);
}

} // namespace wf::test
