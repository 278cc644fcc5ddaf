#pragma once

#include "UI/Lexicon/LexiconRoute.h"

#include <QString>
#include <QStringList>

namespace wf {

// The fixed texts of the lexicon's maintenance banners and pages. Pure.
namespace LexiconToolTexts {

// A banner's headline for its count.
QString headline(LexiconToolPage page, int count);
QString explanation(LexiconToolPage page);
QString buttonTitle(LexiconToolPage page);

// The alias-check page's header: "Keine riskanten Aliase" or "<n> riskante Aliase".
QString aliasCheckTitle(int count);
// A card's notice: the aliases as »…«, joined with ", ", and why they are risky.
QString riskText(const QStringList& riskyAliases);

} // namespace LexiconToolTexts
} // namespace wf
