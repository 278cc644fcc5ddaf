/*
 * Stores one sequence state per model path in a binary file laid out as magic, version, key
 * header, prefix tokens, state length, state and checksum. `write` builds everything before the
 * state with `preamble`, sums it together with the state and lets `replaceFile` swap the result
 * in. `read` takes the fields in the same order, compares key and tokens before it allocates the
 * state, then rebuilds the preamble to verify length and checksum. `removeStale` needs only the
 * model identity at the start of the header. Numbers are written in the machine's own byte order.
 */
#include "WortfunkLlama/LlamaPromptStateFile.h"

#include "Platform/GgmlCpuBackend.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>

#ifndef WF_LLAMA_BUILD_COMMIT
#define WF_LLAMA_BUILD_COMMIT "unknown"
#endif

namespace wf {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view magic = "WFPSTATE";
// Raise this with any change of the layout: `read` deletes a file of another version, and
// `removeStale` counts it as stale.
constexpr std::uint32_t formatVersion = 1;
// Lengths read from a file are held against these limits before memory is allocated for them; the
// token limit comes to 4 MiB.
constexpr std::uint32_t maxHeaderBytes = 64 * 1024;
constexpr std::uint32_t maxPrefixTokens = 1U << 20;

// FNV-1a over 64-bit words (then the tail bytes): fast enough for a few
// hundred megabytes, and any damaged byte changes it.
std::uint64_t checksum(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    // The seed lets one call continue another, as for preamble and state. Each call ends with its
    // own tail bytes, so the sum depends on where the data is split, and `read` and `write` must
    // split alike. 19 bytes are taken as two words and three single bytes.
    std::uint64_t hash = seed;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        // Copying works at any alignment, which a cast to a 64-bit pointer would not.
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * prime;
    }
    for (; i < size; ++i) {
        hash = (hash ^ data[i]) * prime;
    }
    return hash;
}

constexpr std::uint64_t checksumSeed = 0xcbf29ce484222325ULL;

// Copies into room made beforehand (a growing insert of a few bytes trips
// GCC 12's bounds warning at -O3).
class Writer {
public:
    explicit Writer(std::size_t size)
        : bytes_(size) {}
    // There is no bounds check: the size given to the constructor must cover all that is put in.
    void put(const void* data, std::size_t size) {
        std::memcpy(bytes_.data() + used_, data, size);
        used_ += size;
    }
    // Copies the value's raw bytes, so it suits plain numbers, not types that own memory.
    template <typename T> void put(const T& value) { put(&value, sizeof(T)); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

template <typename T> bool readValue(std::istream& in, T& value) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof(T)));
}

// Everything before the state itself, as written.
std::vector<std::uint8_t> preamble(const std::string& header, const std::vector<std::int32_t>& prefix,
                                   std::uint64_t stateBytes) {
    const std::size_t tokenBytes = prefix.size() * sizeof(std::int32_t);
    // This sum must match the calls below; the three 32-bit values are version, header length and
    // token count. A 100-byte header and 10 tokens give 8 + 12 + 100 + 40 + 8 = 168 bytes.
    Writer out(magic.size() + 3 * sizeof(std::uint32_t) + header.size() + tokenBytes + sizeof(std::uint64_t));
    out.put(magic.data(), magic.size());
    out.put(formatVersion);
    out.put(static_cast<std::uint32_t>(header.size()));
    out.put(header.data(), header.size());
    out.put(static_cast<std::uint32_t>(prefix.size()));
    out.put(prefix.data(), tokenBytes);
    out.put(stateBytes);
    return out.take();
}

