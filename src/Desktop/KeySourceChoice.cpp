/*
 * Decides from the passed values alone, without touching devices, displays or the portal, so equal
 * probes give equal answers.
 */
#include "Desktop/KeySourceChoice.h"

namespace wf {

KeySourceKind chooseKeySource(const KeySourceProbe& probe) {
    if (probe.keyboardDeviceReadable) {
        return KeySourceKind::evdev;
    }
    // The flag alone is not enough: on an X11 session with portalShortcuts true, the choice still
    // moves on to x11Display.
    if (probe.waylandSession && probe.portalShortcuts) {
        return KeySourceKind::portalShortcut;
    }
    if (probe.x11Display) {
        return KeySourceKind::xinput2;
    }
    return KeySourceKind::none;
}

bool holdsEverywhere(KeySourceKind kind, bool waylandSession) {
    switch (kind) {
    case KeySourceKind::evdev:
    case KeySourceKind::portalShortcut:
        return true;
    case KeySourceKind::xinput2:
        return !waylandSession;
    case KeySourceKind::none:
        return false;
    }
    // Reached only by a value outside the enumeration, which counts as not holding everywhere.
    return false;
}

QString keySourceKindName(KeySourceKind kind) {
    switch (kind) {
    case KeySourceKind::evdev:
        return QStringLiteral("evdev");
    case KeySourceKind::portalShortcut:
        return QStringLiteral("portal");
    case KeySourceKind::xinput2:
        return QStringLiteral("xinput2");
    case KeySourceKind::none:
        return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

} // namespace wf
