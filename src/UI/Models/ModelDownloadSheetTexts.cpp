/*
 * Turns the states and values of a model download into the German wording, icons, colours and
 * button rows of the sheet. The functions keep nothing between calls: each result follows from the
 * arguments, the model catalogue and two shared button constants. A failure takes two paths that
 * must agree on the error kind: errorCopy words the card, while footerButtons asks isRetryable
 * which buttons go under it. Sentences are fixed German, whereas sizes and rates follow the locale
 * passed in.
 */
#include "UI/Models/ModelDownloadSheetTexts.h"

#include "Models/ModelCatalogue.h"
#include "Settings/RemoteAPIBackendController.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/SharedControls.h"

#include <cmath>

namespace wf::ModelDownloadSheetTexts {

namespace {

// Any engine other than parakeetTdtV3 ends up at whisperLargeV3, so a new engine value would be
// given the Whisper source until it gets a branch here.
CatalogueModel catalogueModel(LocalSTTEngine engine) {
    return engine == LocalSTTEngine::parakeetTdtV3 ? CatalogueModel::parakeetTdtV3
                                                   : CatalogueModel::whisperLargeV3;
}

using Kind = ModelDownloadError::Kind;
using Action = FooterButton::Action;
using Key = FooterButton::Key;

// Both buttons take Escape, so a footer row may hold one or the other but not both. footerButtons
// keeps to this by using kClose for failures and kCancel for the other rows.
const FooterButton kCancel{Action::cancel, QStringLiteral("Abbrechen"), Key::escape};
const FooterButton kClose{Action::close, QStringLiteral("Schließen"), Key::escape};

} // namespace

QString sourceHint(LocalSTTEngine engine) {
    const CatalogueSource& source = ModelCatalogue::entry(catalogueModel(engine)).primary;
    return ModelCatalogue::hubHost() + QLatin1Char('/') + source.account + QLatin1Char('/') +
           source.repository;
}

QString transparencyText(LocalSTTEngine engine) {
    return QStringLiteral("Wortfunk lädt dieses Modell einmalig aus dem Internet (") + sourceHint(engine) +
           QStringLiteral("). Danach läuft die Engine vollständig lokal.");
}

// Which fields of the error are read depends on its kind. The switch has no default, so a compiler
// that checks enum switches can point out a kind added without a case. Where there is nothing to
// add, the detail is nullopt.
ErrorCopy errorCopy(const ModelDownloadError& error, const QLocale& locale) {
    switch (error.kind) {
    case Kind::hashMismatch:
        return {
            QStringLiteral("exclamationmark.shield.fill"), Palette::red,
            QStringLiteral("Integritätsprüfung fehlgeschlagen"),
            QStringLiteral("Die geladene Datei stimmt nicht mit dem gepinnten Hash überein. Die temporäre "
                           "Datei wurde gelöscht."),
            QStringLiteral("Datei: ") + error.fileLabel + QStringLiteral("\nErwartet: ") +
                shortHash(error.expected) + QStringLiteral("\nErhalten: ") + shortHash(error.got)};
    case Kind::networkTimeout:
        return {QStringLiteral("clock.badge.exclamationmark.fill"), ControlColors::orange,
                QStringLiteral("Netzwerk-Timeout"),
                QStringLiteral("Der Download reagierte nach ") + GermanFormat::count(error.afterSeconds) +
                    QStringLiteral(" s nicht mehr. Erneut versuchen startet den Download fortsetzend."),
                std::nullopt};
    case Kind::httpError:
        return {QStringLiteral("exclamationmark.triangle.fill"), ControlColors::orange,
                QStringLiteral("Server-Fehler (HTTP ") + QString::number(error.status) + QLatin1Char(')'),
                QStringLiteral("Der Server hat die Anfrage abgelehnt. Das passiert meistens vorübergehend."),
                QStringLiteral("Datei: ") + error.fileLabel};
    case Kind::ioError:
        return {QStringLiteral("externaldrive.badge.exclamationmark"), Palette::red,
                QStringLiteral("Dateisystem-Fehler"),
                QStringLiteral("Die Datei konnte nicht auf die Festplatte geschrieben werden."),
                error.message};
    case Kind::unzipFailed:
        return {QStringLiteral("archivebox.fill"), Palette::red, QStringLiteral("Entpacken fehlgeschlagen"),
                QStringLiteral("Das Encoder-Bundle konnte nicht entpackt werden."), error.message};
    case Kind::offline:
        return {QStringLiteral("wifi.slash"), ControlColors::orange, QStringLiteral("Offline"),
                QStringLiteral("Wortfunk hat aktuell keinen Internetzugang oder erreicht den Server nicht. "
                               "Prüfe die Verbindung und versuche es erneut."),
                std::nullopt};
    case Kind::connectionLost:
        // An empty message becomes nullopt, so the card gets no detail rather than a blank one.
        return {
            QStringLiteral("wifi.exclamationmark"), ControlColors::orange,
            QStringLiteral("Verbindung unterbrochen"),
            QStringLiteral("Die Verbindung zum Server ist abgebrochen. Erneut versuchen setzt den Download "
                           "fort."),
            error.message.isEmpty() ? std::nullopt : std::optional(error.message)};
    case Kind::diskFull:
        // The detail needs both numbers: a required size above 0 and free space of at least 0.
        // Zero free bytes is a real reading and is shown, while a negative value counts as unknown
        // and drops the whole detail rather than half of it.
        return {QStringLiteral("externaldrive.badge.exclamationmark"), Palette::red,
                QStringLiteral("Nicht genug Speicherplatz"),
                QStringLiteral("Auf dem Datenträger ist zu wenig Platz frei. Schaffe Platz und versuche es "
                               "erneut."),
                error.bytes > 0 && error.availableBytes >= 0
                    ? std::optional(QStringLiteral("Benötigt: ") +
                                    ByteSizeFormat::modelSize(error.bytes, locale) +
                                    QStringLiteral("\nFrei: ") +
                                    ByteSizeFormat::modelSize(error.availableBytes, locale))
                    : std::nullopt};
    case Kind::tooLarge:
        return {
            QStringLiteral("exclamationmark.shield.fill"), Palette::red, QStringLiteral("Datei zu groß"),
            QStringLiteral("Der Server hat mehr Daten angekündigt oder geschickt, als die Datei haben darf. "
                           "Der Download wurde gestoppt."),
            QStringLiteral("Datei: ") + error.fileLabel};
    case Kind::insecureRedirect:
        return {
            QStringLiteral("exclamationmark.shield.fill"), Palette::red,
            QStringLiteral("Unsichere Weiterleitung"),
            QStringLiteral("Der Server wollte auf eine Adresse ohne HTTPS umleiten. Wortfunk lädt Modelle "
                           "nur verschlüsselt."),
            QStringLiteral("Datei: ") + error.fileLabel};
    case Kind::tooManyRedirects:
        return {QStringLiteral("exclamationmark.triangle.fill"), ControlColors::orange,
                QStringLiteral("Zu viele Weiterleitungen"),
                QStringLiteral("Der Server leitet immer weiter um, ohne die Datei zu liefern."),
                QStringLiteral("Datei: ") + error.fileLabel};
    case Kind::cancelled:
        break;
    }
    return {QStringLiteral("xmark.circle.fill"), ControlColors::secondary, QStringLiteral("Abgebrochen"),
            QStringLiteral("Der Download wurde abgebrochen."), std::nullopt};
}

bool isRetryable(const ModelDownloadError& error) {
    return error.kind != Kind::cancelled;
}

// A 64-character digest comes out as 13 characters, the first 12 plus the ellipsis. A text of
// exactly 12 is returned whole, since nothing was cut.
QString shortHash(const QString& hash) {
    constexpr qsizetype kShown = 12;
    return hash.size() <= kShown ? hash : hash.left(kShown) + QString(QChar(0x2026));
}

QString bytesPair(const ModelDownloadProgress& progress, const QLocale& locale) {
    return ByteSizeFormat::modelSize(progress.bytesDownloaded, locale) + QStringLiteral(" / ") +
           ByteSizeFormat::modelSize(progress.totalBytes, locale);
}

// Checks the rate, drops the fraction of a byte, picks the unit from the rounded kilobyte value
// and then trims a zero decimal. With a comma locale 850000 gives "850 KB/s", and 12000000 is
// first "12,0" and ends as "12 MB/s".
QString speedString(const ModelDownloadProgress& progress, const QLocale& locale) {
    const double rate = progress.bytesPerSecond;
    // Above ~9.2e18 the whole-byte count would not fit.
    if (!std::isfinite(rate) || rate <= 0 || rate >= 9.2e18) {
        return QStringLiteral("—");
    }
    const double bytes = std::trunc(rate);
    constexpr double kKB = 1e3;
    constexpr double kMB = 1e6;
    // Kilobytes as whole numbers (one decimal below 1 KB), megabytes with one
    // decimal, trailing zeros dropped.
    const bool megabytes = std::round(bytes / kKB) >= 1000;
    // The unit is chosen after rounding so that "1000 KB/s" cannot appear: 999500 rounds to 1000
    // and is shown as "1 MB/s", while 999499 stays at "999 KB/s".
    const double value = megabytes ? bytes / kMB : bytes / kKB;
    const int decimals = megabytes || value < 1 ? 1 : 0;
    QString number = locale.toString(value, 'f', decimals);
    // Built from the locale, so that "12,0" and "12.0" are both recognised. Separator and digit
    // are chopped together, leaving no dangling comma.
    const QString zeroFraction = locale.decimalPoint() + locale.zeroDigit();
    if (decimals == 1 && number.endsWith(zeroFraction)) {
        number.chop(zeroFraction.size());
    }
    return number + (megabytes ? QStringLiteral(" MB/s") : QStringLiteral(" KB/s"));
}

QString formatETA(double seconds) {
    if (!std::isfinite(seconds)) {
        return QStringLiteral("--:--");
    }
    // A day is plenty: larger estimates are shown as that many minutes anyway.
    const double rounded = std::min(std::round(seconds), 1e12);
    // The cap at 1e12 above and the floor at 0 here keep the value within long long, as converting
    // an out-of-range double is undefined. 125.4 becomes 125, shown as "02:05", and 3725 becomes
    // "62:05", as no hours are split off.
    const auto whole = static_cast<long long>(std::max(rounded, 0.0));
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString pausedLine(const QString& fileLabel, std::int64_t bytes, const QLocale& locale) {
    return fileLabel + QStringLiteral(" · ") + ByteSizeFormat::modelSize(bytes, locale) +
           QStringLiteral(" geladen");
}

// Only a failed presentation leaves the switch by break, so the error is read just where it is
// filled. supportsPause matters only to the first row; a paused state offers resume whatever its
// value.
QList<FooterButton> footerButtons(const DownloadSheetPresentation& presentation, bool supportsPause) {
    using PKind = DownloadSheetPresentation::Kind;
    switch (presentation.kind) {
    case PKind::idle:
    case PKind::downloading:
    case PKind::verifying:
        if (supportsPause) {
            return {{Action::pause, QStringLiteral("Pausieren"), Key::none}, kCancel};
        }
        return {kCancel};
    case PKind::paused:
        return {{Action::resume, QStringLiteral("Fortsetzen"), Key::returnKey}, kCancel};
    case PKind::completed:
        return {};
    case PKind::failed:
        break;
    }
    const FooterButton retry{Action::retry, QStringLiteral("Erneut versuchen"), Key::returnKey};
    // Tested before isRetryable because offline is itself retryable and would otherwise get the
    // plain row without the engine choice.
    if (presentation.error.kind == Kind::offline) {
        return {{Action::pickOtherEngine, QStringLiteral("Andere Engine wählen"), Key::none}, retry, kClose};
    }
    if (!isRetryable(presentation.error)) {
        return {kClose};
    }
    return {retry, kClose};
}

} // namespace wf::ModelDownloadSheetTexts
