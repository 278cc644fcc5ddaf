#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wf {

// The saved memory of one prompt prefix (llama.cpp's sequence state) for one
// model, so a restart finds the system prompt decoded. One file per model
// path in `folder`; a save replaces the one before it.
//
// A file counts only for exactly its key: the model file (path, size,
// modification time), the library build and CPU kernels, the context size,
// and the prefix's tokens (which follow from the prompt text and the model's
// vocabulary). Anything else in the folder — another key, a truncated or
// damaged file, a file of another program — is never handed to the library:
// a read returns nothing, and a damaged file is deleted so the next save
// writes it anew. Writes go to a temporary file that is renamed over the old
// one, so a crash leaves the old file or the new one, never half of one.
//
// Threads: no state besides its key; any thread. Two saves of one model at the
// same time each rename a complete file; the later one stays.
class LlamaPromptStateFile {
public:
    struct Key {
        std::string model;   // `modelIdentity` of the model file
        std::string library; // `libraryIdentity()`
        std::int32_t contextSize = 0;
    };

    LlamaPromptStateFile(std::string folder, const std::string& modelPath, Key key);

    // "path\nsize\nmtime-ns" of the model file; empty when it cannot be read.
    static std::string modelIdentity(const std::string& modelPath);
    // The llama.cpp build this program runs with and its CPU kernel variant.
    static std::string libraryIdentity();

    const std::string& path() const { return path_; }
    const Key& key() const { return key_; }

    // The state saved for exactly `prefix` under this key. Absent when there
    // is none; `reason` (when given) then says why, empty for a missing file.
    std::optional<std::vector<std::uint8_t>> read(const std::vector<std::int32_t>& prefix,
                                                  std::string* reason = nullptr) const;
    // Saves `state` for `prefix`; false when it could not be written whole.
    bool write(const std::vector<std::int32_t>& prefix, const std::vector<std::uint8_t>& state) const;
    // Deletes the file (a restore of it failed).
    void discard() const;

    // Removes from `folder` what can never be read again: the file of a model
    // that is gone or was replaced since the save (its path, size or time no
    // longer the saved ones), a file that is not a prompt state of this
    // format, and a temporary file of a process that ended during a save.
    // Files of other names are left alone. Returns the paths it removed.
    static std::vector<std::string> removeStale(const std::string& folder);

    // Writes `parts` to a new file private to the user beside `path` (named
    // as `removeStale` knows a temporary file), flushes it to the disk and
    // renames it over `path`, so a reader sees the old file or the whole new
    // one. False, and nothing left behind, when any step failed.
    static bool replaceFile(const std::string& path,
                            std::initializer_list<std::span<const std::uint8_t>> parts);

    // Above this a file is not read (one sequence of a 4,096-token context of
    // the largest model here is far below it).
    static constexpr std::uint64_t maxStateBytes = 2ULL * 1024 * 1024 * 1024;

private:
    std::string header() const;

    std::string path_;
    Key key_;
};

} // namespace wf
