// The remote endpoint's stored form: what a damaged or hand-edited file may
// hold is refused as a whole, never half read and never thrown on.
#include "PostProcessing/Smoothing/SmoothingRemoteConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

TEST(SmoothingRemoteConfig, ReadsWhatItWritesAndRefusesValuesOfTheWrongKind) {
    struct Case {
        const char* json;
        std::optional<const char*> endpoint; // none: refused
        const char* model = "";
    };
    const Case cases[] = {
        {R"({"model":"qwen"})", "", "qwen"},
        {R"({"model":"","endpoint":null})", "", ""},
        {R"({"model":"m","endpoint":"https://llm.test:8443/v1?x=1"})", "https://llm.test:8443/v1?x=1", "m"},
        {R"({"model":"m","endpoint":"http://[::1]:8080/v1","extra":true})", "http://[::1]:8080/v1", "m"},
        {R"({"endpoint":"https://llm.test/v1"})", std::nullopt},
        {R"({"model":null})", std::nullopt},
        {R"({"model":7})", std::nullopt},
        {R"({"model":["m"]})", std::nullopt},
        {R"({"model":"m","endpoint":42})", std::nullopt},
        {R"({"model":"m","endpoint":{"url":"https://llm.test"}})", std::nullopt},
        {R"({"model":"m","endpoint":""})", std::nullopt},
        {R"({"model":"m","endpoint":"http://exa mple.test/"})", std::nullopt},
        {R"(["model","m"])", std::nullopt},
        {R"("m")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = SmoothingRemoteConfig::fromJSON(nlohmann::json::parse(c.json));
        if (!c.endpoint) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->model, QString::fromUtf8(c.model));
        const QString endpoint = QString::fromUtf8(*c.endpoint);
        EXPECT_EQ(read->endpoint, endpoint.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(endpoint)));
        // What it writes reads back as the same value.
        EXPECT_EQ(SmoothingRemoteConfig::fromJSON(read->toJSON()), read);
    }
}

} // namespace
} // namespace wf
