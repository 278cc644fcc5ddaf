#include "Bootstrap/LexiconPageAssembly.h"

#include "UI/Lexicon/LexiconSectionView.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"

#include <QLabel>
#include <QPointer>

namespace wf::LexiconPageAssembly {

void registerPage(MainView& view) {
    view.setPageFactory(AppSection::lexicon, [](MainViewModel& model, QWidget* parent) -> QWidget* {
        const MainViewServices& services = model.services();
        if (services.lexiconStore == nullptr) {
            return new QLabel(parent);
        }
        QPointer<MainViewModel> owner(&model);
        LexiconSectionServices lexicon;
        lexicon.store = services.lexiconStore;
        lexicon.health = services.smoothingHealthMonitor;
        lexicon.settings = services.appSettings;
        lexicon.navigation = {
            [owner] { return owner ? owner->lexiconNavigationPath() : std::vector<QUuid>{}; },
            [owner](std::vector<QUuid> path) {
                if (owner) {
                    owner->setLexiconNavigationPath(std::move(path));
                }
            },
        };
        auto* section = new LexiconSectionView(std::move(lexicon), parent);
        QObject::connect(&model, &MainViewModel::lexiconNavigationPathChanged, section,
                         &LexiconSectionView::followPath);
        return section;
    });
}

} // namespace wf::LexiconPageAssembly
