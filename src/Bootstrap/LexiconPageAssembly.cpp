/*
 * Registers the factory that builds the lexicon section's page. Each run wires a section model,
 * its navigation, the backend sources and one spell checker, then gives the section view two
 * makers that build the tool banners and tool pages when called. Navigation is a circle: a new
 * path is written to the main view model, whose change signal drives the section's followPath. The
 * closures hold their own copies of the inputs, so the shared worker, decisions and scheduler live
 * at least as long as they do.
 */
#include "Bootstrap/LexiconPageAssembly.h"

#include "Bootstrap/PageSettingHandles.h"
#include "History/HistoryRecordsPort.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "UI/Lexicon/LexiconAliasCheckPageView.h"
#include "UI/Lexicon/LexiconConflictsModel.h"
#include "UI/Lexicon/LexiconConflictsPageView.h"
#include "UI/Lexicon/LexiconSectionModel.h"
#include "UI/Lexicon/LexiconSectionView.h"
#include "UI/Lexicon/LexiconSuggestionsPageView.h"
#include "UI/Lexicon/LexiconToolBannersView.h"
#include "UI/Lexicon/LexiconToolCounter.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"

#include <QLabel>
#include <QPointer>

namespace wf::LexiconPageAssembly {

void registerPage(MainView& view, Inputs inputs) {
    view.setPageFactory(
        AppSection::lexicon, [in = std::move(inputs)](MainViewModel& model, QWidget* parent) -> QWidget* {
            // An empty label stands in when there is no store, so the factory still returns a
            // widget and the code below can dereference in.lexicon without a test.
            if (in.lexicon == nullptr) {
                return new QLabel(parent);
            }
            QPointer<MainViewModel> owner(&model);
            // Both closures watch the model through the QPointer: once it is destroyed, reading
            // gives an empty path and writing is dropped.
            const LexiconNavigation navigation{
                [owner] { return owner ? owner->lexiconNavigationPath() : std::vector<QUuid>{}; },
                [owner](std::vector<QUuid> path) {
                    if (owner) {
                        owner->setLexiconNavigationPath(std::move(path));
                    }
                },
            };
            LexiconBackendSources backend{.health = in.smoothingHealth};
            if (in.settings != nullptr) {
                backend.promptStyles = lexiconPromptStyleHandles(*in.settings);
            }
            // One dictionary for the whole section (hunspell loads on first use).
            auto checker = std::make_shared<HunspellSpellChecker>();
            const LexiconLibrariesPort lexicon = lexiconLibrariesPort(*in.lexicon);
            // The model gets the scheduler as a bare pointer; the shared_ptr copies in the factory
            // and in the makers below hold a share in it.
            auto sectionModel = std::make_unique<LexiconSectionModel>(lexicon, navigation, backend, checker,
                                                                      in.scheduler.get());
            LexiconViewMakers views;
            views.toolBanners = [in, lexicon, navigation](QWidget* parent) -> QWidget* {
                auto* counter = new LexiconToolCounter(
                    {lexicon, historyEntriesWhileAlive(in.history), in.aliasWorker, in.aliasDecisions});
                return new LexiconToolBannersView(counter, navigation, parent);
            };
            // The checker is captured as a shared_ptr, so the alias check and suggestions pages
            // use the same instance as the section model. Each call builds a new page with a new
            // model.
            views.toolPage = [in, lexicon, checker, navigation](LexiconToolPage page,
                                                                QWidget* parent) -> QWidget* {
                switch (page) {
                case LexiconToolPage::conflicts:
                    return new LexiconConflictsPageView(std::make_unique<LexiconConflictsModel>(lexicon),
                                                        parent);
                case LexiconToolPage::aliasCheck:
                    return new LexiconAliasCheckPageView(
                        std::make_unique<LexiconAliasCheckModel>(lexicon, checker), parent);
                case LexiconToolPage::suggestions: {
                    auto* suggestions =
                        new LexiconSuggestionsPageView({lexicon, historyEntriesWhileAlive(in.history),
                                                        checker, in.aliasDecisions, in.scheduler.get()},
                                                       parent);
                    suggestions->model()->openLibrary = [navigation](const QUuid& libId) {
                        navigation.push(libId);
                    };
                    return suggestions;
                }
                }
                // Reached only with a value outside the enumerators handled above; a new tool page
                // needs its own case.
                return nullptr;
            };
            // The unique_ptr still owns the model while the view is constructed, so an exception
            // there frees it. Ownership passes to the Qt parent only afterwards.
            auto* section = new LexiconSectionView(*sectionModel, std::move(views), parent);
            // The section owns its model; its pages go before it.
            sectionModel.release()->setParent(section);
            // With the section as receiver, Qt drops the connection when the section is destroyed.
            // Connecting does not replay the current path; only later changes arrive here.
            QObject::connect(&model, &MainViewModel::lexiconNavigationPathChanged, section,
                             &LexiconSectionView::followPath);
            return section;
        });
}

} // namespace wf::LexiconPageAssembly
