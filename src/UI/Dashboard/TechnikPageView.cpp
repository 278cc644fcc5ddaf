#include "UI/Dashboard/TechnikPageView.h"

#include "UI/Components/CardPainting.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

namespace wf {

namespace {

using namespace TechnikPageTexts;

// A note as drawn: `code` spans in a fixed font, the rest as plain text.
QString noteMarkup(const QString& note) {
    const QStringList parts = note.split(QLatin1Char('`'));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString text = parts[i].toHtmlEscaped();
        html += i % 2 == 1 ? QStringLiteral("<code>") + text + QStringLiteral("</code>") : text;
    }
    return html;
}

QLabel* noteLabel(const QString& note, QWidget* parent) {
    QLabel* label = CardPainting::wrapping(noteMarkup(note), parent, 0.85);
    label->setTextFormat(Qt::RichText);
    label->setAccessibleName(QString(note).remove(QLatin1Char('`')));
    return label;
}

// A section's body: labels on the left, values on the right, and widgets
// across both columns.
class SectionGrid {
public:
    explicit SectionGrid(QWidget* body)
        : body_(body)
        , grid_(new QGridLayout(body)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(16);
        grid_->setVerticalSpacing(6);
        grid_->setColumnStretch(1, 1);
    }

    // Label and value wrap at words where a narrow window or a large font
    // leaves them too little room side by side. Both fill their cells and
    // align their text themselves: a wrapping label the grid aligned would
    // get its preferred width, narrower than the cell its row height was
    // reckoned for, and need more lines than the row has room for.
    void addRow(const QString& label, QWidget* value) {
        const int row = grid_->rowCount();
        auto* caption = new QLabel(label, body_);
        caption->setWordWrap(true);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid_->addWidget(caption, row, 0);
        grid_->addWidget(value, row, 1);
    }
    void addRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            auto* value = new QLabel(row.value, body_);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            value->setWordWrap(true);
            addRow(row.label, value);
        }
    }
    void addWide(QWidget* widget) { grid_->addWidget(widget, grid_->rowCount(), 0, 1, 2); }
    void addModelRows(const std::vector<ModelRow>& rows) {
        for (const ModelRow& row : rows) {
            addWide(new ModelKennzahlenRow(row.displayName, row.isActive, row.installedStatus, row.metrics,
                                           body_));
        }
    }
    void addNote(const QString& note) { addWide(noteLabel(note, body_)); }

private:
    QWidget* body_;
    QGridLayout* grid_;
};

} // namespace

TechnikPageView::TechnikPageView(TechnikPageModel& model, QWidget* parent)
    : QScrollArea(parent)
    , model_(model) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A Tab stop (the arrow keys scroll the page): named after the page.
    setAccessibleName(QStringLiteral("Technikinfo"));
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24 + 15, 24);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);
    const QStringList titles = TechnikPageModel::sectionTitles();
    for (int i = 0; i < sectionCount; ++i) {
        auto* box = new QGroupBox(titles[i], content);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 8, 12, 12);
        sections_.push_back(box);
        column->addWidget(box);
    }
    setWidget(content);

    connect(&model_, &TechnikPageModel::sectionChanged, this,
            [this](int which) { follow(static_cast<Section>(which)); });
    for (int i = 0; i < sectionCount; ++i) {
        redraw(static_cast<Section>(i));
    }
}

void TechnikPageView::follow(Section which) {
    if (shown_ || which != layer2) {
        redraw(which);
    } else {
        layer2Stale_ = true;
    }
}

void TechnikPageView::redraw(Section which) {
    QGroupBox* box = sections_[which];
    auto* boxLayout = static_cast<QVBoxLayout*>(box->layout());
    if (QLayoutItem* old = boxLayout->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    QWidget* body = build(which, box);
    boxLayout->addWidget(body);
    // Shown at once, so that the layout counts it before the next paint.
    body->show();
}

QWidget* TechnikPageView::build(Section which, QWidget* parent) const {
    auto* body = new QWidget(parent);
    SectionGrid form(body);
    const TechnikPageModel::Content content = model_.content(which);
    if (content.modeBadge) {
        auto* modeRow = new QWidget(body);
        auto* modeLayout = new QHBoxLayout(modeRow);
        modeLayout->setContentsMargins(0, 0, 0, 0);
        modeLayout->addStretch();
        modeLayout->addWidget(new EngineBadge(content.modeBadge->label, content.modeBadge->color, modeRow));
        form.addRow(TechnikPageModel::modeLabel(), modeRow);
    }
    form.addRows(content.rows);
    form.addModelRows(content.modelRows);
    if (!content.note.isEmpty()) {
        form.addNote(content.note);
    }
    return body;
}

QStringList TechnikPageView::sectionTexts(Section which) const {
    QStringList texts;
    for (const QLabel* label : sections_[which]->findChildren<QLabel*>()) {
        if (label->isHidden() || label->text().isEmpty()) {
            continue;
        }
        texts << (label->textFormat() == Qt::RichText ? label->accessibleName() : label->text());
    }
    return texts;
}

void TechnikPageView::showEvent(QShowEvent* event) {
    shown_ = true;
    if (std::exchange(layer2Stale_, false)) {
        redraw(layer2);
    }
    model_.setShown(true);
    QScrollArea::showEvent(event);
}

void TechnikPageView::hideEvent(QHideEvent* event) {
    shown_ = false;
    model_.setShown(false);
    QScrollArea::hideEvent(event);
}

} // namespace wf
