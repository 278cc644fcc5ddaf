/*
 * Shows a navigation path as a stack of pages, with the path itself as the single source of truth.
 * The back button and the shortcut only pop the path; the model's signal then runs `followPath`,
 * which keeps the pages both sides share, drops the rest and builds the new ones. `pushed_`
 * mirrors the path above the root, and the title, back button and content are read from its last
 * element. A change of the libraries rewrites titles without touching the stack.
 */
#include "UI/Lexicon/LexiconSectionView.h"

#include "UI/Components/SharedControlWidgets.h"
#include "UI/Lexicon/LexiconControls.h"
#include "UI/Lexicon/LexiconLibrariesPageView.h"
#include "UI/Lexicon/LexiconPageView.h"
#include "UI/Lexicon/LexiconSectionModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace wf {

LexiconSectionView::LexiconSectionView(LexiconSectionModel& model, LexiconViewMakers views, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , views_(std::move(views)) {
    setObjectName(QStringLiteral("lexiconSection"));
    // Every push and pop ends here, also when the path's owner does not report back.
    connect(&model_, &LexiconSectionModel::pathChanged, this, &LexiconSectionView::followPath);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    root_ = new LexiconLibrariesPageView(model_, views_, stack_);
    stack_->addWidget(root_);

    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    // The shortcut fires only while the focus is in the section or one of its children, so
    // Alt+Left stays free for the rest of the window.
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, [this] { model_.navigation().pop(); });
    connect(&model_, &LexiconSectionModel::librariesChanged, this, &LexiconSectionView::refreshTitles);
    // A path that already has elements gets its pages here, since no signal reports what was
    // pushed before the connection. `root_` must exist by now: it is what an empty path shows.
    followPath();
}

LexiconSectionView::~LexiconSectionView() {
    // The pages go before a model the section may own.
    delete stack_;
}

const LexiconNavigation& LexiconSectionView::navigation() const {
    return model_.navigation();
}

QWidget* LexiconSectionView::currentPage() const {
    return stack_->currentWidget();
}

QWidget* LexiconSectionView::topContent() const {
    return pushed_.empty() ? nullptr : pushed_.back().content;
}

// Finds the button by its object name in the top frame, so the name given in `makePage` has to
// stay the same.
QPushButton* LexiconSectionView::backButton() const {
    return pushed_.empty() ? nullptr
                           : pushed_.back().frame->findChild<QPushButton*>(QStringLiteral("backButton"));
}

QString LexiconSectionView::currentTitle() const {
    return pushed_.empty() ? QString() : pushed_.back().title->text();
}

void LexiconSectionView::followPath() {
    const std::vector<QUuid> path = model_.navigation().path();
    std::size_t kept = 0;
    // Length of the common prefix. With pages A, B, C and the path A, D it stops at 1: C and B go,
    // A keeps its widget and state, and D is built.
    while (kept < pushed_.size() && kept < path.size() && pushed_[kept].element == path[kept]) {
        ++kept;
    }
    while (pushed_.size() > kept) {
        QWidget* frame = pushed_.back().frame;
        stack_->removeWidget(frame);
        // Deleted later, not at once: the pop may come from the click of the back button inside
        // this very frame, which must survive its own signal.
        frame->deleteLater();
        pushed_.pop_back();
    }
    for (std::size_t i = kept; i < path.size(); ++i) {
        pushed_.push_back(makePage(path[i]));
        stack_->addWidget(pushed_.back().frame);
    }
    QWidget* shown = pushed_.empty() ? static_cast<QWidget*>(root_) : pushed_.back().frame;
    if (stack_->currentWidget() != shown) {
        stack_->setCurrentWidget(shown);
        // The keyboard starts on the new page: its back button, or the root's search.
        if (isVisible()) {
            if (pushed_.empty()) {
                root_->searchField()->field()->setFocus();
            } else {
                backButton()->setFocus();
            }
        }
    }
}

// Builds the frame but does not put it on the stack; `followPath` does that. The pointers returned
// belong to the frame through Qt's parents and die with it.
LexiconSectionView::Pushed LexiconSectionView::makePage(const QUuid& element) {
    auto* frame = new QWidget(stack_);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 16, 0);
    auto* back = new QPushButton(QStringLiteral("Zurück"), frame);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Zurück (Alt+Links)"));
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] { model_.navigation().pop(); });
    bar->addWidget(back);
    QLabel* title = LexiconControls::plainLabel(QString(), frame, 1.0, true);
    title->setObjectName(QStringLiteral("pageTitle"));
    bar->addWidget(title, 1, Qt::AlignCenter);
    // An empty space as wide as the back button balances the row, so the title is centred on the
    // page and not on what the button leaves over.
    bar->addSpacing(back->sizeHint().width());
    column->addLayout(bar);

    QWidget* content = nullptr;
    // The id alone decides the kind of page: one that the route knows as a tool opens that tool,
    // any other is taken as a library's id.
    if (const auto tool = LexiconRoute::toolPage(element)) {
        content = views_.toolPage ? views_.toolPage(*tool, frame) : nullptr;
        // Covers both an unset maker and one that returns null, so `content` is a real widget for
        // the layout and for `topContent`.
        if (content == nullptr) {
            content = new QWidget(frame);
        }
        title->setText(LexiconRoute::title(*tool));
    } else {
        content = new LexiconPageView(model_, views_, element, frame);
        title->setText(model_.libraryName(element));
    }
    column->addWidget(content, 1);
    return Pushed{element, frame, content, title};
}

// Tool titles come from the route and do not depend on the libraries, so they are skipped. Which
// pages are open is left to the path.
void LexiconSectionView::refreshTitles() {
    for (Pushed& page : pushed_) {
        if (!LexiconRoute::toolPage(page.element)) {
            page.title->setText(model_.libraryName(page.element));
        }
    }
}

} // namespace wf
