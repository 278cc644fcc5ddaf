#include "Desktop/InputAccess.h"

#include <gtest/gtest.h>
#include <vector>

namespace wf {
namespace {

TEST(KeyboardAccessTest, XwaylandAloneIsNotFullAccessOnAWaylandSession) {
    struct Case {
        const char* name;
        KeyboardAccessProbe probe;
        KeyboardAccess access;
    };
    const std::vector<Case> cases{
        {"keyboard device on X11", {true, true, false, false}, KeyboardAccess::full},
        {"keyboard device on Wayland", {true, true, true, false}, KeyboardAccess::full},
        {"keyboard device beats the portal", {true, false, true, true}, KeyboardAccess::full},
        {"XInput 2 on an X11 session", {false, true, false, false}, KeyboardAccess::full},
        {"nothing on X11", {false, false, false, false}, KeyboardAccess::none},
        {"portal on Wayland", {false, true, true, true}, KeyboardAccess::globalShortcuts},
        {"Xwayland only", {false, true, true, false}, KeyboardAccess::x11WindowsOnly},
        {"Wayland without Xwayland", {false, false, true, false}, KeyboardAccess::none},
        {"a portal flag on X11 changes nothing", {false, false, false, true}, KeyboardAccess::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyboardAccessFrom(c.probe), c.access);
    }
}

TEST(KeyboardAccessTest, WhatTheSettledKeySourceHears) {
    struct Case {
        KeySourceKind source;
        bool wayland;
        KeyboardAccess access;
    };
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
        EXPECT_EQ(keyboardAccessOf(c.source, c.wayland), c.access) << c.wayland;
    }
}

TEST(KeyboardAccessTest, NamesForTheLog) {
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::full), "full");
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::globalShortcuts), "global-shortcuts");
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::x11WindowsOnly), "x11-windows-only");
    EXPECT_STREQ(keyboardAccessName(KeyboardAccess::none), "none");
}

} // namespace
} // namespace wf
