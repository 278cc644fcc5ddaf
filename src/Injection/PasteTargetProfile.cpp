/*
 * Chooses between the two restore waits from two kinds of evidence, the cheap one first. The
 * identifier is looked up in fixed tables in memory; only when that finds nothing does the code go
 * to the disk and look beside the process's executable for files that come with Chromium-based
 * programs. A missing identifier or an unreadable process link ends in the normal wait. The tables
 * are built on first use and shared by later calls.
 */
#include "Injection/PasteTargetProfile.h"

#include <QDir>
#include <QFileInfo>

namespace wf {

const std::set<QString>& PasteTargetProfile::knownSlowBundleIDs() {
    static const std::set<QString> ids{
        QStringLiteral("net.whatsapp.WhatsApp"),
        QStringLiteral("WhatsApp"),
        QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.microsoft.VSCode"),
        QStringLiteral("com.microsoft.VSCodeInsiders"),
        QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("notion.id"),
        QStringLiteral("md.obsidian"),
        QStringLiteral("com.spotify.client"),
        QStringLiteral("com.figma.Desktop"),
        QStringLiteral("org.signal.Signal"),
        QStringLiteral("com.github.GitHubClient"),
        QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("company.thebrowser.Browser"),
        QStringLiteral("com.apple.Safari.WebApp"),
    };
    return ids;
}

const std::set<QString>& PasteTargetProfile::knownSlowWindowClasses() {
    // Lower case; the same applications as their window classes on Linux.
    static const std::set<QString> classes{
        QStringLiteral("whatsapp"),
        QStringLiteral("whatsapp-for-linux"),
        QStringLiteral("slack"),
        QStringLiteral("discord"),
        QStringLiteral("microsoft teams - preview"),
        QStringLiteral("teams-for-linux"),
        QStringLiteral("code"),
        QStringLiteral("code - insiders"),
        QStringLiteral("cursor"),
        QStringLiteral("notion"),
        QStringLiteral("obsidian"),
        QStringLiteral("spotify"),
        QStringLiteral("figma-linux"),
        QStringLiteral("signal"),
        QStringLiteral("github desktop"),
        QStringLiteral("brave-browser"),
        QStringLiteral("google-chrome"),
        QStringLiteral("chromium"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("opera"),
    };
    return classes;
}

bool PasteTargetProfile::isKnownSlow(const QString& bundleID) {
    for (const auto& id : knownSlowBundleIDs()) {
        // The added dot keeps the match to whole components: com.google.Chrome.beta matches
        // com.google.Chrome, com.google.Chromecast does not. For the same reason
        // com.microsoft.teams2 needs its own entry beside com.microsoft.teams. Case matters here.
        if (bundleID == id || bundleID.startsWith(id + QLatin1Char('.'))) {
            return true;
        }
    }
    // A window class must match as a whole. The input is lowered first, so "Slack" finds "slack",
    // but a table entry with a capital letter would never be found.
    return knownSlowWindowClasses().contains(bundleID.toLower());
}

std::optional<QString> PasteTargetProfile::runningApplicationFolder(std::int64_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const QFileInfo exe(QStringLiteral("/proc/%1/exe").arg(pid));
    const QString target = exe.symLinkTarget();
    if (target.isEmpty()) {
        return std::nullopt;
    }
    // Only the folder is kept: /opt/app/program gives /opt/app. The " (deleted)" that Linux
    // appends to the link of a removed executable goes with the file name.
    return QFileInfo(target).absolutePath();
}

bool PasteTargetProfile::isElectronApplication(std::int64_t pid, const ApplicationFolderResolver& resolver) {
    // Calling an empty std::function would throw, so a missing resolver counts as an unknown
    // folder.
    const auto folder = resolver ? resolver(pid) : std::nullopt;
    if (!folder) {
        return false;
    }
    const QDir dir(*folder);
    for (const auto* marker :
         {"resources/app.asar", "libcef.so", "chrome_crashpad_handler", "chrome-sandbox"}) {
        if (QFileInfo::exists(dir.filePath(QString::fromLatin1(marker)))) {
            return true;
        }
    }
    return false;
}

int PasteTargetProfile::restoreWaitMs(const std::optional<QString>& bundleID, std::optional<std::int64_t> pid,
                                      const ApplicationFolderResolver& resolver) {
    // Without an identifier the process is not examined, even when a pid was given.
    if (!bundleID || bundleID->isEmpty()) {
        return normalRestoreWaitMs;
    }
    if (isKnownSlow(*bundleID)) {
        return slowRestoreWaitMs;
    }
    if (pid && isElectronApplication(*pid, resolver)) {
        return slowRestoreWaitMs;
    }
    return normalRestoreWaitMs;
}

} // namespace wf
