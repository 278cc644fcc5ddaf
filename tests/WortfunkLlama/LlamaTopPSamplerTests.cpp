#include "WortfunkLlama/LlamaThreads.h"
#include "WortfunkLlama/LlamaTopPSampler.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <QDir>

#include <sched.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace wf {
namespace {

// llama.cpp's own chain of top-p, temperature and seeded distribution, fed
// the logits the way llama_sampler_sample feeds it.
class LibraryChain {
public:
    LibraryChain(float topP, float temperature, std::uint32_t seed)
        : chain_(llama_sampler_chain_init(llama_sampler_chain_default_params()), llama_sampler_free) {
        llama_sampler_chain_add(chain_.get(), llama_sampler_init_top_p(topP, 1));
        llama_sampler_chain_add(chain_.get(), llama_sampler_init_temp(temperature));
        llama_sampler_chain_add(chain_.get(), llama_sampler_init_dist(seed));
    }
    std::int32_t sample(const std::vector<float>& logits) {
        candidates_.resize(logits.size());
        for (std::size_t i = 0; i < logits.size(); ++i) {
            candidates_[i] = {static_cast<llama_token>(i), logits[i], 0.0f};
        }
        llama_token_data_array array{candidates_.data(), candidates_.size(), -1, false};
        llama_sampler_apply(chain_.get(), &array);
        const llama_token token = array.data[array.selected].id;
        llama_sampler_accept(chain_.get(), token);
        return token;
    }

private:
    std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> chain_;
    std::vector<llama_token_data> candidates_;
};

enum class Shape {
    flat,      // random weights: the top 256 never reach p
    peaked,    // a trained model: a few candidates carry the mass
    coarse,    // few distinct values, thousands of equal logits at the top
    twoLevels, // half the vocabulary at each of two values in neighbouring buckets
    wide,      // spread far beyond the library's bucket range
    normal,    // random weights of a real shape: a long tail below a few hundred likely ones
    plateau,   // normal, its top cut off to one value: equal logits above a long tail
};

std::vector<float> logitsOf(Shape shape, std::size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> logits(count);
    for (float& logit : logits) {
        const float u = uniform(random);
        switch (shape) {
        case Shape::normal:
            logit = normal(random);
            break;
        case Shape::plateau: {
            const float n = normal(random);
            logit = n > 2.5f ? 2.5f : n - 1.5f;
            break;
        }
        case Shape::flat:
            logit = u;
            break;
        case Shape::peaked:
            logit = u - 8.0f;
            break;
        case Shape::coarse:
            logit = std::round(u * 4.0f) / 4.0f;
            break;
        case Shape::twoLevels:
            logit = u < 0.0f ? 0.0f : -0.05f;
            break;
        case Shape::wide:
            logit = u * 15.0f;
            break;
        }
    }
    if (shape == Shape::peaked) {
        for (std::size_t k = 0; k < 4 && k < count; ++k) {
            logits[random() % count] = 6.0f + static_cast<float>(k);
        }
    }
    return logits;
}

// Draw after draw, on fresh logits each time, the sampler picks what the
// library's chain picks from the same seed; the cases cover every way the
// library orders candidates (heap sort of a small vocabulary, bucket sort,
// its first look at 256, the full sort) and ties inside and at the bottom
// of its buckets.
TEST(LlamaTopPSamplerTest, DrawsTheTokensOfTheLibraryChain) {
    constexpr std::size_t qwenVocabulary = 151936;
    struct Row {
        const char* what;
        Shape shape;
        std::size_t vocabulary;
        float topP;
        float temperature;
    } rows[] = {
        {"small vocabulary, heap-sorted", Shape::flat, 100, 0.9f, 1.0f},
        {"vocabulary under 1024, bucket-sorted", Shape::flat, 600, 0.9f, 0.7f},
        {"flat, full sort, temperature 0.1", Shape::flat, qwenVocabulary, 0.9f, 0.1f},
        {"flat, full sort, temperature 1", Shape::flat, qwenVocabulary, 0.9f, 1.0f},
        {"peaked, first look suffices", Shape::peaked, qwenVocabulary, 0.9f, 0.1f},
        {"peaked, temperature 1", Shape::peaked, qwenVocabulary, 0.95f, 1.0f},
        {"thousands of equal logits at the top", Shape::coarse, qwenVocabulary, 0.9f, 0.1f},
        {"equal logits deep in the kept set", Shape::coarse, qwenVocabulary, 0.5f, 1.0f},
        {"equal logits in the lowest bucket", Shape::twoLevels, qwenVocabulary, 0.99f, 1.0f},
        {"logits beyond the buckets", Shape::wide, qwenVocabulary, 0.9f, 1.0f},
        {"small vocabulary with ties", Shape::coarse, 100, 0.8f, 1.0f},
        {"normal, temperature 0.1", Shape::normal, qwenVocabulary, 0.9f, 0.1f},
        {"normal, temperature 0.3", Shape::normal, qwenVocabulary, 0.9f, 0.3f},
        {"normal, low p", Shape::normal, qwenVocabulary, 0.05f, 0.1f},
        {"normal under a plateau of equal logits", Shape::plateau, qwenVocabulary, 0.9f, 0.1f},
    };
    for (const Row& row : rows) {
        constexpr std::uint32_t seed = 42;
        LibraryChain library(row.topP, row.temperature, seed);
        LlamaTopPSampler sampler(row.topP, row.temperature, seed);
        std::mt19937 random(7);
        std::set<std::int32_t> distinct;
        for (int draw = 0; draw < 24; ++draw) {
            const std::vector<float> logits = logitsOf(row.shape, row.vocabulary, random);
            const std::int32_t expected = library.sample(logits);
            ASSERT_EQ(sampler.sample(logits.data(), static_cast<std::int32_t>(logits.size())), expected)
                << row.what << ", draw " << draw;
            distinct.insert(expected);
        }
        EXPECT_GT(distinct.size(), 3U) << row.what << ": the draws never vary, the check would be blind";
    }
}

TEST(LlamaTopPSamplerTest, ResetStartsTheSeedOverAndOnlyPlainSettingsAreHandled) {
    std::mt19937 random(3);
    const std::vector<float> logits = logitsOf(Shape::flat, 5000, random);
    LlamaTopPSampler sampler(0.9f, 1.0f, 5);
    std::vector<std::int32_t> first;
    for (int i = 0; i < 8; ++i) {
        first.push_back(sampler.sample(logits.data(), 5000));
    }
    sampler.reset();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sampler.sample(logits.data(), 5000), first[static_cast<std::size_t>(i)]) << i;
    }

    EXPECT_TRUE(LlamaTopPSampler::handles(0.9f, 0.1f, 42));
    EXPECT_FALSE(LlamaTopPSampler::handles(1.0f, 0.1f, 42)) << "top-p 1 keeps everything unsorted";
    EXPECT_FALSE(LlamaTopPSampler::handles(0.0f, 0.1f, 42));
    EXPECT_FALSE(LlamaTopPSampler::handles(0.9f, 0.0f, 42)) << "temperature 0 is greedy";
    EXPECT_FALSE(LlamaTopPSampler::handles(0.9f, 0.1f, LLAMA_DEFAULT_SEED)) << "a random seed";
}