std::string hex(std::uint64_t value) {
    // Sixteen digits and the closing zero; the padding gives file names of equal length.
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

constexpr std::string_view fileSuffix = ".llama-state";
constexpr std::string_view temporaryMark = ".llama-state.tmp-";

// The model identity ("path\nsize\nmtime-ns") a file was saved for; absent
// when the file is not a prompt state file of this format.
std::optional<std::string> savedModelIdentity(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char fileMagic[magic.size()] = {};
    std::uint32_t version = 0;
    std::uint32_t headerBytes = 0;
    if (!in.read(fileMagic, sizeof fileMagic) || std::string_view(fileMagic, sizeof fileMagic) != magic ||
        !readValue(in, version) || version != formatVersion || !readValue(in, headerBytes) ||
        headerBytes > maxHeaderBytes) {
        return std::nullopt;
    }
    std::string header(headerBytes, '\0');
    if (!in.read(header.data(), headerBytes)) {
        return std::nullopt;
    }
    // The identity's three lines come first.
    std::size_t end = 0;
    std::size_t from = 0;
    // `end` stops on the third newline, which is left out of the result. For "/m.gguf\n5\n7\n…"
    // the newlines are at 7, 9 and 11, so the first 11 characters are the identity.
    for (int line = 0; line < 3; ++line) {
        end = header.find('\n', from);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        from = end + 1;
    }
    return header.substr(0, end);
}

// Whether the process that wrote a temporary file ("….tmp-<pid>-<n>") has
// ended; a name without a readable pid counts as ended.
bool writerEnded(std::string_view name, std::string_view mark) {
    // `name` must contain `mark`, as the caller has checked; otherwise the offset would be
    // meaningless.
    const std::size_t at = name.rfind(mark);
    const std::string_view rest = name.substr(at + mark.size());
    long pid = 0;
    // Parsing stops at the first character that is no digit, so "1234-0" gives 1234.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || end == rest.data() || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return true;
    }
    // Another thread of this process may be in the middle of a save.
    if (pid == getpid()) {
        return false;
    }
    // Signal 0 only tests whether the process exists. Other errors, such as lacking permission,
    // mean that it does, so its file stays.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

LlamaPromptStateFile::LlamaPromptStateFile(std::string folder, const std::string& modelPath, Key key)
    : key_(std::move(key)) {
    std::error_code error;
    const fs::path absolute = fs::absolute(modelPath, error);
    // Different spellings of one path, such as "a/../m.gguf" and "m.gguf", lead to the same file
    // name. The name depends on the path alone; a replaced model is told apart by the header.
    const std::string name = error ? modelPath : absolute.lexically_normal().string();
    path_ = (fs::path(std::move(folder)) /
             (hex(checksum(reinterpret_cast<const std::uint8_t*>(name.data()), name.size(), checksumSeed)) +
              std::string(fileSuffix)))
                .string();
}

std::string LlamaPromptStateFile::modelIdentity(const std::string& modelPath) {
    std::error_code error;
    const fs::path absolute = fs::absolute(modelPath, error).lexically_normal();
    const auto size = fs::file_size(absolute, error);
    if (error) {
        return {};
    }
    const auto modified = fs::last_write_time(absolute, error);
    if (error) {
        return {};
    }
    // The time counts from the file clock's own epoch, so it serves for comparison and not as a
    // calendar date.
    return absolute.string() + "\n" + std::to_string(size) + "\n" +
           std::to_string(
               std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count());
}

std::string LlamaPromptStateFile::libraryIdentity() {
    return std::string("llama.cpp ") + WF_LLAMA_BUILD_COMMIT + ", ggml cpu " + GgmlCpuBackend::load().variant;
}

std::string LlamaPromptStateFile::header() const {
    // The model identity has to stay first, since `savedModelIdentity` takes the first three
    // lines.
    return key_.model + "\n" + key_.library + "\n" + std::to_string(key_.contextSize);
}

std::optional<std::vector<std::uint8_t>> LlamaPromptStateFile::read(const std::vector<std::int32_t>& prefix,
                                                                    std::string* reason) const {
    std::string ignored;
    std::string& why = reason ? *reason : ignored;
    why.clear();
    std::error_code error;
    const auto fileBytes = fs::file_size(path_, error);
    // A missing file leaves the reason empty, by which `restoreSaved` knows not to log it.
    if (error) {
        return std::nullopt;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        why = "unreadable";
        return std::nullopt;
    }
    // For files that are unusable under any key: they are deleted. The mismatches of key and
    // prompt further down return without this, since such a file may still serve another caller.
    const auto damaged = [&](const char* what) {
        why = what;
        discard();
        return std::nullopt;
    };
    char fileMagic[magic.size()] = {};
    std::uint32_t version = 0;
    std::uint32_t headerBytes = 0;
    if (!in.read(fileMagic, sizeof fileMagic) || std::string_view(fileMagic, sizeof fileMagic) != magic ||
        !readValue(in, version) || !readValue(in, headerBytes) || headerBytes > maxHeaderBytes) {
        return damaged("not a prompt state file");
    }
    if (version != formatVersion) {
        return damaged("another format version");
    }
    std::string fileHeader(headerBytes, '\0');
    std::uint32_t tokenCount = 0;
    if (!in.read(fileHeader.data(), headerBytes) || !readValue(in, tokenCount) ||
        tokenCount > maxPrefixTokens) {
        return damaged("truncated");
    }
    // Another key is a file of the same model for another prompt or build:
    // the next save replaces it, nothing here deletes it.
    if (fileHeader != header()) {
        why = "saved for another model file, library or context";
        return std::nullopt;
    }
    std::vector<std::int32_t> tokens(tokenCount);
    std::uint64_t stateBytes = 0;
    if (!in.read(reinterpret_cast<char*>(tokens.data()),
                 static_cast<std::streamsize>(tokens.size() * sizeof(std::int32_t))) ||
        !readValue(in, stateBytes)) {
        return damaged("truncated");
    }
    // The whole prefix must be equal; a state saved for a longer or shorter one does not count.
    if (tokens != prefix) {
        why = "saved for another prompt";
        return std::nullopt;
    }
    // Built from the values just read, this gives the same bytes as the file's beginning, for both
    // the length and the checksum.
    const std::vector<std::uint8_t> head = preamble(fileHeader, tokens, stateBytes);
    // The limit is tested first, so the sum cannot overflow and no oversized buffer is allocated.
    // A preamble of 168 bytes and a state of 1,000 require a file of exactly 1,176.
    if (stateBytes > maxStateBytes || stateBytes == 0 ||
        head.size() + stateBytes + sizeof(std::uint64_t) != fileBytes) {
        return damaged("truncated or of the wrong length");
    }
    std::vector<std::uint8_t> state(stateBytes);
    std::uint64_t stored = 0;
    if (!in.read(reinterpret_cast<char*>(state.data()), static_cast<std::streamsize>(stateBytes)) ||
        !readValue(in, stored)) {
        return damaged("truncated");
    }
    if (stored != checksum(state.data(), state.size(), checksum(head.data(), head.size(), checksumSeed))) {
        return damaged("damaged (checksum)");
    }
    return state;
}

bool LlamaPromptStateFile::write(const std::vector<std::int32_t>& prefix,
                                 const std::vector<std::uint8_t>& state) const {
    // The same limits on state and prefix as in `read`, so that a file is not written only to be
    // turned down for them later.
    if (state.empty() || state.size() > maxStateBytes || prefix.size() > maxPrefixTokens) {
        return false;
    }
    const std::vector<std::uint8_t> head = preamble(header(), prefix, state.size());
    const std::uint64_t sum =
        checksum(state.data(), state.size(), checksum(head.data(), head.size(), checksumSeed));
    // The spans point into `head`, `state` and `sum`, which outlive the call.
    return replaceFile(path_, {head, state, {reinterpret_cast<const std::uint8_t*>(&sum), sizeof sum}});
}

bool LlamaPromptStateFile::replaceFile(const std::string& path,
                                       std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::error_code error;
    // An error here is not looked at, because opening the file below then fails.
    fs::create_directories(fs::path(path).parent_path(), error);
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep saves of several processes and threads apart, and
    // `writerEnded` reads the id back from the name. Lying in the same folder lets the rename
    // replace the target in one step.
    const std::string temporary =
        path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // O_EXCL makes an existing file of this name an error, so a leftover is not written into.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    for (const auto part : parts) {
        written = written && writeAll(fd, part.data(), part.size());
    }
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    written = written && ::fsync(fd) == 0;
    // Closed even after a failed write, so the descriptor does not leak; a failure to close also
    // counts as a failed save.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

void LlamaPromptStateFile::discard() const {
    std::error_code error;
    fs::remove(path_, error);
}

std::vector<std::string> LlamaPromptStateFile::removeStale(const std::string& folder) {
    std::vector<std::string> removed;
    std::error_code error;
    // The error codes keep the iteration from throwing: a folder that cannot be opened gives an
    // empty list, and an error midway ends the loop with what was removed so far.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const fs::directory_entry& entry = *it;
        // A separate code, so that trouble with one entry does not end the loop.
        std::error_code ignored;
        if (!entry.is_regular_file(ignored)) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        bool stale = false;
        if (name.find(temporaryMark) != std::string::npos) {
            stale = writerEnded(name, temporaryMark);
        } else if (name.ends_with(fileSuffix)) {
            // Only the model identity decides here; a file saved with another library or context
            // size stays. For a model that is gone, `modelIdentity` returns an empty string, which
            // differs from the saved one.
            const std::optional<std::string> saved = savedModelIdentity(entry.path());
            // The identity starts with the model's path: the file as it is now.
            stale = !saved || modelIdentity(saved->substr(0, saved->find('\n'))) != *saved;
        }
        // `remove` returns false for a file that has already vanished, so the list names only what
        // this call deleted.
        if (stale && fs::remove(entry.path(), ignored)) {
            removed.push_back(entry.path().string());
        }
    }
    return removed;
}

} // namespace wf
