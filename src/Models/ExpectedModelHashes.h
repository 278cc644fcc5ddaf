#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace wf {

// Pinned facts of the published models that downloads and engines check.
// ModelCatalogue holds every model's pins in one table; these are the ones
// the Parakeet engine needs on its own.
namespace ExpectedModelHashes {

// One file of a model's manifest.
struct ManifestFile {
    // Relative to the model folder, components separated by "/".
    QString path;
    // Exact size of the published file; serves progress totals only.
    std::int64_t size = 0;
    // SHA-256 of the file as 64 lowercase hex digits; decides acceptance.
    QString sha256;

    bool operator==(const ManifestFile&) const = default;
};

// The Parakeet TDT 0.6B v3 model is one ggml file in its folder.
inline const QString parakeetModelFileName = QStringLiteral("ggml-parakeet-tdt-0.6b-v3-q8_0.bin");

// The commit of the Parakeet repository the manifest was taken from.
inline const QString parakeetRevision = QStringLiteral("35156454d1a39de06863303dd209fd2bed6ee079");

// The files fetched for Parakeet, in download order.
inline QList<ManifestFile> parakeetManifest() {
    return {{parakeetModelFileName, 668757119,
             QStringLiteral("4d64e9e96c2792186d072fde0034df0ad670cf680a2f53069052ead827fd600e")}};
}

// The bundle's top-level entries: the files the bundle digest covers.
inline QStringList parakeetTopLevelEntries() {
    return {parakeetModelFileName};
}

// Bundle digest of the published Parakeet folder (the bundle-digest rule over
// the manifest above).
inline const QString parakeetBundleSHA256 =
    QStringLiteral("c65453f3d9912732b2787e773965085b66532ffb0f82fe99d1e5c36bc9ad8690");

} // namespace ExpectedModelHashes
} // namespace wf
