#pragma once

#include "WortfunkLlama/LlamaPromptStateFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

struct llama_context;
struct llama_model;

namespace wf {

// What a context's memory (llama.cpp's cache of sequence 0) holds, and how a
// new prompt gets there with the least decoding.
//
// The memory keeps the tokens of the previous completion: a new prompt
// decodes only what follows the longest prefix it shares with them (the
// system prompt, as long as settings and lexicon stay the same), and the rest
// is dropped first. The answer is the one a cleared memory would give.
//
// One more system prompt's part is kept aside (its state copied out of the
// memory), so two prompts in turn both stay decoded: the plain one and the one
// adapted to each dictation, whose tokens the next adapted prompt shares up to
// the first that depends on the dictation. A prompt whose tokens leave the
// memory's part keeps that part aside when nothing is kept yet; a prompt that
// shares more with the part aside than with the memory exchanges the two (the
// memory's part goes aside), so only what follows is decoded.
//
// With a prompt state file the system prompt's part also survives a restart:
// a part that covers more of a prompt than the memory does is restored from
// it (`LlamaPromptStateFile`).
//
// Not thread-safe: its context's completion lock guards it.
class LlamaPromptMemory {
public:
    // Tokens decoded per piece of a prompt: a decode cut by a deadline keeps
    // the pieces before it, and a warm-up yields to a completion between two.
    static constexpr std::int32_t pieceTokens = 64;

    LlamaPromptMemory(llama_model* model, llama_context* context);

    // The tokens whose state the memory holds, in position order.
    const std::vector<std::int32_t>& tokens() const { return cached_; }
    // Whether drafted tokens that were not kept can be dropped again (a
    // recurrent state cannot).
    bool dropsTokens() const;

    // Before `prompt` is decoded: keeps the memory's system prompt part aside
    // or exchanges it with the one aside, drops what `prompt` does not share
    // and, where the saved part (`systemPart`) covers more, restores it.
    // Returns how many of its tokens the memory holds (at most all but the
    // last, whose logits pick the first answer token).
    std::size_t bringTo(const std::vector<std::int32_t>& prompt, const std::vector<std::int32_t>& systemPart);
    // For a warm-up of `part` alone: as `bringTo` for a prompt that goes on
    // after it; the memory may then hold all of it.
    std::size_t bringToPart(const std::vector<std::int32_t>& part);
    // Decodes `tokens` from what the memory holds on, in pieces, while
    // `goOn()` says so between them; each piece joins the memory as it is
    // decoded. Returns llama_decode's result of the last piece (0: all went
    // well, or stopped between pieces).
    std::int32_t decodeFrom(std::span<const std::int32_t> tokens, const std::function<bool()>& goOn);
    // How many of the memory's first tokens are a system prompt's part.
    void setSystemPart(std::size_t length) { cachedPart_ = std::min(length, cached_.size()); }

    // Tokens decoded after the memory's (the drawn token and kept drafted ones).
    void append(std::span<const std::int32_t> decoded);
    // Drops whatever the memory holds past its tokens (drafted tokens that
    // were not kept); false when it cannot.
    bool dropUndecided();
    // After a cancelled completion of `prompt`: keeps the part of it the
    // memory holds (whatever the cut decode left) and drops the rest, the
    // answer included; clears the memory where that cannot be known.
    void keepDecodedPrompt(const std::vector<std::int32_t>& prompt, std::size_t partLength);
    void forget();

    // Where the system prompt's part is kept between runs; absent: nowhere.
    void keepIn(std::optional<LlamaPromptStateFile> file);
    const std::optional<LlamaPromptStateFile>& stateFile() const { return stateFile_; }
    // The memory's state of `part` (all it holds) when its file does not have it yet.
    std::optional<std::vector<std::uint8_t>> unsavedState(const std::vector<std::int32_t>& part);
    // `part` was saved to the file at `path`.
    void saved(const std::vector<std::int32_t>& part, const std::string& path);

private:
    // Drops from the memory everything after the prefix `prompt` shares with
    // it (at most all but its last token) and returns that prefix's length.
    std::size_t reusePrefix(const std::vector<std::int32_t>& prompt);
    void switchParts(const std::vector<std::int32_t>& prompt);
    bool restoreSaved(const std::vector<std::int32_t>& part);
    // Replaces the memory with `state`, the state of `part`; false (memory
    // cleared) when the library refuses it.
    bool loadPartState(const std::vector<std::int32_t>& part, const std::vector<std::uint8_t>& state);
    std::vector<std::uint8_t> copyState() const;

    llama_model* model_;
    llama_context* context_;
    std::vector<std::int32_t> cached_;
    std::size_t cachedPart_ = 0;
    // The system prompt part kept aside and its state; both empty: none.
    std::vector<std::int32_t> asidePart_;
    std::vector<std::uint8_t> asideState_;
    std::optional<LlamaPromptStateFile> stateFile_;
    // The part whose state the file holds (empty: none known).
    std::vector<std::int32_t> savedPart_;
};

} // namespace wf
