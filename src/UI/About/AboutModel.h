#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace wf {

// What the about window shows: name, version line, copyright line and the
// credits of the bundled open-source components and models. Qt Core only.
struct AboutModel {
    struct Component {
        QString name;
        QString license; // SPDX identifier

        bool operator==(const Component&) const = default;
    };

    // The build's stamped facts; absent (or empty) entries take the defaults.
    struct BuildInfo {
        std::optional<QString> name;
        std::optional<QString> shortVersion;
        std::optional<QString> build;
        std::optional<QString> copyright;
    };

    QString appName;
    QString versionLine;
    QString copyright;

    static AboutModel make(const BuildInfo& info);
    // From the facts stamped into this build.
    static AboutModel current();

    // "Version 1.2 (57)"; "Version 1.2" when the build is empty or equals
    // the short version; "Version 0.0.0" without any.
    static QString makeVersionLine(const std::optional<QString>& shortVersion,
                                   const std::optional<QString>& build);

    static QString windowTitle();
    static QString creditsHeading();
    static QString creditsIntro();
    static const std::vector<Component>& credits();
    // The closing note on the system libraries this build links.
    static QString closingNote();
};

} // namespace wf