TEST(LlamaThreadsTest, EveryFreeCoreForARequestOneLessForTheWarmUp) {
    struct Row {
        std::int32_t cores;
        std::int32_t request;
        std::int32_t warmUp;
    } rows[] = {{16, 16, 15}, {8, 8, 7}, {4, 4, 3}, {2, 2, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const Row& row : rows) {
        const LlamaThreads threads = LlamaThreads::forFreeCores(row.cores);
        EXPECT_EQ(threads.generation, row.request) << row.cores;
        EXPECT_EQ(threads.prompt, row.request) << row.cores;
        EXPECT_EQ(threads.warmUp, row.warmUp) << row.cores;
    }
    const LlamaThreads here = LlamaThreads::now();
    EXPECT_GE(here.generation, 1);
    EXPECT_LE(here.generation, LlamaThreads::physicalCores("/sys/devices/system/cpu"));
    EXPECT_EQ(LlamaThreads::forModel(1'200'000).generation, 1) << "a generated test model";
    EXPECT_GE(LlamaThreads::forModel(400'000'000).generation, 1);
}

// Free CPUs become free cores in proportion: with two hyper-threads a core,
// a core whose other half is busy is no free core.
TEST(LlamaThreadsTest, FreeCpusBecomeFreeCores) {
    struct Row {
        std::int32_t freeCpus;
        std::int32_t allowedCpus;
        std::int32_t physicalCores;
        std::int32_t freeCores;
    } rows[] = {{4, 4, 4, 4}, {3, 4, 4, 3}, {1, 4, 4, 1}, {8, 8, 4, 4}, {7, 8, 4, 3},
                {2, 8, 4, 1}, {1, 8, 4, 1}, {9, 8, 4, 4}, {3, 4, 0, 3}};
    for (const Row& row : rows) {
        EXPECT_EQ(LlamaThreads::freeCores(row.freeCpus, row.allowedCpus, row.physicalCores), row.freeCores)
            << row.freeCpus << " of " << row.allowedCpus << " CPUs, " << row.physicalCores << " cores";
    }
}

// Two hyper-threads of one core count once; a CPU without topology is no core.
TEST(LlamaThreadsTest, HyperThreadsOfOneCoreCountOnce) {
    test::TempDir dir;
    const auto cpu = [&](int number, const char* package, const char* core) {
        const QString folder = QStringLiteral("cpu%1/topology/").arg(number);
        dir.write(folder + QStringLiteral("physical_package_id"), QByteArray(package) + '\n');
        dir.write(folder + QStringLiteral("core_id"), QByteArray(core) + '\n');
    };
    cpu(0, "0", "0");
    cpu(1, "0", "1");
    cpu(2, "0", "0"); // sibling of cpu0
    cpu(3, "1", "0"); // same core id on another package
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("cpu4"))));
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int i = 0; i < 4; ++i) {
        if (CPU_ISSET(i, &allowed) == 0) {
            GTEST_SKIP() << "this process may not run on CPUs 0 to 3";
        }
    }
    EXPECT_EQ(LlamaThreads::physicalCores(dir.path().toStdString()), 3);
    EXPECT_EQ(LlamaThreads::physicalCores(dir.file(QStringLiteral("missing")).toStdString()), 0);
}

} // namespace
} // namespace wf
