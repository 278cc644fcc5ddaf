#pragma once

#include "UI/Menu/TaskbarIconReflector.h"
#include "UI/Menu/TrayPanelModel.h"

#include <QIcon>
#include <QPalette>
#include <functional>
#include <memory>

namespace wf {

namespace TrayIcons {

// Loads a bundled icon by resource name; a null icon when it is missing.
using ResourceLoader = std::function<QIcon(const QString& name)>;
QIcon loadBundled(const QString& name);

// The tray icon for a state. The idle icon is drawn in the palette's text
// colour (it follows a light or dark panel); the others keep their colour.
// A missing resource gives the microphone symbol instead of an empty item.
QIcon trayIcon(TrayState state, const QPalette& palette, const ResourceLoader& loader = loadBundled);
// The microphone symbol shown while the model is not yet published.
QIcon fallbackIcon(const QPalette& palette);

// The application-icon reflector over the bundled icons: sets the icon of
// the application's windows (and so its task-bar entry).
std::unique_ptr<TaskbarIconReflector> makeTaskbarIconReflector(QObject* parent = nullptr);

} // namespace TrayIcons
} // namespace wf
