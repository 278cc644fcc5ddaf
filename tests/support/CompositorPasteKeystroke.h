#pragma once

#include "Desktop/PasteKeystroke.h"
#include "support/SpinUntil.h"

#include <QDBusConnection>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace wf::test {

// The paste shortcut for a native Wayland window, as the application sends
// it: the compositor's virtual keyboard where it offers one (sway), else the
// desktop's keyboard session (KDE opens it without asking), open. A fatal
// failure when neither is.
inline void openCompositorPasteKeystroke(std::shared_ptr<PasteKeystroke>& keystroke) {
    keystroke = makeVirtualKeyboardPasteKeystroke();
    if (keystroke) {
        return;
    }
    keystroke = makeRemoteDesktopPasteKeystroke(QDBusConnection::sessionBus(), {});
    keystroke->prepare();
    ASSERT_TRUE(spinUntil([&] { return keystroke->state() != PasteKeystrokeState::opening; },
                          std::chrono::seconds(120)));
    ASSERT_EQ(keystroke->state(), PasteKeystrokeState::ready)
        << "neither a virtual keyboard nor the desktop's keyboard session";
}

} // namespace wf::test
