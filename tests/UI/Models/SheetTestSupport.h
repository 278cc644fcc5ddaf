#pragma once

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

namespace wf::test {

// Keeps a picture of a sheet for a look by eye, below WF_SCREENSHOTS.
inline void saveGrab(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("WF_SCREENSHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")))
        << name.toStdString();
}

// The texts of the labels `root` shows.
inline QStringList shownTexts(const QWidget& root) {
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

inline QStringList buttonTitles(const QList<QPushButton*>& buttons) {
    QStringList titles;
    for (const QPushButton* button : buttons) {
        titles << button->text();
    }
    return titles;
}

} // namespace wf::test
