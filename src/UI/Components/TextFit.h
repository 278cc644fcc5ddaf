#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace wf {

// Line wrapping for labels that may shrink their font before they truncate.
// `measure` gives the width of a text at the label's full font size; a text
// at scale s is s times as wide. Pure; any thread.
namespace TextFit {

using Measure = std::function<double(const QString&)>;

// Greedy word wrap at white space (line breaks in the text are kept); a word
// wider than a line is broken between characters.
QStringList wrap(const QString& text, double width, const Measure& measure);

// The widest word of `text` (between white space, a compound broken after
// its hyphens; a number with its separators is one word): no narrower a
// wrapping label shows every word and every number whole on its line.
double widestUnbreakable(const QString& text, const Measure& measure);

// `wrap`, cut to at most `maxLines` lines: when lines were dropped the last
// kept line ends in "…", shortened until it fits.
QStringList limitLines(const QString& text, double width, int maxLines, const Measure& measure);

struct Fitted {
    double scale = 1.0;
    QStringList lines;
    bool truncated = false;
};

// The largest scale from 1.0 down to `minScale` (in steps of 0.05) at which
// the text wraps into `maxLines` lines; failing that, `minScale` with the
// text cut at the end, so its beginning stays visible.
Fitted fit(const QString& text, double width, int maxLines, double minScale, const Measure& measure);

} // namespace TextFit
} // namespace wf
