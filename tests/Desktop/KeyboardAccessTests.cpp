/*
 * Checks which level of keyboard access is reported for a key source, and the names of those
 * levels. The first test runs the whole chain, from a probe through chooseKeySource to
 * keyboardAccessOf; the second feeds the source kinds in directly, so a failure in the first alone
 * points at the choice of source.
 */
#include "Desktop/InputAccess.h"

#include <gtest/gtest.h>
#include <vector>

namespace wf {
namespace {

// The access follows from the one choice of the key source; the probe's
// fields: a readable keyboard device, a Wayland session, the portal holding
// the chord, an X display with XInput 2.
TEST(KeyboardAccessTest, XwaylandAloneIsNotFullAccessOnAWaylandSession) {
    struct Case {
        const char* name;
        KeySourceProbe probe;
        KeyboardAccess access;
    };
    // "Xwayland only" shows the chain: without a device or portal the choice falls to xinput2,
    // which on a Wayland session means x11WindowsOnly. The same source on an X11 session gives
    // full.
    const std::vector<Case> cases{
        {"keyboard device on X11", {true, false, false, true}, KeyboardAccess::full},
        {"keyboard device on Wayland", {true, true, false, true}, KeyboardAccess::full},
        {"keyboard device beats the portal", {true, true, true, false}, KeyboardAccess::full},
        {"XInput 2 on an X11 session", {false, false, false, true}, KeyboardAccess::full},
        {"nothing on X11", {false, false, false, false}, KeyboardAccess::none},
        {"portal on Wayland", {false, true, true, true}, KeyboardAccess::globalShortcuts},
        {"Xwayland only", {false, true, false, true}, KeyboardAccess::x11WindowsOnly},
        {"Wayland without Xwayland", {false, true, false, false}, KeyboardAccess::none},
        {"a portal flag on X11 changes nothing", {false, false, true, false}, KeyboardAccess::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyboardAccessOf(chooseKeySource(c.probe), c.probe.waylandSession), c.access);
    }
}

TEST(KeyboardAccessTest, WhatTheSettledKeySourceHears) {
    struct Case {
        KeySourceKind source;
        bool wayland;
        KeyboardAccess access;
    };
    // Only xinput2 changes its answer with the session here; none stays none on both.
    const std::vector<Case> cases{
        {KeySourceKind::evdev, true, KeyboardAccess::full},
        {KeySourceKind::portalShortcut, true, KeyboardAccess::globalShortcuts},
        {KeySourceKind::xinput2, true, KeyboardAccess::x11WindowsOnly},
        {KeySourceKind::xinput2, false, KeyboardAccess::full},
        {KeySourceKind::none, true, KeyboardAccess::none},
        {KeySourceKind::none, false, KeyboardAccess::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(keySourceKindName(c.source)));
        // The flag is printed because xinput2 and none each occur twice and the trace names only
        // the source.
        EXPECT_EQ(keyboardAccessOf(c.source, c.wayland), c.access) << c.wayland;
    }
}

TEST(KeyboardAccessTest, NamesForTheLog) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare pointers.
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::full), "full");
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::globalShortcuts), "global-shortcuts");
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::x11WindowsOnly), "x11-windows-only");
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::none), "none");
}

} // namespace
} // namespace wf
