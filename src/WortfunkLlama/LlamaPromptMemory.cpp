/*
 * Keeps a list of token ids in step with what llama.cpp holds for sequence 0, so that a new prompt
 * decodes only the tail it does not share. A prompt first passes `switchParts`, which may trade
 * the memory's system part with the one aside, then `reusePrefix`, which cuts list and memory to
 * the common prefix, and where the file covers more, `restoreSaved`. `decodeFrom` and `append`
 * then lengthen the list again. Later calls take `cached_.size()` as the next position to fill, so
 * a change to the memory must be matched in `cached_`, and `cachedPart_` must not exceed it.
 */
#include "WortfunkLlama/LlamaPromptMemory.h"

#include "WortfunkLlama/LlamaLog.h"

#include <llama.h>

#include <algorithm>

namespace wf {

namespace {

// The comparison stops at the end of the shorter list: {1, 2, 3} and {1, 2} share 2, and an empty
// list shares 0.
std::size_t sharedPrefix(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    return static_cast<std::size_t>(std::ranges::mismatch(a, b).in1 - a.begin());
}

} // namespace

LlamaPromptMemory::LlamaPromptMemory(llama_model* model, llama_context* context)
    : model_(model)
    , context_(context) {}

bool LlamaPromptMemory::dropsTokens() const {
    return llama_get_memory(context_) != nullptr && !llama_model_is_recurrent(model_) &&
           !llama_model_is_hybrid(model_);
}

std::size_t LlamaPromptMemory::bringTo(const std::vector<std::int32_t>& prompt,
                                       const std::vector<std::int32_t>& systemPart) {
    switchParts(prompt);
    const std::size_t reused = reusePrefix(prompt);
    // A saved system prompt part that covers more than the memory does; a
    // restore replaces the memory, a refused one clears it.
    const bool restored = stateFile_ && !systemPart.empty() && systemPart.size() < prompt.size() &&
                          sharedPrefix(systemPart, prompt) > reused && restoreSaved(systemPart);
    // After a restore the prefix has to be measured again: with 40 tokens shared before and a
    // saved part of 300, the result becomes 300. A state the library refused has emptied
    // `cached_`, so the old count is void; a file that was merely unsuitable leaves memory and
    // count as they were.
    if (restored || cached_.size() < reused) {
        return reusePrefix(prompt);
    }
    return reused;
}

std::size_t LlamaPromptMemory::bringToPart(const std::vector<std::int32_t>& part) {
    std::vector<std::int32_t> prompt = part;
    prompt.push_back(0); // reusePrefix keeps all but the last token
    switchParts(prompt);
    const std::size_t done = reusePrefix(prompt);
    if (done < part.size() && stateFile_ && restoreSaved(part)) {
        return part.size();
    }
    // A refused restore has cleared the memory, so the count taken before it may be too high.
    return std::min(done, cached_.size());
}

std::int32_t LlamaPromptMemory::decodeFrom(std::span<const std::int32_t> tokens,
                                           const std::function<bool()>& goOn) {
    std::int32_t result = 0;
    // `cached_` must already be a prefix of `tokens`; only the lengths are compared here. With 100
    // of 300 tokens held, the pieces are 64, 64, 64 and 8.
    while (cached_.size() < tokens.size() && result == 0 && goOn()) {
        const std::size_t done = cached_.size();
        const std::size_t piece = std::min<std::size_t>(pieceTokens, tokens.size() - done);
        const auto first = tokens.subspan(done, piece);
        // The batch carries no positions, so the library goes on after the last one in the memory;
        // leftovers past `cached_` must be gone by then. The cast is there because the batch takes
        // a non-const pointer.
        result = llama_decode(context_, llama_batch_get_one(const_cast<llama_token*>(first.data()),
                                                            static_cast<std::int32_t>(piece)));
        if (result == 0) {
            cached_.insert(cached_.end(), first.begin(), first.end());
        }
    }
    return result;
}

void LlamaPromptMemory::append(std::span<const std::int32_t> decoded) {
    cached_.insert(cached_.end(), decoded.begin(), decoded.end());
}

bool LlamaPromptMemory::dropUndecided() {
    llama_memory_t memory = llama_get_memory(context_);
    // An end of -1 means up to the last position. With 120 tokens listed and drafts at 120 to 124,
    // those five go.
    return memory != nullptr && llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(cached_.size()), -1);
}

