#include "Text/Graphemes.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace wf::Graphemes {
namespace {

// Calls `visit(boundaryIndex)` for every boundary after the first; stops when
// it returns false. Works on the UTF-16 code units QString holds.
template <class Visit> void forEachBoundary(const QString& text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without ICU's data fall back to code points, never to a crash.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
                ++i;
            }
            if (!visit(i + 1)) {
                return;
            }
        }
        return;
    }
    const icu::UnicodeString ustr(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<int32_t>(text.size()));
    it->setText(ustr);
    it->first();
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        if (!visit(b)) {
            return;
        }
    }
}

} // namespace

qsizetype count(const QString& text) {
    qsizetype n = 0;
    forEachBoundary(text, [&](qsizetype) {
        ++n;
        return true;
    });
    return n;
}

QString prefix(const QString& text, qsizetype n) {
    if (n <= 0) {
        return {};
    }
    qsizetype seen = 0;
    qsizetype end = text.size();
    forEachBoundary(text, [&](qsizetype boundary) {
        if (++seen == n) {
            end = boundary;
            return false;
        }
        return true;
    });
    return text.left(end);
}

QString truncated(const QString& text, qsizetype limit) {
    if (count(text) <= limit) {
        return text;
    }
    return prefix(text, limit) + QChar(0x2026);
}

} // namespace wf::Graphemes
