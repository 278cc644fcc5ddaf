/*
 * Checks that a saved prompt state comes back only for the same key and the same prompt tokens,
 * and that unusable files disappear from disk. Each test works in its own temporary folder and
 * builds LlamaPromptStateFile objects from a folder, a model path and a key; objects with the same
 * three name the same file, so one can write what another reads. The damage test edits that file's
 * raw bytes between a write and a read. The sweep test saves states under real model identities,
 * changes the models afterwards and compares the paths removeStale returns with the expected ones.
 */
#include "WortfunkLlama/LlamaPromptStateFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace wf {
namespace {

namespace fs = std::filesystem;
using Key = LlamaPromptStateFile::Key;

// A fixed text stands where modelIdentity's result would go, so the tests using this key need no
// model on disk. The last field is the context size.
const Key savedKey{"/models/qwen.gguf\n123\n456", "llama.cpp abc, ggml cpu haswell", 4096};
// The rows below vary this by its last token: changed, dropped, or followed by one more.
const std::vector<std::int32_t> savedPart{151644, 8948, 198, 1001, 1002, 1003};

// Gives the same bytes for the same length, so a state can be compared after a round trip. 131 and
// 251 share no factor, so the pattern repeats only after 251 bytes and neighbours differ: 7, 138,
// 18 and so on. A shifted or shortened read therefore shows up.
std::vector<std::uint8_t> someState(std::size_t bytes) {
    std::vector<std::uint8_t> state(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        state[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
    }
    return state;
}

// Stream buffer iterators take every byte as it is, whitespace included. A file that cannot be
// opened gives an empty vector.
std::vector<char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content, or creates the file if its folder exists; an output stream makes no
// folders.
void overwrite(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Only the file of exactly the saved key and prompt part is read back; a file
// of another key stays for the save that replaces it.
TEST(LlamaPromptStateFileTest, ReadsBackOnlyTheSavedKeyAndPart) {
    test::TempDir dir;
    // The test creates neither level of this folder itself.
    const std::string folder = dir.file(QStringLiteral("state/nested")).toStdString();
    const auto state = someState(10'000);
    ASSERT_TRUE(LlamaPromptStateFile(folder, "/models/qwen.gguf", savedKey).write(savedPart, state));

    std::vector<std::int32_t> otherToken = savedPart;
    otherToken.back() = 1004;
    const std::vector<std::int32_t> shorter(savedPart.begin(), savedPart.end() - 1);
    std::vector<std::int32_t> longer = savedPart;
    longer.push_back(1004);
    struct Row {
        const char* what;
        Key key;
        std::vector<std::int32_t> part;
        // Whether read must return the state for this key and part.
        bool hit;
    } rows[] = {
        {"the saved key and part", savedKey, savedPart, true},
        {"the model file changed (size, time)",
         {"/models/qwen.gguf\n124\n789", savedKey.library, 4096},
         savedPart,
         false},
        {"another library build",
         {savedKey.model, "llama.cpp def, ggml cpu haswell", 4096},
         savedPart,
         false},
        {"other CPU kernels", {savedKey.model, "llama.cpp abc, ggml cpu skylakex", 4096}, savedPart, false},
        {"another context size", {savedKey.model, savedKey.library, 2048}, savedPart, false},
        {"another prompt, one token differs", savedKey, otherToken, false},
        {"a prompt that is a prefix of the saved one", savedKey, shorter, false},
        {"a prompt that extends the saved one", savedKey, longer, false},
        {"no prompt", savedKey, {}, false},
    };
    for (const Row& row : rows) {
        const LlamaPromptStateFile file(folder, "/models/qwen.gguf", row.key);
        std::string reason;
        const auto read = file.read(row.part, &reason);
        EXPECT_EQ(read.has_value(), row.hit) << row.what << " (" << reason << ")";
        // Testing read as well keeps a failed expectation from dereferencing an empty optional;
        // such a row lands in the other branch.
        if (row.hit && read) {
            EXPECT_EQ(*read, state) << row.what;
        } else {
            EXPECT_FALSE(reason.empty()) << row.what;
        }
        EXPECT_TRUE(fs::exists(file.path())) << row.what << ": a file of another key is kept";
    }

    // One file per model: another model has its own, a new save replaces the old.
    const LlamaPromptStateFile other(folder, "/models/other.gguf", savedKey);
    // The key is equal on both sides, so the model path given to the constructor must be what
    // separates the two files.
    EXPECT_NE(other.path(), LlamaPromptStateFile(folder, "/models/qwen.gguf", savedKey).path());
    EXPECT_FALSE(other.read(savedPart).has_value());
    // Much shorter than the first state of 10,000 bytes, so leftovers of the old content would
    // make the read below differ.
    const auto newer = someState(333);
    ASSERT_TRUE(LlamaPromptStateFile(folder, "/models/qwen.gguf", savedKey).write(longer, newer));
    EXPECT_EQ(LlamaPromptStateFile(folder, "/models/qwen.gguf", savedKey).read(longer), newer);
    EXPECT_FALSE(LlamaPromptStateFile(folder, "/models/qwen.gguf", savedKey).read(savedPart).has_value());
    // Counts every directory entry, so this also shows that the failed read for the other model
    // created nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary files are left behind";
}

// A truncated, damaged or foreign file is never returned; it is deleted so
// the next save writes it anew.
TEST(LlamaPromptStateFileTest, DamagedTruncatedAndForeignFilesAreIgnoredAndDeleted) {
    test::TempDir dir;
    const std::string folder = dir.path().toStdString();
    const LlamaPromptStateFile file(folder, "/models/qwen.gguf", savedKey);
    const auto state = someState(4096);
    ASSERT_TRUE(file.write(savedPart, state));
    const std::vector<char> good = bytesOf(file.path());
    ASSERT_GT(good.size(), state.size());
    // The state is followed by an 8-byte checksum, so counting back from the end finds its first
    // byte without knowing how long the header and key are.
    const std::size_t stateStart = good.size() - 8 - state.size();

    using Damage = std::function<void(std::vector<char>&)>;
    const auto cutTo = [](std::size_t size) {
        // The size is captured by value because the returned function runs long after cutTo has
        // ended.
        return Damage([size](std::vector<char>& b) { b.resize(size); });
    };
    // XOR with 0x10 inverts one bit, so the byte is certain to change whatever it held.
    const auto flip = [](std::size_t at) { return Damage([at](std::vector<char>& b) { b[at] ^= 0x10; }); };
    struct Row {
        const char* what;
        Damage damage;
    } rows[] = {
        {"empty", cutTo(0)},
        {"cut inside the magic", cutTo(3)},
        {"cut inside the key", cutTo(20)},
        {"cut inside the state", cutTo(stateStart + 100)},
        {"the checksum missing", cutTo(good.size() - 8)},
        {"one byte more", [](std::vector<char>& b) { b.push_back('x'); }},
        {"a byte of the state flipped", flip(stateStart + 2000)},
        {"the last state byte flipped", flip(good.size() - 9)},
        {"the checksum flipped", flip(good.size() - 1)},
        {"the state length made huge", flip(stateStart - 1)},
        {"another format version", flip(8)},
        {"a model file in its place",
         [](std::vector<char>& b) {
             b.assign({'G', 'G', 'U', 'F', 3, 0, 0, 0});
         }},
        {"a text file in its place",
         [](std::vector<char>& b) {
             // Starts with the same eight characters as a state file, so the magic alone cannot be
             // what rejects it.
             const std::string text = "WFPSTATE but not really\n";
             b.assign(text.begin(), text.end());
         }},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row keeps the damages from adding up.
        std::vector<char> bytes = good;
        row.damage(bytes);
        overwrite(file.path(), bytes);
        std::string reason;
        EXPECT_FALSE(file.read(savedPart, &reason).has_value()) << row.what;
        EXPECT_FALSE(reason.empty()) << row.what;
        EXPECT_FALSE(fs::exists(file.path())) << row.what << ": deleted";
        // The read just deleted the file, so this save starts from none. The read after it shows
        // that a rejected file does not block later saves.
        ASSERT_TRUE(file.write(savedPart, state)) << row.what << ": replaced";
        EXPECT_EQ(file.read(savedPart), state) << row.what;
    }

    // No file is no reason; a folder that cannot be made is a failed save.
    file.discard();
    // Starts non-empty so that the check below proves read clears it when there is no file.
    std::string reason = "x";
    EXPECT_FALSE(file.read(savedPart, &reason).has_value());
    EXPECT_TRUE(reason.empty());
    const std::string blocker = dir.file(QStringLiteral("a-file")).toStdString();
    // A regular file where a parent folder is needed makes creating the folder fail for every
    // user, root included, which a permission change would not.
    overwrite(blocker, {'x'});
    EXPECT_FALSE(
        LlamaPromptStateFile(blocker + "/state", "/models/qwen.gguf", savedKey).write(savedPart, state));
    EXPECT_FALSE(file.write(savedPart, {})) << "an empty state is not saved";
}

// The identity contains the path, stays equal while the file is untouched, and changes with its
// size or its modification time.
TEST(LlamaPromptStateFileTest, ModelIdentityFollowsTheFile) {
    test::TempDir dir;
    const std::string model = dir.file(QStringLiteral("model.gguf")).toStdString();
    EXPECT_EQ(LlamaPromptStateFile::modelIdentity(model), "") << "no file, no identity";
    overwrite(model, {'G', 'G', 'U', 'F'});
    const std::string first = LlamaPromptStateFile::modelIdentity(model);
    EXPECT_NE(first.find(model), std::string::npos);
    EXPECT_EQ(LlamaPromptStateFile::modelIdentity(model), first);
    overwrite(model, {'G', 'G', 'U', 'F', 0});
    EXPECT_NE(LlamaPromptStateFile::modelIdentity(model), first) << "another size";
    const std::string resized = LlamaPromptStateFile::modelIdentity(model);
    // Setting the time back by an hour changes it for certain, where a quick rewrite could land on
    // the same timestamp. The content stays at five bytes, so only the time differs from the
    // resized identity.
    fs::last_write_time(model, fs::last_write_time(model) - std::chrono::hours(1));
    EXPECT_NE(LlamaPromptStateFile::modelIdentity(model), resized) << "another modification time";
    EXPECT_NE(LlamaPromptStateFile::libraryIdentity().find("llama.cpp"), std::string::npos);
}

// What the sweep at start and after a model's removal takes away: the state
// of a model that is gone or was replaced, files that are not a state, and
// the temporary files of a writer that ended mid-save;
// those of a model that is still there, a save in progress in this process and
// unrelated files stay.
TEST(LlamaPromptStateFileTest, RemoveStaleTakesOnlyWhatCanNeverBeReadAgain) {
    test::TempDir dir;
    const std::string folder = dir.file(QStringLiteral("state")).toStdString();
    const auto state = someState(1'000);
    // Models lie beside the state folder, not in it, so the sweep meets only states and the files
    // planted there.
    const auto modelFile = [&](const char* name, std::vector<char> bytes) {
        const std::string path = dir.file(QString::fromLatin1(name)).toStdString();
        overwrite(path, bytes);
        return path;
    };
    // The key holds the model's identity at the moment of saving. The model must therefore exist
    // when this is called and be removed or changed only afterwards.
    const auto saveFor = [&](const std::string& model) {
        const LlamaPromptStateFile file(folder, model,
                                        {LlamaPromptStateFile::modelIdentity(model), savedKey.library, 4096});
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and would not
        // compile in a lambda that returns a path.
        EXPECT_TRUE(file.write(savedPart, state));
        return file.path();
    };
    const std::string kept = saveFor(modelFile("kept.gguf", {'G', 'G', 'U', 'F'}));
    const std::string gone = modelFile("gone.gguf", {'G', 'G', 'U', 'F'});
    const std::string goneState = saveFor(gone);
    fs::remove(gone);
    const std::string replaced = modelFile("replaced.gguf", {'G', 'G', 'U', 'F'});
    const std::string replacedState = saveFor(replaced);
    // Grows the model from four bytes to six, so its identity no longer matches the one in the
    // state saved a line earlier.
    overwrite(replaced, {'G', 'G', 'U', 'F', 1, 2});
    // Carries the suffix of a state file but not its content. Writing it works only because the
    // saves above have created the folder.
    const std::string garbage = folder + "/0123456789abcdef.llama-state";
    overwrite(garbage, {'n', 'o', 'p', 'e'});
    // Above the kernel's largest pid: a writer that cannot be running.
    std::ifstream pidMax("/proc/sys/kernel/pid_max");
    // Stays zero if the limit cannot be read, and the assertion then stops the test before a
    // made-up pid is used.
    long largestPid = 0;
    pidMax >> largestPid;
    ASSERT_GT(largestPid, 0);
    const std::string endedWriter = kept + ".tmp-" + std::to_string(largestPid + 1) + "-0";
    overwrite(endedWriter, {'x'});
    // The pid in the name is this running process, so the file counts as a save in progress,
    // unlike the one above.
    const std::string ownWriter = kept + ".tmp-" + std::to_string(::getpid()) + "-7";
    overwrite(ownWriter, {'x'});
    const std::string unrelated = folder + "/notes.txt";
    overwrite(unrelated, {'x'});

    auto removed = LlamaPromptStateFile::removeStale(folder);
    // Directory entries come in no fixed order, so both lists are sorted before they are compared.
    std::ranges::sort(removed);
    std::vector<std::string> expected{goneState, replacedState, garbage, endedWriter};
    std::ranges::sort(expected);
    EXPECT_EQ(removed, expected);
    for (const std::string& path : {kept, ownWriter, unrelated}) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(LlamaPromptStateFile::removeStale(folder).empty()) << "a second sweep finds nothing";
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(LlamaPromptStateFile::removeStale(folder + "/missing").empty());
}

} // namespace
} // namespace wf
