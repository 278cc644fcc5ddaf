#pragma once

#include "Models/ExpectedModelHashes.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace wf {

// The models the application can fetch.
enum class CatalogueModel { parakeetTdtV3, whisperLargeV3, sileroVad, qwen3_4b, gemma4_26b };

// Where a model file is published on the hub: "https://<host>/<account>/
// <repository>/resolve/<revision>/<path>".
struct CatalogueSource {
    QString account;
    QString repository;
    // A branch ("main") or a pinned 40-digit commit.
    QString revision;
    // The file's path in the repository; empty for a bundle, whose files are
    // fetched under their own manifest paths.
    QString remotePath;

    bool operator==(const CatalogueSource&) const = default;
};

// One row of the catalogue. All values are compiled in.
struct CatalogueEntry {
    CatalogueModel model;
    // Empty for the language models (their views name them).
    QString displayName;
    // Folder below "models".
    QString folder;
    // What is installed into the folder, under these names; a file whose
    // digest is not known here has an empty `sha256`.
    QList<ExpectedModelHashes::ManifestFile> files;
    // For bundles verified as a whole: the bundle-digest rule over `files`.
    std::optional<QString> bundleSHA256;
    // Only files below these top-level entries count towards the bundle
    // digest; empty: every regular file.
    QStringList bundleEntries;
    CatalogueSource primary;
    // A mirror that serves the same bytes.
    std::optional<CatalogueSource> fallback;
};

// The hub the models come from and the catalogue. Any thread.
struct ModelCatalogue {
    // The model hub's host. Accounts are columns of the table.
    static QString hubHost();

    static const std::vector<CatalogueEntry>& entries();
    static const CatalogueEntry& entry(CatalogueModel model);
};

// Download addresses built from the catalogue. `host` is the hub's host
// (with ":port" where needed); tests pass a local one.
namespace ModelEndpoints {

// "https://<host>/<account>/<repository>/resolve/<revision>/<path>"; every "/"
// in `path` separates segments.
QUrl resolve(const CatalogueSource& source, const QString& revision, const QString& path,
             const QString& host = ModelCatalogue::hubHost());

// The file of a single-file model at its primary and fallback address.
QUrl primary(CatalogueModel model, const QString& host = ModelCatalogue::hubHost());
std::optional<QUrl> fallback(CatalogueModel model, const QString& host = ModelCatalogue::hubHost());

namespace ParakeetTdtV3 {
// The repository's address up to "resolve".
QUrl base(const QString& host = ModelCatalogue::hubHost());
// One manifest file at `revision`.
QUrl file(const QString& path, const QString& revision, const QString& host = ModelCatalogue::hubHost());
} // namespace ParakeetTdtV3

} // namespace ModelEndpoints
} // namespace wf
