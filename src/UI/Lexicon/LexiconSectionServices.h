#pragma once

#include "UI/Lexicon/LexiconBackendRules.h"
#include "UI/Lexicon/LexiconNavigation.h"
#include "UI/Lexicon/LexiconRoute.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace wf {

class LexiconStore;
class Scheduler;
class SmoothingHealthMonitor;
class SpellChecker;

// What the lexicon pages are built from. The store is required; without a
// health monitor no backend counts as active, without the prompt-style
// settings their defaults apply.
struct LexiconSectionServices {
    LexiconStore* store = nullptr;
    SmoothingHealthMonitor* health = nullptr;
    std::optional<LexiconPromptStyleSettings> promptStyles{};
    // The real-word check of the entry sheet; unset: the system's hunspell dictionaries.
    std::shared_ptr<const SpellChecker> spellChecker;
    LexiconNavigation navigation;

    // The export's file choice: the chosen path, empty when cancelled.
    // Unset: a save dialog for JSON in the download folder.
    std::function<QString(QWidget* parent, const QString& suggestedName)> chooseExportFile;
    // The import's file choice: the chosen path, empty when cancelled.
    // Unset: an open dialog for JSON in the download folder.
    std::function<QString(QWidget* parent)> chooseImportFile;
    // The import-result banner's timer; unset: the page's own.
    Scheduler* scheduler = nullptr;

    // The maintenance pages and the root page's banners that lead to them;
    // unset: an empty page and no banners.
    std::function<QWidget*(LexiconToolPage page, QWidget* parent)> toolPage;
    std::function<QWidget*(QWidget* parent)> toolBanners;
};

} // namespace wf
