// Members of a class defined out of line, a lambda constant, a macro and a
// function whose parameter is named like another source's helper: none of
// them clash with first.cpp.
#include <string>

#define WF_FIXTURE_VALUE 3

class Store {
public:
    std::string get(int key) const;
};

std::string Store::get(int key) const {
    const std::string Case = "expectTable";
    return Case + std::to_string(key);
}

namespace wf::test {
namespace {

const auto twice = [](int value) { return 2 * value; };

int apply(int expectTable) {
    return twice(expectTable) + WF_FIXTURE_VALUE;
}

} // namespace
} // namespace wf::test
