/*
 * Finds out what a clipboard offers after a restore and classes it against the saved contents and
 * the dictated text. A reader is asked on another thread for the formats and at most one text,
 * which gives an Offer; the caller takes that from the future and hands it to the judging step,
 * which needs no reader.
 */
#include "Injection/RestoreReadBack.h"

#include <QMimeData>
#include <QStringList>

namespace wf {

namespace {

// The names under which an owner offers plain text, best first. STRING is Latin-1.
const QStringList& textNames() {
    static const QStringList names{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                                   QStringLiteral("text/plain"), QStringLiteral("STRING")};
    return names;
}

} // namespace

RestoreReadBack::Holds RestoreReadBack::judge(const Offer& now, const QMimeData* saved,
                                              const QString& dictation) {
    if (!now.answered) {
        return Holds::unanswered;
    }
    // Null and data without formats both stand for a clipboard that was empty before, so finding
    // nothing now counts as restored.
    const bool savedAnything = saved != nullptr && !saved->formats().isEmpty();
    if (!now.holdsAnything) {
        return savedAnything ? Holds::empty : Holds::saved;
    }
    // Tested before the saved text: if "ok" was saved and "ok" was dictated, the result is
    // dictation.
    if (now.text && *now.text == dictation) {
        return Holds::dictation;
    }
    if (!savedAnything) {
        return Holds::other;
    }
    const bool savedText = saved->hasFormat(QStringLiteral("text/plain"));
    // Text on one side only is a mismatch. Past this check, saved text implies that now.text is
    // set, which the dereference below relies on.
    if (savedText != now.text.has_value()) {
        return Holds::other;
    }
    // Without text (an image alone) its formats are all that tell.
    return !savedText || *now.text == QString::fromUtf8(saved->data(QStringLiteral("text/plain")))
               ? Holds::saved
               : Holds::other;
}

RestoreReadBack::Offer RestoreReadBack::offerOf(ClipboardReader& reader,
                                                ClipboardReader::Milliseconds limit) {
    using Listing = ClipboardReader::Listing;
    Offer offer;
    const Listing listing = reader.formats(limit);
    if (listing.outcome == Listing::Outcome::noAnswer) {
        offer.answered = false;
        return offer;
    }
    offer.holdsAnything = listing.outcome == Listing::Outcome::listed && !listing.names.isEmpty();
    for (const QString& name : textNames()) {
        if (!listing.names.contains(name)) {
            continue;
        }
        // The limit applies to the listing and again to this read, so both together can take about
        // twice as long. The size cap is 16 MiB.
        const ClipboardReader::Read read = reader.read(name, limit, qint64{16} * 1024 * 1024);
        if (read.outcome == ClipboardReader::Read::Outcome::noAnswer) {
            offer.answered = false;
        } else if (read.outcome == ClipboardReader::Read::Outcome::read) {
            offer.text = name == QStringLiteral("STRING") ? QString::fromLatin1(read.data)
                                                          : QString::fromUtf8(read.data);
        }
        // Only the best name offered is tried. If its read is refused, text stays unset, and saved
        // text then compares as other.
        break;
    }
    return offer;
}

std::future<RestoreReadBack::Offer> RestoreReadBack::start(ClipboardReader& reader,
                                                           ClipboardReader::Milliseconds limit) {
    // The task holds a reference, so the reader must outlive it. Destroying the returned future
    // blocks until the task ends.
    return std::async(std::launch::async, [&reader, limit] { return offerOf(reader, limit); });
}

std::future<RestoreReadBack::Offer> RestoreReadBack::start(std::unique_ptr<ClipboardReader> reader,
                                                           ClipboardReader::Milliseconds limit) {
    // Here the task owns the reader, so the caller has no lifetime to keep.
    return std::async(std::launch::async, [reader = std::move(reader), limit] {
        return reader ? offerOf(*reader, limit) : Offer{};
    });
}

QString RestoreReadBack::name(Holds holds) {
    switch (holds) {
    case Holds::saved:
        return QStringLiteral("saved");
    case Holds::dictation:
        return QStringLiteral("dictation");
    case Holds::empty:
        return QStringLiteral("empty");
    case Holds::other:
        return QStringLiteral("other");
    case Holds::unanswered:
        return QStringLiteral("unanswered");
    }
    return QString();
}

} // namespace wf
