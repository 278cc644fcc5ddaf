#pragma once

#include <QString>
#include <QStringList>

namespace wf {

// Pinned facts of the published models that the engines re-check.
namespace ExpectedModelHashes {

// The Parakeet TDT 0.6B v3 model is one ggml file in its folder.
inline const QString parakeetModelFileName = QStringLiteral("ggml-parakeet-tdt-0.6b-v3-q8_0.bin");

// The bundle's top-level entries: the files the bundle digest covers.
inline QStringList parakeetTopLevelEntries() {
    return {parakeetModelFileName};
}

// Bundle digest of the published Parakeet file. Not pinned yet: the model
// catalogue sets it with the download. Until then no Parakeet folder matches,
// so an unverified file is never loaded.
inline const QString parakeetBundleSHA256 =
    QStringLiteral("0000000000000000000000000000000000000000000000000000000000000000");

} // namespace ExpectedModelHashes
} // namespace wf
