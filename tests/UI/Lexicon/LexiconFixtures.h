#pragma once

#include "Lexicon/LexiconLibrariesPort.h"
#include "Lexicon/LexiconStore.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <memory>

#include <unistd.h>

namespace wf::test {

inline LexiconEntry entry(const QString& term, bool enabled = true,
                          std::optional<QString> soundsLike = std::nullopt) {
    LexiconEntry e = LexiconEntry::make(term, std::move(soundsLike));
    e.isEnabled = enabled;
    return e;
}

inline LexiconLibrary library(const QString& name, std::vector<LexiconEntry> entries, bool enabled = true) {
    return LexiconLibrary{QUuid::createUuid(), name, LexiconLibraryKind::user(), enabled, std::move(entries)};
}

inline LexiconLibrary builtIn(const QString& name, std::vector<LexiconEntry> entries) {
    return LexiconLibrary{QUuid::createUuid(), name, LexiconLibraryKind::builtIn(QStringLiteral("demo")),
                          true, std::move(entries)};
}

// `count` distinct enabled terms "Term 1" … "Term <count>".
inline std::vector<LexiconEntry> terms(int count, const QString& prefix = QStringLiteral("Term ")) {
    std::vector<LexiconEntry> all;
    for (int i = 1; i <= count; ++i) {
        all.push_back(entry(prefix + QString::number(i)));
    }
    return all;
}

// A folder no export can write into: read-only for a normal user; for root,
// which ignores permission bits, a path below a plain file.
inline QString unwritableFolder(const TempDir& dir) {
    if (::geteuid() == 0) {
        return dir.write(QStringLiteral("plain-file"), "x") + QStringLiteral("/sub");
    }
    QDir(dir.path()).mkdir(QStringLiteral("locked"));
    QFile::setPermissions(dir.file(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return dir.file(QStringLiteral("locked"));
}

// A real store writing into a temporary folder, real settings and a real
// health monitor whose refreshes never run, so the test sets its health.
struct LexiconWorld {
    explicit LexiconWorld(std::vector<LexiconLibrary> libraries = {}) {
        store = std::make_unique<LexiconStore>(home.root().file(QStringLiteral("lexicon.json")),
                                               std::move(libraries));
        health = std::make_unique<SmoothingHealthMonitor>(
            *settings, SmoothingHealthMonitor::Config{
                           .resolve = {}, .qwenProbe = {}, .runTask = [](std::function<void()>) {}});
    }
    LexiconLibrariesPort lexicon() const { return lexiconLibrariesPort(*store); }
    void setHealth(SmoothingHealth value) { health->channel().setHealth(std::move(value)); }
    void setExpertStyle(SmoothingPromptStyle qwen) {
        Layer3Settings l3 = settings->layer3();
        l3.expertPromptStyleEnabled = true;
        l3.qwen3PromptStyleOverride = qwen;
        settings->setLayer3(l3);
    }

    ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    std::unique_ptr<LexiconStore> store;
    std::unique_ptr<SmoothingHealthMonitor> health;
};

} // namespace wf::test
