#pragma once

#include <QString>
#include <expected>

namespace wf {

// The application's login item: an XDG autostart entry "wortfunk.desktop" in
// the autostart folder ($XDG_CONFIG_HOME/autostart). Present and not hidden
// or disabled means on. Written atomically; switching off removes it.
// Failures come back as German descriptions for the user. Any thread, but
// one caller at a time.
class AutostartEntry {
public:
    static inline const QString fileName = QStringLiteral("wortfunk.desktop");

    // `executable`: what the entry starts (an absolute path).
    AutostartEntry(QString autostartFolder, QString executable);

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    static QString defaultFolder();

    QString filePath() const;
    bool isEnabled() const;
    std::expected<void, QString> apply(bool enabled) const;

    // The entry's text for `executable` (Exec quoted as desktop entries want it).
    static QByteArray entryText(const QString& executable);

private:
    QString folder_;
    QString executable_;
};

} // namespace wf
