/*
 * Ties each maintenance page to a fixed UUID and a German title. Both directions of the lookup
 * read one table that is parsed on first use, so a path element and its page cannot drift apart.
 */
#include "UI/Lexicon/LexiconRoute.h"

#include <array>

namespace wf::LexiconRoute {

namespace {

const std::array<QUuid, 3>& identifiers() {
    static const std::array<QUuid, 3> parsed = {
        QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-DED11C70DED1")),
        QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-A11A5C0DE001")),
        QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-A11A5C0DE002")),
    };
    return parsed;
}

// toolPage tries just these, so a page absent from this list would be taken for a library.
constexpr std::array pages = {LexiconToolPage::conflicts, LexiconToolPage::aliasCheck,
                              LexiconToolPage::suggestions};

} // namespace

const QUuid& identifier(LexiconToolPage page) {
    // The enumerator's value is the index: conflicts reads slot 0, aliasCheck 1, suggestions 2.
    // Table and enum must keep the same order.
    return identifiers()[static_cast<std::size_t>(page)];
}

std::optional<LexiconToolPage> toolPage(const QUuid& element) {
    for (const LexiconToolPage page : pages) {
        if (identifier(page) == element) {
            return page;
        }
    }
    return std::nullopt;
}

QString title(LexiconToolPage page) {
    switch (page) {
    case LexiconToolPage::conflicts:
        return QStringLiteral("Konflikte aufräumen");
    case LexiconToolPage::aliasCheck:
        return QStringLiteral("Aliase prüfen");
    case LexiconToolPage::suggestions:
        return QStringLiteral("Vorschläge");
    }
    return {};
}

} // namespace wf::LexiconRoute
