#pragma once

#include <QString>
#include <optional>

namespace wf {

// The folders of every file the application keeps for the user; each file is
// named by the store that owns it (`HistoryStore::defaultFile()`, …).
// Stateless: each path is recomputed from the environment on every call, so
// tests can point XDG_DATA_HOME / XDG_STATE_HOME at a temporary folder. Any
// thread.
//
//   appSupport   $XDG_DATA_HOME/Wortfunk   (default ~/.local/share/Wortfunk)
//   stateDir     $XDG_STATE_HOME/Wortfunk  (default ~/.local/state/Wortfunk; crash logs)
struct Paths {
    static QString appSupport();
    static QString stateDir();
    static QString crashLogDir();

    static QString settingsDir();
    static QString modelsDir();
    static QString vadModelDir();
    static QString logsDir();
    static QString exportsDir();

    // The `llama-server` helper shipped with the application, found from the
    // program's own folder: libexec/wortfunk/llama-server of its installation
    // (<exe dir>/../libexec/wortfunk in the default layout, which the build
    // tree mirrors). Present only when that file is executable.
    static std::optional<QString> llamaServerExecutable();
    // The same lookup relative to an explicit executable folder.
    static std::optional<QString> llamaServerExecutable(const QString& executableDir);

    // The folder of the data shipped with the application (reference data,
    // help pages): share/wortfunk of its installation, found the same way
    // (<exe dir>/../share/wortfunk). Empty when there is none.
    static QString shippedDataDir();
    static QString shippedDataDir(const QString& executableDir);

    // Creates the application-support folder, "settings", "models", "logs"
    // and "exports" (each engine's model folder: ModelFolders), private to
    // the user (PrivateFiles::makeFolder). Errors are
    // ignored silently; a later write into a missing folder reports in its owner.
    static void ensureBaseDirectories();
};

} // namespace wf
