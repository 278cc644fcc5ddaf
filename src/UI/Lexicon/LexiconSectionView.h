#pragma once

#include "UI/Lexicon/LexiconNavigation.h"
#include "UI/Lexicon/LexiconViewMakers.h"

#include <QUuid>
#include <QWidget>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace wf {

class LexiconLibrariesPageView;
class LexiconSectionModel;

// The lexicon section: a stack over the navigation path. The root is the
// libraries page; each element opens a library page titled by the library's
// name, or one of the maintenance pages. A pushed page has "Zurück"; Alt+Left
// goes back as well. `followPath` brings the stack in line with the path
// after any change, keeping the pages that are still on it. The pages bind
// to `model`, which must outlive the section.
class LexiconSectionView : public QWidget {
    Q_OBJECT

public:
    LexiconSectionView(LexiconSectionModel& model, LexiconViewMakers views, QWidget* parent = nullptr);
    ~LexiconSectionView() override;

    LexiconLibrariesPageView* rootPage() const { return root_; }
    // The path as the pages use it: every change brings the stack in line.
    const LexiconNavigation& navigation() const;
    // The page shown: the root or the top of the path.
    QWidget* currentPage() const;
    // The page of the top element (null on the root), without its bar.
    QWidget* topContent() const;
    QPushButton* backButton() const;
    QString currentTitle() const;

public Q_SLOTS:
    void followPath();

private:
    struct Pushed {
        QUuid element;
        QWidget* frame;   // bar and page
        QWidget* content; // the page
        QLabel* title;
    };
    Pushed makePage(const QUuid& element);
    void refreshTitles();

    LexiconSectionModel& model_;
    LexiconViewMakers views_;
    QStackedWidget* stack_;
    LexiconLibrariesPageView* root_;
    std::vector<Pushed> pushed_;
};

} // namespace wf
