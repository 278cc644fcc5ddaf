/*
 * Builds lexicon entries and libraries from a few values, so that a test spells out only what it
 * checks; terms() makes its entries with entry(), and the lists go into a user or a built-in
 * library.
 */
#pragma once

#include "Lexicon/LexiconLibrary.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace wf::test {

// Small builders for lexicon values in tests.
inline LexiconEntry entry(const QString& term, std::optional<QString> soundsLike = std::nullopt,
                          std::optional<QString> ipa = std::nullopt) {
    LexiconEntry e = LexiconEntry::make(term, std::move(soundsLike));
    e.ipa = std::move(ipa);
    return e;
}

// Each call draws a new library id, so two libraries built from equal arguments still differ.
inline LexiconLibrary userLibrary(const QString& name, std::vector<LexiconEntry> entries,
                                  bool enabled = true) {
    return LexiconLibrary{QUuid::createUuid(), name, LexiconLibraryKind::user(), enabled, std::move(entries)};
}

inline LexiconLibrary builtInLibrary(const QString& slug, const QString& name,
                                     std::vector<LexiconEntry> entries, bool enabled = true) {
    return LexiconLibrary{QUuid::createUuid(), name, LexiconLibraryKind::builtIn(slug), enabled,
                          std::move(entries)};
}

// `count` distinct enabled terms "<prefix>0" … .
inline std::vector<LexiconEntry> terms(const QString& prefix, int count) {
    // terms("T", 3) gives T0, T1 and T2 in that order, without aliases; a count of zero gives an
    // empty list.
    std::vector<LexiconEntry> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(entry(prefix + QString::number(i)));
    }
    return out;
}

} // namespace wf::test
