#pragma once

namespace wf {

// Lists the application's open popups (the tray panel, menus, info
// popovers) among its windows for assistive technology, beside its other
// windows; Qt's own list leaves popups out, so a screen reader walking
// the application over AT-SPI never met them. Installing it again does
// nothing. GUI thread, once a QGuiApplication exists.
void exposePopupsToAccessibility();

} // namespace wf
