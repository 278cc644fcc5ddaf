/*
 * Runs German text through two formatters that tidy places: one normalises area codes, postal
 * codes and their towns, the other drops a comma before a known city. Each gets a fake reference
 * data set at construction, and apply then maps a whole text to a new one. The tables hold texts
 * to rewrite beside near misses that must come back unchanged. Rows pass from UTF-8 to UTF-16 and
 * back for comparison.
 */
#include "Layer2/AddressCommaFormatter.h"
#include "Layer2/GeoCodeFormatter.h"
#include "Layer2TestSupport.h"
#include "ReferenceDataFixtures.h"

#include <gtest/gtest.h>

using namespace wf;

namespace {

// Builds a fresh set on every call, so a test may add entries to its own without changing what the
// table rows see.
std::shared_ptr<FakeReferenceData> geoData() {
    auto data = std::make_shared<FakeReferenceData>();
    data->prefix("030").prefix("0221").prefix("089");
    data->postalCode("10115", "Berlin")
        .postalCode("60311", "Frankfurt am Main")
        .postalCode("80331", "München")
        .postalCode("99999", "Alt");
    return data;
}

} // namespace

class GeoCodeCases : public testing::TestWithParam<Case> {};

TEST_P(GeoCodeCases, FormatsKnownAreaCodesAndPostalCodes) {
    // Static, so one formatter built on first use serves all rows; apply must not depend on an
    // earlier row.
    static const GeoCodeFormatter step(geoData());
    EXPECT_EQ(u8(step.apply(u16(GetParam().input))), GetParam().expected);
}

// Brackets go only as a pair with a separator behind them: "(030) / 1234567" is rewritten, "(030
// 1234567" and "(030)1234567" are not. A town must belong to its code and match as a whole, so
// "10115, Hamburg" and "10115, Berliner Straße" stay. Matching ignores case but keeps the written
// form, as in "MÜNCHEN", and a line break does not count as a separator.
INSTANTIATE_TEST_SUITE_P(
    Table, GeoCodeCases,
    testing::Values(
        Case{"(030) / 1234567", "030 1234567"}, Case{"Ruf an: 0221-123456", "Ruf an: 0221 123456"},
        Case{"0221/123456", "0221 123456"}, Case{"0221 - 123456", "0221 123456"},
        Case{"0221\u00a0123456", "0221 123456"}, Case{"030 1234567", "030 1234567"},
        Case{"(030 1234567", "(030 1234567"}, Case{"030) 1234567", "030) 1234567"},
        Case{"(030)1234567", "(030)1234567"}, Case{"0399 123456", "0399 123456"}, Case{"030 12", "030 12"},
        Case{"030 123456789012", "030 123456789012"}, Case{"10115, Berlin", "10115 Berlin"},
        Case{"10115 - Berlin", "10115 Berlin"}, Case{"10115Berlin", "10115 Berlin"},
        Case{"Berlin, 10115", "Berlin 10115"}, Case{"berlin, 10115", "berlin 10115"},
        Case{"10115 Berlin", "10115 Berlin"}, Case{"Berlin 10115", "Berlin 10115"},
        Case{"10115, Hamburg", "10115, Hamburg"}, Case{"10115, Berliner Straße", "10115, Berliner Straße"},
        Case{"10115\nBerlin", "10115\nBerlin"}, Case{"1011500", "1011500"},
        Case{"Adresse: 60311,Frankfurt am\u00a0Main.", "Adresse: 60311 Frankfurt am\u00a0Main."},
        Case{"60311, Frankfurt-am-Main", "60311, Frankfurt-am-Main"},
        Case{"80331 / MÜNCHEN", "80331 MÜNCHEN"},
        // Two codes sharing one town: each rewrite keeps its own stretch.
        Case{"10115,Berlin,10115", "10115,Berlin 10115"}, Case{"Alt, 99999, Alt", "Alt, 99999 Alt"},
        Case{"Büro (089) / 1234 und 10115, Berlin", "Büro 089 1234 und 10115 Berlin"}, Case{"", ""}));

TEST(GeoCodeFormatter, LaterDuplicateWinsAndEmptyDataDisablesTheStep) {
    auto data = geoData();
    // A second entry for 10115 replaces Berlin, so the old pair is no longer recognised below.
    data->postalCode("10115", "Mitte");
    const GeoCodeFormatter step(data);
    EXPECT_EQ(step.apply(u"10115, Mitte"), u"10115 Mitte");
    EXPECT_EQ(step.apply(u"10115, Berlin"), u"10115, Berlin");

    const GeoCodeFormatter empty(std::make_shared<FakeReferenceData>());
    EXPECT_EQ(empty.apply(u"(030) / 1234567 und 10115, Berlin"), u"(030) / 1234567 und 10115, Berlin");
}

class AddressCommaCases : public testing::TestWithParam<Case> {};

TEST_P(AddressCommaCases, RemovesTheCommaBeforeAKnownCity) {
    FakeReferenceData data;
    data.city("Berlin").city("Frankfurt am Main").city("Köln");
    const AddressCommaFormatter step(data);
    EXPECT_EQ(u8(step.apply(u16(GetParam().input))), GetParam().expected);
}

// City names match case-sensitively. One closing sign is allowed and pulled up to the city, but
// "?!" blocks the rewrite. So do a second comma, a number before the comma, an empty lead and the
// six-word lead in "Wir sind heute Abend wieder in". Outer spaces are trimmed only with a rewrite:
// "   " comes back as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressCommaCases,
    testing::Values(Case{"Wir sind in, Berlin.", "Wir sind in Berlin."},
                    Case{"Treffpunkt , Berlin !", "Treffpunkt Berlin!"},
                    Case{"Lieferung nach, Frankfurt am Main", "Lieferung nach Frankfurt am Main"},
                    Case{"  Wir sind in, Berlin  ", "Wir sind in Berlin"},
                    Case{"Grüße aus,\u00a0Köln?", "Grüße aus Köln?"},
                    Case{"Musterweg 5, Berlin", "Musterweg 5, Berlin"},
                    Case{"Wir sind in, berlin", "Wir sind in, berlin"},
                    Case{"Wir sind in, Berlin?!", "Wir sind in, Berlin?!"},
                    Case{"Wir sind, in, Berlin", "Wir sind, in, Berlin"},
                    Case{"Wir sind heute Abend wieder in, Berlin", "Wir sind heute Abend wieder in, Berlin"},
                    Case{"Wir sind in, Bern", "Wir sind in, Bern"},
                    Case{"Wir sind in,\nBerlin", "Wir sind in,\nBerlin"}, Case{", Berlin", ", Berlin"},
                    Case{"Berlin, Berlin", "Berlin Berlin"}, Case{"   ", "   "}));

TEST(AddressCommaFormatter, WithoutCitiesChangesNothing) {
    // The data is a temporary that is gone after this statement, so the calls below rely on the
    // constructor having taken what it needs.
    const AddressCommaFormatter step(FakeReferenceData{});
    EXPECT_TRUE(step.cityNames().empty());
    EXPECT_EQ(step.apply(u"Wir sind in, Berlin."), u"Wir sind in, Berlin.");
}
