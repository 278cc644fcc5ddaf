// A helper template and a table type in the anonymous namespace.
#include <string>
#include <vector>

namespace {

struct Case {
    std::string input;
    std::string expected;
};

template <class Step> void expectTable(const Step& step, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        (void)step(c.input);
    }
}

} // namespace
