// Which key source and which paste route a session gets, from what it offers.
#include "Desktop/KeySourceChoice.h"
#include "Desktop/PasteKeystroke.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(KeySourceChoiceTest, DevicesFirstThenThePortalOnWaylandThenXInput2) {
    struct Case {
        KeySourceProbe probe; // devices, wayland, portal, x11
        KeySourceKind expected;
        bool holdsEverywhere;
    };
    const Case cases[] = {
        {{true, true, true, true}, KeySourceKind::evdev, true},
        {{true, false, false, false}, KeySourceKind::evdev, true},
        {{false, true, true, true}, KeySourceKind::portalShortcut, true},
        {{false, true, true, false}, KeySourceKind::portalShortcut, true},
        // GNOME 43: no portal shortcut; Xwayland sees keys only in X11 windows.
        {{false, true, false, true}, KeySourceKind::xinput2, false},
        {{false, true, false, false}, KeySourceKind::none, false},
        // A portal answer outside Wayland is not used.
        {{false, false, true, true}, KeySourceKind::xinput2, true},
        {{false, false, false, false}, KeySourceKind::none, false},
    };
    for (const Case& c : cases) {
        const auto kind = chooseKeySource(c.probe);
        EXPECT_EQ(kind, c.expected) << keySourceKindName(kind).toStdString();
        EXPECT_EQ(holdsEverywhere(kind, c.probe.waylandSession), c.holdsEverywhere)
            << keySourceKindName(kind).toStdString() << " wayland " << c.probe.waylandSession;
    }
}

TEST(PasteRouteChoiceTest, UinputThenXTestForX11WindowsThenTheCompositorsOwnRoute) {
    struct Case {
        PasteRouteProbe probe; // uinput, wayland, xtest, virtual keyboard, remote desktop
        bool x11Target;
        PasteRoute expected;
    };
    const Case cases[] = {
        {{true, true, true, true, true}, false, PasteRoute::uinput},
        {{false, false, true, false, false}, false, PasteRoute::xtest},
        {{false, false, false, false, false}, false, PasteRoute::none},
        {{false, true, true, true, true}, true, PasteRoute::xtest},
        // A native Wayland window: XTest never reaches it.
        {{false, true, true, true, true}, false, PasteRoute::virtualKeyboard},
        {{false, true, true, false, true}, false, PasteRoute::remoteDesktop},
        {{false, true, true, false, false}, false, PasteRoute::none},
        {{false, true, false, false, true}, true, PasteRoute::remoteDesktop},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choosePasteRoute(c.probe, c.x11Target), c.expected)
            << pasteRouteName(choosePasteRoute(c.probe, c.x11Target)).toStdString() << " x11 " << c.x11Target;
    }
}

} // namespace
} // namespace wf
