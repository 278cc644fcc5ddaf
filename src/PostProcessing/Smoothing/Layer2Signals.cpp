/*
 * Decides whether one dictation gave enough signals for an adapted prompt, and measures the filler
 * density that feeds this decision. The density comes from lower-casing the text, cutting it into
 * tokens and looking each one up in a fixed word set. isEffective reads the stored fillerDensity
 * and does not compute it from rawText, so whoever fills the struct must set it first.
 */
#include "PostProcessing/Smoothing/Layer2Signals.h"

#include <QList>
#include <string>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace wf {
namespace {

// Marks count as part of a word, so a letter followed by a combining accent is not cut in two.
bool isAlphanumeric(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

QString lowercased(const QString& text) {
    icu::UnicodeString u(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless "ı" and change the tokens.
    u.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

bool containsAny(const std::set<QString>& fired, const std::set<QString>& ids) {
    for (const QString& id : ids) {
        if (fired.contains(id)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Entries must be lower-case, since tokens are lower-cased before the lookup and compared exactly.
const std::set<QString>& Layer2Signals::fillerWords() {
    static const std::set<QString> words{
        QStringLiteral("ähm"),  QStringLiteral("äh"),        QStringLiteral("ähhh"),  QStringLiteral("öh"),
        QStringLiteral("öhm"),  QStringLiteral("hmm"),       QStringLiteral("genau"), QStringLiteral("halt"),
        QStringLiteral("also"), QStringLiteral("irgendwie"), QStringLiteral("quasi")};
    return words;
}

double Layer2Signals::fillerDensityOf(const QString& rawText) {
    qsizetype tokens = 0;
    qsizetype fillers = 0;
    std::u32string current;
    // Ends the current token. Without one it does nothing, so a run of separators such as ", "
    // adds no empty token.
    auto flush = [&] {
        if (!current.empty()) {
            ++tokens;
            if (fillerWords().contains(
                    QString::fromUcs4(current.data(), static_cast<qsizetype>(current.size())))) {
                ++fillers;
            }
            current.clear();
        }
    };
    // Works on whole code points, so a character outside the BMP is not judged as two surrogates.
    for (uint cp : lowercased(rawText).toUcs4()) {
        if (isAlphanumeric(static_cast<UChar32>(cp))) {
            current.push_back(static_cast<char32_t>(cp));
        } else {
            flush();
        }
    }
    // A text ending in a letter or digit has no separator to close its last token.
    flush();
    // "Ähm, das ist gut" has four tokens and one filler, which gives 0.25.
    return tokens == 0 ? 0.0 : static_cast<double>(fillers) / static_cast<double>(tokens);
}

bool Layer2Signals::isEffective() const {
    if (!lexiconHits.isEmpty()) {
        return true;
    }
    if (containsAny(firedStageIDs, SmoothingPrompts::hallucinationStageIDs())) {
        return true;
    }
    if (containsAny(firedStageIDs, SmoothingPrompts::formattingStageIDs())) {
        return true;
    }
    // Three fillers in 20 tokens give exactly 0.15 and are not enough; one in six, about 0.167,
    // is.
    return fillerDensity > fillerThreshold;
}

const Layer2Signals& Layer2Signals::empty() {
    static const Layer2Signals value{};
    return value;
}

namespace SmoothingPrompts {

const std::set<QString>& hallucinationStageIDs() {
    static const std::set<QString> ids{QStringLiteral("hallucination"), QStringLiteral("repetition"),
                                       QStringLiteral("repetition-soft"), QStringLiteral("language-de")};
    return ids;
}

const std::set<QString>& formattingStageIDs() {
    static const std::set<QString> ids{QStringLiteral("voice-command-phrases"),
                                       QStringLiteral("geo-code-format"), QStringLiteral("email-formatter"),
                                       QStringLiteral("address-comma-format")};
    return ids;
}

} // namespace SmoothingPrompts

} // namespace wf
