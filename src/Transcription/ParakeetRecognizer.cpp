/*
 * Wraps one parakeet context: load creates it, transcribe runs recordings on it one after another,
 * and the destructor frees it. A stop request sets a flag that the library polls through
 * callbacks, because the library knows nothing of stop tokens.
 */
#include "Transcription/ParakeetRecognizer.h"

#include "Platform/GgmlCpuBackend.h"
#include "Transcription/EngineLogBridge.h"
#include "Transcription/WhisperCppEngine.h"

#include <parakeet.h>

#include <QFile>
#include <limits>

namespace wf {

namespace {

bool abortCheck(void* userData) {
    return static_cast<const std::atomic<bool>*>(userData)->load(std::memory_order_acquire);
}

// The two callbacks have opposite meanings: true lets the encoder begin here, while true from
// abortCheck ends the run.
bool encoderBeginCheck(parakeet_context*, parakeet_state*, void* userData) {
    return !abortCheck(userData);
}

} // namespace

std::shared_ptr<ParakeetRecognizer> ParakeetRecognizer::load(const QString& modelPath) {
    EngineLogBridge::install();
    // The Parakeet library needs a CPU backend to open a model at all.
    if (!GgmlCpuBackend::load().loaded) {
        return nullptr;
    }
    parakeet_context_params params = parakeet_context_default_params();
    params.use_gpu = true;
    // Keeps the encoded bytes alive while the library reads the pointer.
    const QByteArray path = QFile::encodeName(modelPath);
    parakeet_context* context = parakeet_init_from_file_with_params(path.constData(), params);
    if (context == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<ParakeetRecognizer>(new ParakeetRecognizer(context));
}

ParakeetRecognizer::~ParakeetRecognizer() {
    parakeet_free(context_);
}

TranscriptionExpected<QString> ParakeetRecognizer::transcribe(std::span<const float> samples,
                                                              std::stop_token stop) {
    if (samples.empty()) {
        return QString();
    }
    // The library takes the sample count as an int, so a longer recording is refused before the
    // cast could change it.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(TranscriptionError::other(
            QStringLiteral("ParakeetEngineError"),
            QStringLiteral("recording of %1 samples exceeds the model's sample count").arg(samples.size())));
    }
    // Held until the segments are read, because they live in the shared context and the next run
    // would replace them.
    std::lock_guard guard(mutex_);
    // Must be declared before the stop callback: destruction runs in reverse, so the callback is
    // unregistered before the flag it writes to is gone. If a stop was already requested, the
    // callback fires during its construction and the run starts with the flag set.
    std::atomic<bool> aborted{false};
    std::stop_callback onStop(stop, [&aborted] { aborted.store(true, std::memory_order_release); });

    parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
    params.n_threads = WhisperCppEngine::recommendedThreadCount();
    params.no_context = true; // a fresh decoder state for every recording
    params.encoder_begin_callback = encoderBeginCheck;
    params.encoder_begin_callback_user_data = &aborted;
    params.abort_callback = abortCheck;
    params.abort_callback_user_data = &aborted;

    libraryRuns_.fetch_add(1);
    const int status = parakeet_full(context_, params, samples.data(), static_cast<int>(samples.size()));
    // Checked before the status, since an aborted run may also return non-zero and would otherwise
    // look like an engine failure. A stop that arrives just as the run succeeds discards the text
    // too.
    if (aborted.load()) {
        return std::unexpected(TranscriptionError::cancelled());
    }
    if (status != 0) {
        return std::unexpected(TranscriptionError::other(
            QStringLiteral("ParakeetEngineError"),
            QStringLiteral("parakeet_full returned non-zero status ") + QString::number(status)));
    }
    // Segments are joined as bytes and decoded once, so a UTF-8 character split between two
    // segments survives.
    QByteArray text;
    const int count = parakeet_full_n_segments(context_);
    for (int i = 0; i < count; ++i) {
        if (const char* segment = parakeet_full_get_segment_text(context_, i)) {
            text += segment;
        }
    }
    return QString::fromUtf8(text);
}

} // namespace wf
