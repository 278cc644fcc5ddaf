/*
 * Turns a tone of address into its stored name, its German label and its prompt sentence, and a
 * stored name back into a tone.
 */
#include "PostProcessing/Smoothing/ToneStyle.h"

#include "Storage/RawValueEnum.h"

namespace wf {

QString rawValue(ToneStyle value) {
    switch (value) {
    case ToneStyle::formal:
        return QStringLiteral("formal");
    case ToneStyle::original:
        return QStringLiteral("original");
    case ToneStyle::casual:
        return QStringLiteral("casual");
    }
    // Reached only if value holds a number that matches no enumerator; the result is then a null
    // string.
    return {};
}

QString displayName(ToneStyle value) {
    switch (value) {
    case ToneStyle::formal:
        return QString::fromUtf8("Förmlich (Sie)");
    case ToneStyle::original:
        return QStringLiteral("Original");
    case ToneStyle::casual:
        return QStringLiteral("Locker (Du)");
    }
    return {};
}

QString promptDirective(ToneStyle value) {
    switch (value) {
    case ToneStyle::formal:
        return QString::fromUtf8("Formuliere höflich in der Sie-Form, sachlich, ohne Umgangssprache.");
    case ToneStyle::original:
        return {};
    case ToneStyle::casual:
        return QStringLiteral("Formuliere in der Du-Form, locker und direkt.");
    }
    return {};
}

// The lookup is given kAllToneStyles, so a new tone has to be added to that array as well as to
// the switches.
std::optional<ToneStyle> toneStyleFromRaw(const QString& raw) {
    return enumFromRaw(kAllToneStyles, raw);
}

} // namespace wf
