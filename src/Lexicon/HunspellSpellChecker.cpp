/*
 * Answers spelling questions by handing words to the hunspell library, one handle for each
 * language that could be loaded. Both public questions take the instance's lock first and then
 * call `loadOnce`, so the dictionary map is filled before it is searched. A looked-up word is
 * converted to its dictionary's own byte encoding on the way to hunspell. An unknown language, an
 * empty word and a word that cannot be encoded all end as "not correct" and raise no error.
 */
#include "Lexicon/HunspellSpellChecker.h"

#include "Logging/AppLog.h"

#include <QFileInfo>
#include <atomic>
#include <hunspell.hxx>
#include <string>
#include <unicode/ucnv.h>
#include <vector>

namespace wf {
namespace {

struct Language {
    const char* code;
    const char* dictionary;
};
constexpr Language languages[] = {{"de", "de_DE"}, {"en", "en_US"}};

std::atomic<bool> missingDictionariesLogged{false};

// Checked beforehand because the hunspell constructor returns no result that would report a bad
// file. An empty file counts as missing.
bool readable(const QString& path) {
    const QFileInfo file(path);
    return file.isFile() && file.isReadable() && file.size() > 0;
}

} // namespace

struct HunspellSpellChecker::Dictionary {
    std::unique_ptr<Hunspell> handle;
    std::string encoding;

    // The word in the dictionary's encoding; absent when it cannot be written there.
    std::optional<std::string> encode(const QString& word) const {
        if (encoding.empty() ||
            QString::fromStdString(encoding).compare(QStringLiteral("UTF-8"), Qt::CaseInsensitive) == 0) {
            return word.toStdString();
        }
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(encoding.c_str(), &status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        // ICU's default is to write a substitute for a character the encoding lacks, and hunspell
        // would then judge a different word. With STOP such a character sets a failure status:
        // "łódź" against an ISO-8859-1 dictionary comes back absent.
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        const auto* source = reinterpret_cast<const UChar*>(word.utf16());
        // Four bytes per UTF-16 unit plus four spare, so "Haus" gets 20. Too small a buffer would
        // end as a failure status and so as an absent word.
        std::vector<char> out(static_cast<std::size_t>(word.size()) * 4 + 4);
        const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                               source, word.size(), &status);
        ucnv_close(converter);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        return std::string(out.data(), static_cast<std::size_t>(length));
    }
};

QString HunspellSpellChecker::systemDictionaryFolder() {
    return QStringLiteral("/usr/share/hunspell");
}

HunspellSpellChecker::HunspellSpellChecker(QString dictionaryFolder)
    : folder_(std::move(dictionaryFolder)) {}

// Defined here because destroying the map's `unique_ptr`s needs the complete `Dictionary` type.
HunspellSpellChecker::~HunspellSpellChecker() = default;

void HunspellSpellChecker::loadOnce() const {
    if (loaded_) {
        return;
    }
    // Set before loading, so an attempt that finds nothing is not repeated either. The caller must
    // hold `mutex_`.
    loaded_ = true;
    for (const Language& language : languages) {
        const QString base = folder_ + QLatin1Char('/') + QLatin1String(language.dictionary);
        const QString aff = base + QStringLiteral(".aff");
        const QString dic = base + QStringLiteral(".dic");
        if (!readable(aff) || !readable(dic)) {
            continue;
        }
        auto dictionary = std::make_unique<Dictionary>();
        dictionary->handle = std::make_unique<Hunspell>(QFile::encodeName(aff).constData(),
                                                        QFile::encodeName(dic).constData());
        dictionary->encoding = dictionary->handle->get_dict_encoding();
        dictionaries_.emplace(QLatin1String(language.code), std::move(dictionary));
    }
    // The lock belongs to one instance but the flag to the process; `exchange` lets just one of
    // several instances see false and log.
    if (dictionaries_.empty() && !missingDictionariesLogged.exchange(true)) {
        AppLog::systemLog(
            AppLog::Category::settings, AppLog::Level::warning,
            QStringLiteral("alias check: no de_DE or en_US hunspell dictionary in %1; aliases that "
                           "are ordinary words are not reported")
                .arg(folder_));
    }
}

QStringList HunspellSpellChecker::availableLanguages() const {
    std::lock_guard lock(mutex_);
    loadOnce();
    QStringList codes;
    for (const Language& language : languages) {
        if (dictionaries_.contains(QLatin1String(language.code))) {
            codes.append(QLatin1String(language.code));
        }
    }
    return codes;
}

bool HunspellSpellChecker::isCorrect(const QString& word, const QString& language) const {
    // Returns before the lock, so an empty word does not trigger loading.
    if (word.isEmpty()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    loadOnce();
    const auto found = dictionaries_.find(language);
    if (found == dictionaries_.end()) {
        return false;
    }
    const auto encoded = found->second->encode(word);
    return encoded && found->second->handle->spell(*encoded);
}

} // namespace wf
