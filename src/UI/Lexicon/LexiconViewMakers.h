#pragma once

#include "UI/Lexicon/LexiconRoute.h"

#include <QString>
#include <functional>

class QWidget;

namespace wf {

// The views the lexicon section's pages take from their assembly beside the
// section model: the file choices and the maintenance pages with the banners
// that lead to them.
struct LexiconViewMakers {
    // The export's file choice: the chosen path, empty when cancelled.
    // Unset: a save dialog for JSON in the download folder.
    std::function<QString(QWidget* parent, const QString& suggestedName)> chooseExportFile;
    // The import's file choice: the chosen path, empty when cancelled.
    // Unset: an open dialog for JSON in the download folder.
    std::function<QString(QWidget* parent)> chooseImportFile;

    // The maintenance pages and the root page's banners that lead to them;
    // unset: an empty page and no banners.
    std::function<QWidget*(LexiconToolPage page, QWidget* parent)> toolPage;
    std::function<QWidget*(QWidget* parent)> toolBanners;
};

} // namespace wf