// For cached tokens 1, 2, 3, 4 and the prompt 1, 2, 3 the match is 3, the cap makes it 2, and
// positions from 2 on are dropped so that token 3 is decoded again.
std::size_t LlamaPromptMemory::reusePrefix(const std::vector<std::int32_t>& prompt) {
    llama_memory_t memory = llama_get_memory(context_);
    if (memory == nullptr) {
        cached_.clear();
        return 0;
    }
    // The last prompt token is always decoded again: its logits pick the first
    // answer token.
    std::size_t shared =
        std::min<std::size_t>(sharedPrefix(prompt, cached_), prompt.empty() ? 0 : prompt.size() - 1);
    // Some memories cannot drop a tail (recurrent state); they start over.
    if (shared == 0 || !llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(shared), -1)) {
        llama_memory_clear(memory, true);
        shared = 0;
    }
    cached_.resize(shared);
    cachedPart_ = std::min(cachedPart_, shared);
    return shared;
}

void LlamaPromptMemory::keepDecodedPrompt(const std::vector<std::int32_t>& prompt, std::size_t partLength) {
    llama_memory_t memory = llama_get_memory(context_);
    // The answer can only be cut off a memory that drops a tail; a recurrent or hybrid one is
    // cleared instead.
    if (!dropsTokens()) {
        forget();
        return;
    }
    // The positions before the prompt's decode are its shared prefix; a cut
    // decode leaves the batches it finished, the prompt's tokens in order,
    // and drops the one it was in. Whatever lies past the prompt is answer.
    const llama_pos first = llama_memory_seq_pos_min(memory, 0);
    const llama_pos last = llama_memory_seq_pos_max(memory, 0);
    // The count comes from the memory's positions, not from `cached_`, which may not match after a
    // cut decode. Only a sequence starting at position 0 is a prefix. For a prompt of 80 tokens, a
    // last position of 99 keeps 80 and one of 49 keeps 50.
    const std::size_t held = first == 0 && last >= 0 ? static_cast<std::size_t>(last) + 1 : 0;
    const std::size_t keep = std::min(held, prompt.size());
    if (keep == 0 || !llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(keep), -1)) {
        forget();
        return;
    }
    cached_.assign(prompt.begin(), prompt.begin() + static_cast<std::ptrdiff_t>(keep));
    cachedPart_ = std::min(partLength, keep);
    LlamaLog::write(LlamaLog::Level::debug, "prompt cache: kept " + std::to_string(keep) + " of " +
                                                std::to_string(prompt.size()) +
                                                " prompt tokens of a cancelled completion");
}

// The part kept aside and the state file stay untouched, which `loadPartState` relies on when it
// loads the part aside.
void LlamaPromptMemory::forget() {
    cached_.clear();
    cachedPart_ = 0;
    if (llama_memory_t memory = llama_get_memory(context_)) {
        llama_memory_clear(memory, true);
    }
}

void LlamaPromptMemory::keepIn(std::optional<LlamaPromptStateFile> file) {
    // What another file holds is not known yet, so `unsavedState` may offer the part again.
    savedPart_.clear();
    stateFile_ = std::move(file);
}

bool LlamaPromptMemory::restoreSaved(const std::vector<std::int32_t>& part) {
    if (!stateFile_ || llama_get_memory(context_) == nullptr || part.empty()) {
        return false;
    }
    std::string why;
    const auto state = stateFile_->read(part, &why);
    if (!state) {
        // An empty reason means there is no file, which is not worth a log line.
        if (!why.empty()) {
            LlamaLog::write(LlamaLog::Level::debug,
                            "prompt state: ignored " + stateFile_->path() + ": " + why);
        }
        return false;
    }
    if (!loadPartState(part, *state)) {
        stateFile_->discard();
        LlamaLog::write(LlamaLog::Level::warning,
                        "prompt state: the library refused " + stateFile_->path() + "; deleted");
        return false;
    }
    // The file already has this part, so `unsavedState` will not offer it for another save.
    savedPart_ = part;
    LlamaLog::write(LlamaLog::Level::info, "prompt state: restored " + std::to_string(part.size()) +
                                               " system prompt tokens from " + stateFile_->path());
    return true;
}

