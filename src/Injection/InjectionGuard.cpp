/*
 * Filters a text through a chain of passes, each taking a whole sequence of code points and
 * returning a new one. The sanitizing method decodes the string once, feeds each pass the output
 * of the one before, and encodes the last result again. It notes a category for each kind of
 * content it meets. The passes share no state, but their order matters, since later ones rely on
 * what earlier ones removed.
 */
#include "Injection/InjectionGuard.h"

#include <QChar>
#include <QStringList>

#include <vector>

namespace wf {

namespace {

using Scalars = std::vector<char32_t>;

// Works on whole code points, so a character that takes two UTF-16 units is one element and its
// Unicode category can be looked up directly.
Scalars scalars(const QString& text) {
    Scalars out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) {
        out.push_back(c);
    }
    return out;
}

QString toQString(const Scalars& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

// ESC "[" [0-9;?]* [ -/]* [@-~]; the length of the match at `i`, or 0.
std::size_t escapeSequenceAt(const Scalars& s, std::size_t i) {
    if (s[i] != 0x1B || i + 1 >= s.size() || s[i + 1] != U'[') {
        return 0;
    }
    std::size_t j = i + 2;
    while (j < s.size() && ((s[j] >= U'0' && s[j] <= U'9') || s[j] == U';' || s[j] == U'?')) {
        ++j;
    }
    while (j < s.size() && s[j] >= U' ' && s[j] <= U'/') {
        ++j;
    }
    // Without a final byte nothing matches. For ESC "[31m" at 0, j stops at 4 on "m" and the
    // length is 5.
    if (j < s.size() && s[j] >= U'@' && s[j] <= U'~') {
        return j + 1 - i;
    }
    return 0;
}

Scalars removeEscapeSequences(const Scalars& s) {
    Scalars out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (const auto length = escapeSequenceAt(s, i); length > 0) {
            i += length;
            continue;
        }
        out.push_back(s[i++]);
    }
    return out;
}

Scalars removeControlCharacters(const Scalars& s) {
    Scalars out;
    out.reserve(s.size());
    for (const char32_t c : s) {
        // Carriage returns go here, so "\r\n" becomes "\n" and the newline pass after this one
        // sees unbroken runs.
        if (c == U'\n' || c == U'\t' || (c >= 0x20 && c != 0x7F)) {
            out.push_back(c);
        }
    }
    return out;
}

Scalars collapseNewlines(const Scalars& s) {
    Scalars out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != U'\n') {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i < s.size() && s[i] == U'\n') {
            ++run;
            ++i;
        }
        // Two newlines leave one empty line: runs of 1 or 2 stay as they are, a run of 5 becomes
        // 2.
        out.insert(out.end(), run >= 3 ? 2 : run, U'\n');
    }
    return out;
}

// "$(" [^)]* ")" | "`" [^`]+ "`", leftmost match first, alternatives in this order.
std::size_t substitutionAt(const Scalars& s, std::size_t i) {
    if (s[i] == U'$' && i + 1 < s.size() && s[i + 1] == U'(') {
        for (std::size_t j = i + 2; j < s.size(); ++j) {
            if (s[j] == U')') {
                return j + 1 - i;
            }
        }
    }
    if (s[i] == U'`') {
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != U'`') {
            ++j;
        }
        // An empty pair is no match, but its second backtick may still open one: in "``a`" index 0
        // gives 0 and index 1 gives 3.
        if (j < s.size() && j > i + 1) {
            return j + 1 - i;
        }
    }
    return 0;
}

// Whether a substitution occurs, and the text with every one removed.
std::pair<bool, Scalars> removeSubstitutions(const Scalars& s) {
    Scalars out;
    out.reserve(s.size());
    bool found = false;
    for (std::size_t i = 0; i < s.size();) {
        if (const auto length = substitutionAt(s, i); length > 0) {
            found = true;
            i += length;
            continue;
        }
        out.push_back(s[i++]);
    }
    return {found, out};
}

bool isAllowedForInjection(QChar::Category category) {
    switch (category) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        return true;
    }
}

Scalars removeDisallowed(const Scalars& s) {
    Scalars out;
    out.reserve(s.size());
    for (const char32_t c : s) {
        // Newline and tab are themselves in the control category, so they need this exception to
        // survive.
        if (c == U'\n' || c == U'\t' || isAllowedForInjection(QChar::category(c))) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

InjectionGuard::Result InjectionGuard::sanitize(const QString& text) const {
    Result result;
    Scalars current = scalars(text);

    // Records a category only if its pass changed the text; `next` is computed from `current`
    // before `current` is replaced.
    auto step = [&](Scalars next, Category category) {
        if (next != current) {
            result.categories.insert(category);
        }
        current = std::move(next);
    };
    // Must precede the control character pass, which would drop the ESC and leave "[31m" behind as
    // ordinary text.
    step(removeEscapeSequences(current), Category::ansiEscape);
    step(removeControlCharacters(current), Category::controlChars);
    step(collapseNewlines(current), Category::excessiveNewlines);

    auto [found, withoutSubstitutions] = removeSubstitutions(current);
    // Reported in both modes; without strict the text keeps its substitutions, so this category
    // can appear with the text unchanged.
    if (found) {
        result.categories.insert(Category::commandSubstitution);
    }
    if (strict_) {
        current = std::move(withoutSubstitutions);
        step(removeDisallowed(current), Category::disallowed);
    }
    result.text = toQString(current);
    return result;
}

QString InjectionGuard::rawValue(Category category) {
    switch (category) {
    case Category::controlChars:
        return QStringLiteral("controlChars");
    case Category::ansiEscape:
        return QStringLiteral("ansiEscape");
    case Category::excessiveNewlines:
        return QStringLiteral("excessiveNewlines");
    case Category::commandSubstitution:
        return QStringLiteral("commandSubstitution");
    case Category::disallowed:
        return QStringLiteral("disallowed");
    }
    return {};
}

QString InjectionGuard::joinedRawValues(const std::set<Category>& categories) {
    QStringList names;
    for (const auto category : categories) {
        names.push_back(rawValue(category));
    }
    // The set iterates in enum order, which is not alphabetical: controlChars and ansiEscape come
    // out as "ansiEscape,controlChars". An empty set gives an empty string.
    names.sort();
    return names.join(QLatin1Char(','));
}

} // namespace wf
