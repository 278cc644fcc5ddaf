#pragma once

#include <QString>
#include <QStringView>

namespace wf {

// `text` without leading and trailing spaces and tabs (only those two: line
// breaks and other white space stay). Any thread.
inline QString trimSpacesAndTabs(QStringView text) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin).toString();
}

} // namespace wf
