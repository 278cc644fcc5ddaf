// The number tables run twice under CTest, with LC_ALL=de_DE.UTF-8 and with
// LC_ALL=C. A test binary keeps the "C" locale unless it asks for the
// environment's, so this one does before any test runs.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

namespace {

const char* const requestedLocale = [] {
    const char* applied = std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale(""));
    } catch (const std::runtime_error&) {
        // Reported by the test below.
    }
    return applied;
}();

} // namespace

TEST(ProcessLocale, TheEnvironmentsLocaleIsActive) {
    const char* lcAll = std::getenv("LC_ALL");
    ASSERT_NE(requestedLocale, nullptr)
        << "locale " << (lcAll ? lcAll : "(unset)") << " is not available; run scripts/setup to generate it";
    if (lcAll != nullptr && std::string(lcAll).starts_with("de_DE")) {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        EXPECT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
    }
}
