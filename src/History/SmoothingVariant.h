#pragma once

#include <QString>
#include <QUuid>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace wf {

// One Layer-3 output made for comparison with the delivered text.
struct SmoothingVariant {
    QUuid id;
    QString backend; // backend and prompt as shown to the user
    QString text;
    std::int64_t latencyMs = 0;
    std::optional<QString> systemPrompt;
    std::optional<QString> inputText;
    std::optional<QString> promptStyleTag;
    bool operator==(const SmoothingVariant&) const = default;

    // A JSON array of variant objects; absent keys for absent optionals.
    static nlohmann::json toJSON(const std::vector<SmoothingVariant>& variants);
    static std::optional<std::vector<SmoothingVariant>> fromJSON(const nlohmann::json& json);
};

} // namespace wf
