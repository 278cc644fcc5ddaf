/*
 * Builds one banner per maintenance page and keeps headline, button and visibility in step with a
 * counter. The constructor creates the widgets page by page and stores their pointers in a slot
 * per page; the slots must be filled before refresh() or an accessor reads them. Counts flow in
 * through countsChanged, which runs refresh(), and a click flows out as a route identifier pushed
 * onto the navigation.
 */
#include "UI/Lexicon/LexiconToolBannersView.h"

#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconToolCounter.h"
#include "UI/Lexicon/LexiconToolTexts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wf {

namespace {

// In the order the page shows them.
constexpr std::array order = {LexiconToolPage::suggestions, LexiconToolPage::conflicts,
                              LexiconToolPage::aliasCheck};

// Prefix of the object names set in the constructor: the suggestions page yields
// "suggestionHeadline", "suggestionButton" and "suggestionBanner".
QString objectStem(LexiconToolPage page) {
    switch (page) {
    case LexiconToolPage::suggestions:
        return QStringLiteral("suggestion");
    case LexiconToolPage::conflicts:
        return QStringLiteral("conflict");
    case LexiconToolPage::aliasCheck:
        return QStringLiteral("aliasRisk");
    }
    return {};
}

} // namespace

LexiconToolBannersView::LexiconToolBannersView(LexiconToolCounter* counter, LexiconNavigation navigation,
                                               QWidget* parent)
    : QWidget(parent)
    , counter_(counter)
    , navigation_(std::move(navigation)) {
    setObjectName(QStringLiteral("lexiconToolBanners"));
    // Ownership passes to this view, so the counter is destroyed with it. It must not be null.
    counter_->setParent(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    for (const LexiconToolPage page : order) {
        auto* content = new QWidget;
        auto* text = new QVBoxLayout(content);
        text->setContentsMargins(0, 0, 0, 0);
        text->setSpacing(2);
        // A reference into banners_, so the assignments below fill the page's slot in place.
        Banner& banner = slot(page);
        // The text stays empty until refresh() at the end of the constructor sets it.
        banner.headline = LexiconControls::plainLabel(QString(), content, 0.92, true);
        banner.headline->setObjectName(objectStem(page) + QStringLiteral("Headline"));
        text->addWidget(banner.headline);
        QLabel* explanation = LexiconControls::plainLabel(LexiconToolTexts::explanation(page), content, 0.8);
        explanation->setWordWrap(true);
        text->addWidget(explanation);

        banner.button = new QPushButton(LexiconToolTexts::buttonTitle(page));
        banner.button->setObjectName(objectStem(page) + QStringLiteral("Button"));
        // The page is captured by value because the loop variable is gone by the time of a click.
        connect(banner.button, &QPushButton::clicked, this,
                [this, page] { navigation_.push(LexiconRoute::identifier(page)); });
        const bool suggestions = page == LexiconToolPage::suggestions;
        banner.frame = new SettingsBannerShell(suggestions ? Palette::blue : ControlColors::orange,
                                               suggestions ? QStringLiteral("text.badge.checkmark")
                                                           : QStringLiteral("exclamationmark.triangle.fill"),
                                               content, banner.button, this);
        banner.frame->setObjectName(objectStem(page) + QStringLiteral("Banner"));
        column->addWidget(banner.frame);
    }
    // The order matters: recount() can change the conflict count before it returns, so the signal
    // must be connected first. The refresh() in between sets the starting state, since a count
    // that stays 0 emits nothing.
    connect(counter_, &LexiconToolCounter::countsChanged, this, &LexiconToolBannersView::refresh);
    refresh();
    counter_->recount();
}

QWidget* LexiconToolBannersView::banner(LexiconToolPage page) const {
    return slot(page).frame;
}

QLabel* LexiconToolBannersView::headline(LexiconToolPage page) const {
    return slot(page).headline;
}

QPushButton* LexiconToolBannersView::button(LexiconToolPage page) const {
    return slot(page).button;
}

// With the counts 0, 2 and 0 in page order, only the conflicts banner and the view itself are
// visible; with three zeros the whole view hides.
void LexiconToolBannersView::refresh() {
    bool any = false;
    for (const LexiconToolPage page : order) {
        const int count = counter_->count(page);
        Banner& banner = slot(page);
        banner.headline->setText(LexiconToolTexts::headline(page, count));
        // The button's own title carries no count, so assistive technology gets it from the
        // headline.
        banner.button->setAccessibleDescription(banner.headline->text());
        banner.frame->setVisible(count > 0);
        any = any || count > 0;
    }
    // Hiding the view explicitly keeps it hidden when its parent is shown, until a count rises
    // above 0.
    setVisible(any);
}

LexiconToolBannersView::Banner& LexiconToolBannersView::slot(LexiconToolPage page) {
    // The page's numeric value is the index and is not range-checked, so the page values must stay
    // within 0 to 2, the bounds of banners_.
    return banners_[static_cast<std::size_t>(page)];
}

const LexiconToolBannersView::Banner& LexiconToolBannersView::slot(LexiconToolPage page) const {
    return banners_[static_cast<std::size_t>(page)];
}

} // namespace wf
