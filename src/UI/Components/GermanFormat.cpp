/*
 * Formats numbers and counted nouns through one fixed German locale, so results do not follow the
 * process's default; installForQt also makes that locale the default and loads Qt's own texts.
 */
#include "UI/Components/GermanFormat.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace wf::GermanFormat {

QLocale locale() {
    return QLocale(QLocale::German, QLocale::Germany);
}

QString noun(std::int64_t count, const QString& one, const QString& many) {
    return count == 1 ? one : many;
}

QString count(std::int64_t value) {
    return locale().toString(static_cast<qlonglong>(value));
}

QString counted(std::int64_t count, const QString& one, const QString& many) {
    // The parameter hides the function of the same name, hence the qualifier.
    return GermanFormat::count(count) + QLatin1Char(' ') + noun(count, one, many);
}

QString megabytes(std::int64_t value) {
    return count(value) + QStringLiteral(" MB");
}

QString decimal(double value, int decimals) {
    QLocale german = locale();
    // Without this option 1234.5 with one decimal would read "1.234,5"; with it, "1234,5".
    german.setNumberOptions(QLocale::OmitGroupSeparator);
    return german.toString(value, 'f', decimals);
}

bool installForQt(QCoreApplication& application) {
    // Set before the texts are loaded, so the default locale is German even when this returns
    // false.
    QLocale::setDefault(locale());
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace wf::GermanFormat