bool LlamaPromptMemory::loadPartState(const std::vector<std::int32_t>& part,
                                      const std::vector<std::uint8_t>& state) {
    llama_memory_t memory = llama_get_memory(context_);
    // `part` must not refer to `cached_`, which is emptied here before `part` is read.
    forget();
    if (memory == nullptr || part.empty()) {
        return false;
    }
    // The library checks the state's shape against this context; the
    // positions it then holds must be exactly those of the part.
    const bool loaded = llama_state_seq_set_data(context_, state.data(), state.size(), 0) == state.size() &&
                        llama_memory_seq_pos_min(memory, 0) == 0 &&
                        llama_memory_seq_pos_max(memory, 0) == static_cast<llama_pos>(part.size()) - 1;
    if (!loaded) {
        forget();
        return false;
    }
    cached_ = part;
    cachedPart_ = part.size();
    return true;
}

void LlamaPromptMemory::switchParts(const std::vector<std::int32_t>& prompt) {
    llama_memory_t memory = llama_get_memory(context_);
    if (memory == nullptr) {
        return;
    }
    const std::size_t inMemory = sharedPrefix(cached_, prompt);
    const std::size_t aside = sharedPrefix(asidePart_, prompt);
    // Without a known system part `cachedPart_` is 0 and this is never true.
    const bool leavesPart = inMemory < cachedPart_;
    const bool bringBack = aside > inMemory;
    // Say the memory holds part A of 300 tokens, nothing is aside, and prompt B shares 10: A is
    // copied aside. When A's prompt returns, 300 aside beats 10 in memory and the two are
    // exchanged. If a part is already aside and brings no gain, it stays and the memory's part is
    // given up.
    if (!bringBack && !(leavesPart && asidePart_.empty())) {
        return;
    }
    // The memory's part is copied out; what follows it goes anyway.
    std::vector<std::int32_t> part;
    std::vector<std::uint8_t> state;
    // The copy must come before `loadPartState` overwrites the memory, and the tail must go first
    // so that the state covers exactly the tokens in `part`.
    if (leavesPart && llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(cachedPart_), -1)) {
        cached_.resize(cachedPart_);
        state = copyState();
        if (!state.empty()) {
            part = cached_;
        }
    }
    if (bringBack) {
        if (loadPartState(asidePart_, asideState_)) {
            LlamaLog::write(LlamaLog::Level::debug,
                            "prompt cache: brought back " + std::to_string(asidePart_.size()) +
                                " system prompt tokens kept aside (the memory shared " +
                                std::to_string(inMemory) + ")");
        } else {
            // Refused: nothing to come back to; the memory starts over.
            asidePart_.clear();
            asideState_.clear();
        }
    }
    // The part brought back stays aside too unless the memory's takes its place.
    if (!part.empty()) {
        asidePart_ = std::move(part);
        asideState_ = std::move(state);
    }
}

std::vector<std::uint8_t> LlamaPromptMemory::copyState() const {
    std::vector<std::uint8_t> state(llama_state_seq_get_size(context_, 0));
    // The buffer is cut to the bytes really written; an empty result tells the callers that there
    // is nothing to keep.
    state.resize(state.empty() ? 0 : llama_state_seq_get_data(context_, state.data(), state.size(), 0));
    return state;
}

std::optional<std::vector<std::uint8_t>>
LlamaPromptMemory::unsavedState(const std::vector<std::int32_t>& part) {
    // The memory must hold the part and nothing after it, so this has to be asked before the rest
    // of a prompt is decoded.
    if (!stateFile_ || part.empty() || cached_ != part || savedPart_ == part) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> state = copyState();
    if (state.empty()) {
        return std::nullopt;
    }
    return state;
}

void LlamaPromptMemory::saved(const std::vector<std::int32_t>& part, const std::string& path) {
    // A save may end after `keepIn` chose another file; that one must not count as holding the
    // part.
    if (stateFile_ && stateFile_->path() == path) {
        savedPart_ = part;
    }
}

} // namespace wf
