#pragma once

// A null-terminated array of C strings over owned copies of the strings
// given, as argv and envp take them.
#include <string>
#include <vector>

namespace wf::test {

class CStrings {
public:
    explicit CStrings(std::vector<std::string> values)
        : values_(std::move(values)) {
        for (std::string& value : values_) {
            pointers_.push_back(value.data());
        }
        pointers_.push_back(nullptr);
    }
    CStrings(const CStrings&) = delete;
    CStrings& operator=(const CStrings&) = delete;

    char* const* data() const { return pointers_.data(); }
    int count() const { return static_cast<int>(values_.size()); }

private:
    std::vector<std::string> values_;
    std::vector<char*> pointers_;
};

} // namespace wf::test
