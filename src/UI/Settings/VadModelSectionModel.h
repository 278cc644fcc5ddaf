#pragma once

#include "Models/VadModelDownloadController.h"

#include <QString>

namespace wf {

class ModelInventoryStore;

// What the voice-activity model section says and shows. Pure apart from
// removeModel(); GUI thread for that one.
namespace VadModelSectionModel {

QString toggleTitle();
QString explanation();
QString missingModelNotice();
QString downloadingTitle();
QString verifyingText();
QString installedText();
QString notInstalledText();

// The notice under the toggle: the check is on, the model not verified and
// no download running.
bool showsNotice(bool vadEnabled, bool isVerified, bool isActive);

// The status row's form: a banner while a download runs, is checked or
// failed; otherwise the installed row by the inventory alone.
enum class StatusForm { downloading, verifying, failed, installed, notInstalled };
StatusForm statusForm(VadModelDownloadController::State::Kind state, bool isVerified);

// The "silero-vad" folder below the models folder.
QString modelFolder(const QString& modelsDir);

// Deletes the model folder (a failure, such as a folder already gone, is
// ignored) and resets the inventory's voice-activity entry.
void removeModel(const QString& modelFolder, ModelInventoryStore& inventory);

} // namespace VadModelSectionModel

} // namespace wf
