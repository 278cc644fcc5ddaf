/*
 * Decides whether a record matches a search by opening its sealed texts one after another and
 * looking for the key in each. Query and text both pass through searchKey, because the match
 * itself is a plain substring test that knows nothing of case or composition. The texts are
 * addressed by index, so the order in SearchedTexts::of and in columnNames must stay the same,
 * with the variants list last.
 */
#include "History/HistoryTextSearch.h"

#include "History/HistoryCrypto.h"
#include "History/SmoothingVariant.h"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace wf::HistoryComputations {

namespace {

icu::UnicodeString toICU(const QString& text) {
    return {reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size())};
}

// The ICU buffer need not end in a zero, hence the explicit length.
QString fromICU(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

bool hits(const QString& text, const QString& key) {
    return searchKey(text).contains(key);
}

} // namespace

// Brings different spellings to one form: "Straße" and "STRASSE" both become "strasse". Without a
// working normalizer it falls back to Qt's case folding, which leaves composed and decomposed
// letters different.
QString searchKey(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    icu::UnicodeString composed = nfc->normalize(toICU(text), status);
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    composed.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can decompose (ǰ → ǰ); compose again so both sides stay comparable.
    status = U_ZERO_ERROR;
    const icu::UnicodeString folded = nfc->normalize(composed, status);
    return fromICU(U_SUCCESS(status) ? folded : composed);
}

QString queryKey(const QString& query) {
    const QString trimmed = query.trimmed();
    return trimmed.isEmpty() ? QString() : searchKey(trimmed);
}

SearchedTexts SearchedTexts::of(const HistoryEntryFields& fields) {
    const auto sealed = [](const std::optional<QByteArray>& text) { return text.value_or(QByteArray()); };
    return {{fields.processedTextCipher, fields.rawTextCipher, sealed(fields.subprocessedTextCipher),
             sealed(fields.userCorrectionCipher), sealed(fields.correctionCommentCipher),
             sealed(fields.ratingCommentCipher), sealed(fields.smoothingVariantsCipher)}};
}

const std::vector<QString>& SearchedTexts::columnNames() {
    static const std::vector<QString> names{
        QStringLiteral("processedTextCipher"),     QStringLiteral("rawTextCipher"),
        QStringLiteral("subprocessedTextCipher"),  QStringLiteral("userCorrectionCipher"),
        QStringLiteral("correctionCommentCipher"), QStringLiteral("ratingCommentCipher"),
        QStringLiteral("smoothingVariantsCipher")};
    return names;
}

bool textsContain(const HistoryCrypto& crypto, const std::function<QByteArray(std::size_t)>& sealedAt,
                  const QString& key) {
    // The last index, 6, is kept out of the loop because it holds a JSON list that must be
    // decoded, not one text.
    constexpr std::size_t variants = SearchedTexts::count - 1;
    for (std::size_t i = 0; i < variants; ++i) {
        const QByteArray sealed = sealedAt(i);
        // An absent text is skipped; an empty or unreadable one opens as "".
        if (!sealed.isNull() && hits(crypto.decrypt(sealed), key)) {
            return true;
        }
    }
    const QByteArray sealed = sealedAt(variants);
    if (sealed.isNull()) {
        return false;
    }
    // A list that cannot be decoded counts as empty and so does not match. Of each variant only
    // its text is searched, not its label or prompt.
    const auto decoded =
        crypto
            .decodeCipher<std::vector<SmoothingVariant>>(
                sealed, [](const nlohmann::json& j) { return SmoothingVariant::fromJSON(j); })
            .value_or(std::vector<SmoothingVariant>{});
    return std::any_of(decoded.begin(), decoded.end(),
                       [&key](const SmoothingVariant& variant) { return hits(variant.text, key); });
}

bool textsContain(const HistoryCrypto& crypto, const SearchedTexts& texts, const QString& key) {
    return textsContain(
        crypto, [&texts](std::size_t i) { return texts.sealed.at(i); }, key);
}

} // namespace wf::HistoryComputations
