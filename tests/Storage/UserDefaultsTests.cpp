/*
 * Checks a key-value store kept in one JSON object on disk: values keep their JSON type, each
 * getter answers only for a fitting type, and content that is no object is saved under a backup
 * name. Most checks write through one store or plant the file by hand, then read through another
 * store or compare the raw bytes, so they cover what reached the disk and not just what is in
 * memory. The last test covers the default path and changes the process environment while it runs.
 */
#include "Storage/JSONFileUserDefaults.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(JSONFileUserDefaults, KeepsValueTypes) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("Wortfunk/defaults.json"));
    {
        // The inner block ends this store before the next one opens the same path, so the values
        // below can only come from the file.
        JSONFileUserDefaults defaults(path);
        defaults.setString(QStringLiteral("port"), QStringLiteral("9000"));
        defaults.setInteger(QStringLiteral("count"), 9000);
        defaults.setDouble(QStringLiteral("level"), 0.005);
        defaults.setBool(QStringLiteral("flag"), true);
        defaults.setString(QStringLiteral("text"), QStringLiteral("Grüße ✓"));
    }
    // A fresh store on the same file sees the values with their types.
    const JSONFileUserDefaults defaults(path);
    // Text is not parsed into a number: "9000" stays a string even though it looks like one.
    EXPECT_EQ(defaults.integerValue(QStringLiteral("port")), std::nullopt);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("port")), QStringLiteral("9000"));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("count")), 9000);
    // The one conversion allowed is from an integer to a double. The reverse fails for 0.005, and
    // a bool is neither read as a number nor made from one.
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("count")), 9000.0);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("level")), 0.005);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("level")), std::nullopt);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("text")), QStringLiteral("Grüße ✓"));
    EXPECT_TRUE(defaults.contains(QStringLiteral("port")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("missing")));
}

TEST(JSONFileUserDefaults, WritesSortedKeysAndRemoves) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("defaults.json"));
    JSONFileUserDefaults defaults(path);
    defaults.setInteger(QStringLiteral("b"), 2);
    defaults.setInteger(QStringLiteral("a"), 1);
    defaults.remove(QStringLiteral("b"));
    // JSON has no way to write NaN, so after this call the key is absent.
    defaults.setDouble(QStringLiteral("nan"), std::nan(""));
    EXPECT_FALSE(defaults.contains(QStringLiteral("nan")));
    const QByteArray text = test::TempDir::read(path);
    // simplified() folds line breaks and indentation into single spaces, so the layout of the file
    // may change without breaking the test.
    EXPECT_EQ(QString::fromUtf8(text).simplified(), QStringLiteral("{ \"a\": 1 }"));
}

TEST(JSONFileUserDefaults, IntegralNumbersReadAsIntegers) {
    test::TempDir dir;
    // The values sit on the borders of the integer getter: 7.0 has no fraction and reads as 7, 7.5
    // has one and gives nothing, and 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit
    // integer. A null counts as no entry.
    const QString path = dir.write(QStringLiteral("defaults.json"),
                                   R"({"a": 7.0, "b": 7.5, "c": 18446744073709551615, "d": null})");
    const JSONFileUserDefaults defaults(path);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("a")), 7);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("c")), std::nullopt);
    EXPECT_FALSE(defaults.contains(QStringLiteral("d")));
}

TEST(JSONFileUserDefaults, BrokenFileIsKeptAsideNotOverwritten) {
    // The first content is a syntax error; the other two are valid JSON but no object, and must be
    // treated just the same.
    for (const char* content : {"{ broken", "[1, 2]", "\"text\""}) {
        SCOPED_TRACE(content);
        test::TempDir dir;
        const QString path = dir.write(QStringLiteral("defaults.json"), content);
        JSONFileUserDefaults defaults(path);
        EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
        defaults.setBool(QStringLiteral("a"), true);
        // Once the first write is done, the old bytes must be found unchanged under the version 0
        // backup name, and the new value in a fresh file at the original path.
        EXPECT_EQ(test::TempDir::read(path + QStringLiteral(".bak-v0")), QByteArray(content));
        EXPECT_EQ(JSONFileUserDefaults(path).boolValue(QStringLiteral("a")), true);
    }
}

TEST(JSONFileUserDefaults, StandardPathHonoursXdgConfigHome) {
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/wf-config");
    EXPECT_EQ(JSONFileUserDefaults::standardPath(), QStringLiteral("/tmp/wf-config/Wortfunk/defaults.json"));
    qputenv("XDG_CONFIG_HOME", "relative");
    // A relative value falls back to .config below the home folder. HOME is cleaned because it may
    // end in a slash.
    EXPECT_EQ(JSONFileUserDefaults::standardPath(), QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME"))) +
                                                        QStringLiteral("/.config/Wortfunk/defaults.json"));
    qputenv("XDG_CONFIG_HOME", old);
}

} // namespace
} // namespace wf
