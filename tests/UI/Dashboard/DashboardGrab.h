#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace wf::test {

// Keeps a picture of `widget` for a look by eye, in the folder the test is
// given by WF_UI_ARTIFACTS (none: nothing is saved).
inline void saveGrab(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("WF_UI_ARTIFACTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace wf::test
