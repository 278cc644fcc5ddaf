/*
 * Builds small widgets shared by the maintenance pages from the lexicon's plain labels. The empty
 * state stacks a symbol, a headline and a secondary label in one centred column; what it creates
 * belongs to the returned widget, which in turn belongs to the given parent.
 */
#include "UI/Lexicon/LexiconToolControls.h"

#include "UI/Components/Palette.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Lexicon/LexiconControls.h"

#include <QLabel>
#include <QVBoxLayout>

namespace wf::LexiconToolControls {

QLabel* secondaryLabel(const QString& text, QWidget* parent, double sizeFactor) {
    QLabel* label = LexiconControls::plainLabel(text, parent, sizeFactor);
    // A palette role instead of a fixed colour lets the text follow the palette in use.
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

QWidget* emptyState(const QString& headline, const QString& text, QWidget* parent) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(8);
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(tintedSymbol(QStringLiteral("checkmark.circle.fill"), toQColor(Palette::green), 40));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(LexiconControls::plainLabel(headline, empty, 1.1, true), 0, Qt::AlignHCenter);
    column->addWidget(secondaryLabel(text, empty, 0.95), 0, Qt::AlignHCenter);
    return empty;
}

} // namespace wf::LexiconToolControls
