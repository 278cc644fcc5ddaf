#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>

namespace wf {

// sway's IPC: the i3 protocol on a Unix socket. Every question to sway, the
// layout tree and the commands alike, goes through this one client.

// The i3 protocol's message types this application sends.
enum class SwayMessage : std::uint32_t {
    runCommand = 0,
    getTree = 4,
};

// The path of sway's IPC socket: the one in SWAYSOCK, else, in a sway
// session, the newest sway socket in the runtime directory (sway names it in
// SWAYSOCK only for the programs it starts itself); empty elsewhere.
QByteArray swaySocketPath();

// One message and its reply in the i3 protocol's framing: "i3-ipc", the
// payload's length and the message type (both 32 bits, host order), then the
// payload.
QByteArray swayIpcMessage(SwayMessage type, const QByteArray& payload);

// Sends `type` with `payload` to sway's socket and waits for its reply's
// payload within `timeout`. A busy sway may refuse a connection for a moment
// (its socket's queue of waiting connections is short) or drop one: it is
// asked again on a new connection after a short pause, as long as the time
// lasts. None where there is no sway socket, or no whole reply of that type
// came in time. Any thread; blocks the caller.
std::optional<QByteArray> askSway(SwayMessage type, const QByteArray& payload,
                                  std::chrono::milliseconds timeout);

} // namespace wf
