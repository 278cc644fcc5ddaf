#pragma once

#include <QString>
#include <memory>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace wf {

// The order of lexicon terms the user sees and the snapshot hashes: the
// current locale's collation at secondary strength (case is ignored, accents
// are not). Falls back to a plain case-insensitive comparison when ICU has no
// collator. One instance per sort; not shared across threads.
class LexiconTermCollator {
public:
    LexiconTermCollator();
    ~LexiconTermCollator();
    LexiconTermCollator(const LexiconTermCollator&) = delete;
    LexiconTermCollator& operator=(const LexiconTermCollator&) = delete;

    bool less(const QString& a, const QString& b) const;

private:
    std::unique_ptr<icu::Collator> collator_;
};

} // namespace wf
