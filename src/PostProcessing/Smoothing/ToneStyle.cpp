#include "PostProcessing/Smoothing/ToneStyle.h"

#include "Settings/RawValueEnum.h"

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
    return {};
}

std::optional<ToneStyle> toneStyleFromRaw(const QString& raw) {
    return enumFromRaw(kAllToneStyles, raw);
}

} // namespace wf
