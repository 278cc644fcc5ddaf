/*
 * Breaks text into lines by a width and a caller-supplied measuring function, so the arithmetic
 * needs no font of its own. wrap() fills lines greedily, limitLines() cuts its result to a line
 * count, and fit() tries both at shrinking scales.
 */
#include "UI/Components/TextFit.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace wf::TextFit {

namespace {

const QString kEllipsis = QString(QChar(0x2026));

// Breaks one over-long word into pieces that fit, at least one character each.
void breakWord(const QString& word, double width, const Measure& measure, QStringList& lines,
               QString& current) {
    QString piece;
    for (const QChar ch : word) {
        if (!piece.isEmpty() && measure(piece + ch) > width) {
            lines << piece;
            piece.clear();
        }
        piece += ch;
    }
    // The last piece stays open instead of becoming a line, so the next word can still join it.
    current = piece;
}

} // namespace

// "well-known" counts as "well-" and "known", because the lookbehind leaves the hyphen on the
// first piece. Text without words gives 0.
double widestUnbreakable(const QString& text, const Measure& measure) {
    // Words between white space; a compound breaks after its hyphens (and a
    // path after its slashes), a number never.
    static const QRegularExpression pieces(QStringLiteral("\\s+|(?<=[-/\\x{2010}])"));
    double widest = 0;
    for (const QString& piece : text.split(pieces, Qt::SkipEmptyParts)) {
        widest = std::max(widest, measure(piece));
    }
    return widest;
}

QStringList wrap(const QString& text, double width, const Measure& measure) {
    QStringList lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QString current;
        const QStringList words =
            paragraph.split(QRegularExpression(QStringLiteral("[ \\t\\r]+")), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            if (measure(candidate) <= width) {
                current = candidate;
                continue;
            }
            if (!current.isEmpty()) {
                lines << current;
                current.clear();
            }
            if (measure(word) <= width) {
                current = word;
            } else {
                breakWord(word, width, measure, lines, current);
            }
        }
        // Also runs for a paragraph without words, so blank lines survive and empty text yields
        // one empty line.
        lines << current;
    }
    return lines;
}

QStringList limitLines(const QString& text, double width, int maxLines, const Measure& measure) {
    QStringList lines = wrap(text, width, measure);
    // A limit of zero or less means no limit.
    if (maxLines <= 0 || lines.size() <= maxLines) {
        return lines;
    }
    lines = lines.mid(0, maxLines);
    QString& last = lines.last();
    // Stops at an empty line, so the ellipsis is shown even where it alone is wider than the
    // width.
    while (!last.isEmpty() && measure(last + kEllipsis) > width) {
        last.chop(1);
    }
    last = last.trimmed() + kEllipsis;
    return lines;
}

Fitted fit(const QString& text, double width, int maxLines, double minScale, const Measure& measure) {
    // A minScale of 0.8 gives 4 steps: 1.0, 0.95, 0.9, 0.85, 0.8. The last step uses minScale
    // itself, which need not be a multiple of 0.05.
    const int steps = static_cast<int>(std::lround((1.0 - minScale) / 0.05));
    for (int step = 0; step <= steps; ++step) {
        const double scale = step == steps ? minScale : 1.0 - 0.05 * step;
        // The measure stays at full size, so the width grows instead: 100 at scale 0.8 wraps like
        // 125.
        const QStringList lines = wrap(text, width / scale, measure);
        if (lines.size() <= maxLines) {
            return {scale, lines, false};
        }
    }
    return {minScale, limitLines(text, width / minScale, maxLines, measure), true};
}

} // namespace wf::TextFit
