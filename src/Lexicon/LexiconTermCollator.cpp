/*
 * Orders two lexicon terms with an ICU collator that the constructor builds from ICU's default
 * locale, or by Qt's case-insensitive comparison when that creation failed.
 */
#include "Lexicon/LexiconTermCollator.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace wf {

LexiconTermCollator::LexiconTermCollator() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    // A failed creation leaves the pointer null, which is what less tests to pick its fallback.
    if (U_FAILURE(status)) {
        collator_.reset();
    }
    if (collator_) {
        collator_->setStrength(icu::Collator::SECONDARY);
    }
}

LexiconTermCollator::~LexiconTermCollator() = default;

// Terms that differ only in case are equal, so neither is less.
bool LexiconTermCollator::less(const QString& a, const QString& b) const {
    if (!collator_) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compare(reinterpret_cast<const char16_t*>(a.utf16()), static_cast<int32_t>(a.size()),
                              reinterpret_cast<const char16_t*>(b.utf16()), static_cast<int32_t>(b.size()),
                              status) == UCOL_LESS;
}

} // namespace wf
