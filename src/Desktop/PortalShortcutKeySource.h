#pragma once

#include "Desktop/KeyEventSource.h"
#include "Desktop/PortalClient.h"
#include "Desktop/ShortcutRepeatFilter.h"

#include <QDBusConnection>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The push-to-talk chord as the desktop's shortcut service is asked for it.
struct PortalShortcutChord {
    // Linux key codes the chord holds down: modifiers first, then the key.
    std::vector<std::uint16_t> codes;
    // "preferred_trigger" in the shortcut notation of the portal ("CTRL+ALT+d",
    // "ISO_Level3_Shift").
    QString trigger;
    // What the desktop shows beside the shortcut (German).
    QString description;
};
// The chord at the moment of a start; absent when there is none to bind.
using PortalShortcutChordProvider = std::function<std::optional<PortalShortcutChord>()>;

// The portal notation of a chord: the modifiers by their names (CTRL, ALT,
// SHIFT, LOGO), then the key by its keysym name. A chord of modifiers only is
// named by its last modifier's own keysym, since the desktop must react to
// that key alone (right Alt: "ISO_Level3_Shift", AltGr on German layouts).
// `keysymOf` names a key's keysym on the session's layout; where it has no
// answer, the US layout's name is used (right Alt alone: "ISO_Level3_Shift",
// as on German layouts). Empty when a key has no name.
using KeysymNamer = std::function<QString(std::uint16_t linuxCode)>;
QString portalShortcutTrigger(const std::vector<std::uint16_t>& modifiers, std::optional<std::uint16_t> key,
                              const KeysymNamer& keysymOf = {});

// The name ("session_handle_token") of the shortcut session for a chord's
// trigger: the same for every run with that chord. A desktop that files the
// shortcuts of an application without an id under the session's name (KDE)
// then finds the user's own choice of keys again on the next run instead of
// adding an entry per run, and a new chord gets an entry of its own.
QString portalShortcutSessionToken(const QString& trigger);
// The session name for a try under `name`: `name` itself unless a session
// of this process may still be open under it, else `name`_2, `name`_3 … A
// name is free again only once the portal confirmed the close of the session
// under it (or answered that request without opening one), also a session a
// late portal opened after its try had ended. So a try never asks under the
// name of a session that may still be open (KDE's front end passed no
// activation on for a session asked for under the name of one whose close
// it had not confirmed), and a restart or a retry after the confirmed close
// asks under the chord's own name: KWin keeps the shortcut's key with the
// session name it was first bound under (a session under another name was
// bound without it and heard nothing). Any thread.
QString acquireSessionToken(const QString& name);
void releaseSessionToken(const QString& token);

// How a start's binding settled.
enum class PortalShortcutSettlement {
    bound,      // the desktop bound the shortcut
    refused,    // it refused it (or offers no shortcut portal) before it ever worked
    unanswered, // it had not opened the session within the settle bound: a portal still starting, say
    // Not settled: the session is open at the settle bound, and the binding
    // waits for the desktop's user (a dialog of the desktop's).
    awaitingUser,
    // After `bound`: the first activation of the shortcut reached this
    // process, so the desktop really delivers it.
    delivered,
};
// On the portal thread: once per start one of bound, refused, unanswered;
// awaitingUser before it where the user is asked; delivered after bound.
using PortalShortcutSettled = std::function<void(PortalShortcutSettlement)>;

// How long a start waits for the desktop to open the shortcut session
// before it counts as not answering; the binding itself, which the desktop
// may ask its user about, is waited for without a limit.
inline constexpr std::chrono::milliseconds portalShortcutSettleBound{15000};

// Push-to-talk through the desktop's GlobalShortcuts portal: the chord is
// bound as one shortcut of a session opened at start; the shortcut's
// activation is the press of every key of the chord, its deactivation
// (repeats filtered) their release. The events arrive on the portal thread.
// `start` fails at once only when there is no chord to bind; otherwise it
// returns without touching the bus, and the binding settles later. A refusal
// then (the portal lacks the interface, or does not open the session within
// `settleBound`), or the session's end later (the portal closed it or left
// the bus), ends a held chord with its release, stops delivery and is
// reported through the lost handler; the source stays disabled until it is
// started again. A stop before the portal answered the session request
// keeps its connection until it answers, and closes the session it names
// then; the source's destruction ends what is still kept.
std::unique_ptr<KeyEventSource> makePortalShortcutKeySource(
    PortalShortcutChordProvider chord, QDBusConnection bus,
    std::chrono::milliseconds repeatWindow = ShortcutRepeatFilter::defaultRepeatWindow,
    PortalShortcutSettled onSettled = {}, std::chrono::milliseconds settleBound = portalShortcutSettleBound);
std::unique_ptr<KeyEventSource> makePortalShortcutKeySource(PortalShortcutChordProvider chord,
                                                            PortalShortcutSettled onSettled = {});

// Whether the session's desktop portal offers GlobalShortcuts; a portal that
// did not answer within `wait` counts as offering none.
bool hasGlobalShortcutsPortal(const QDBusConnection& bus,
                              std::chrono::milliseconds wait = PortalClient::quickWait);
bool hasGlobalShortcutsPortal();

} // namespace wf
