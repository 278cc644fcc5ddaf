#pragma once

#include "UI/Lexicon/LexiconNavigation.h"
#include "UI/Lexicon/LexiconRoute.h"

#include <QWidget>
#include <array>

class QLabel;
class QPushButton;

namespace wf {

class LexiconToolCounter;

// The root page's three maintenance banners (suggestions, duplicate terms,
// risky aliases), each shown while its count is above 0; its button pushes
// the page's fixed identifier. Takes over the counter and starts its first
// run at once.
class LexiconToolBannersView : public QWidget {
    Q_OBJECT

public:
    LexiconToolBannersView(LexiconToolCounter* counter, LexiconNavigation navigation,
                           QWidget* parent = nullptr);

    LexiconToolCounter* counter() const { return counter_; }
    QWidget* banner(LexiconToolPage page) const;
    QLabel* headline(LexiconToolPage page) const;
    QPushButton* button(LexiconToolPage page) const;

private:
    struct Banner {
        QWidget* frame = nullptr;
        QLabel* headline = nullptr;
        QPushButton* button = nullptr;
    };

    void refresh();
    Banner& slot(LexiconToolPage page);
    const Banner& slot(LexiconToolPage page) const;

    LexiconToolCounter* counter_;
    LexiconNavigation navigation_;
    std::array<Banner, 3> banners_;
};

} // namespace wf
