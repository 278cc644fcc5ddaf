/*
 * Checks that place names typed without umlauts return to their reference spelling. The normalizer
 * builds its table of city spellings from the data provider when it is constructed, and asks the
 * provider again when apply gets text. The central rule is that a spelling which could mean two
 * places is not rewritten, so the fixture data is full of deliberate collisions.
 */
#include "Layer2/GazetteerNormalizer.h"
#include "Layer2TestSupport.h"
#include "ReferenceDataFixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace wf;

namespace {

// Includes a state without a name and one without an abbreviation, so the half that is present
// must work without the other.
std::shared_ptr<FakeReferenceData> gazetteerData() {
    auto data = std::make_shared<FakeReferenceData>();
    data->state("Baden-Württemberg", "BW")
        .state("Nordrhein-Westfalen", "NRW")
        .state("Thüringen", "TH")
        .state("", "XYZ")
        .state("Bayern", "");
    // "Munster" is a town itself and also "Münster" without its umlaut.
    data->city("Köln").city("Düsseldorf").city("Münster").city("Munster").city("Großröhrsdorf");
    // Two towns that give the same spelling without umlauts.
    data->city("Möhren").city("Mohren").city("Bühl").city("Buhl");
    // "Lüß" yields "Luess", "Lues", "Luss" and "Lus"; "Lüs" yields "Lues" and "Lus". The two
    // shared spellings must drop out of the table.
    data->city("Lüß").city("Lüs");
    data->city("Köln"); // listed twice: still unambiguous
    return data;
}

} // namespace

TEST(GazetteerNormalizer, UnumlautedVariantsFollowTheSubstitutionTable) {
    // Both letters have two replacements, the longer one first: "ss" or "s", "oe" or "o". That
    // makes 2 x 2 = 4 spellings, in the order compared here.
    EXPECT_EQ(GazetteerNormalizer::unumlautedVariants(u"Großröhrsdorf"),
              (std::vector<std::u16string>{u"Grossroehrsdorf", u"Grosroehrsdorf", u"Grossrohrsdorf",
                                           u"Grosrohrsdorf"}));
    EXPECT_EQ(GazetteerNormalizer::unumlautedVariants(u"Über Öl").size(), 4u);
    // A name with nothing to replace gives an empty list, not the name itself.
    EXPECT_TRUE(GazetteerNormalizer::unumlautedVariants(u"Berlin").empty());
    // A decomposed umlaut counts like the composed one.
    EXPECT_EQ(GazetteerNormalizer::unumlautedVariants(u"Ko\u0308ln"),
              (std::vector<std::u16string>{u"Koeln", u"Koln"}));
    // "ß" counts as an umlaut here because it is replaced in the same way.
    EXPECT_TRUE(GazetteerNormalizer::containsUmlaut(u"Straße"));
    EXPECT_FALSE(GazetteerNormalizer::containsUmlaut(u"Strasse"));
}

// An ambiguous spelling is left out, but the town's other spellings remain: "Mohren" is missing
// while "Moehren" still leads to "Möhren".
TEST(GazetteerNormalizer, CityTableKeepsOnlyUnambiguousSpellings) {
    const GazetteerNormalizer step(gazetteerData());
    // Copied into a std::map so the checks can use plain u16string keys. at() throws on a missing
    // key, which fails the test.
    const std::map<std::u16string, std::u16string> table(step.cityVariantToCanonical().begin(),
                                                         step.cityVariantToCanonical().end());
    EXPECT_EQ(table.at(u"Koeln"), u"Köln");
    EXPECT_EQ(table.at(u"Muenster"), u"Münster");
    EXPECT_FALSE(table.contains(u"Munster")); // a listed city of its own
    EXPECT_FALSE(table.contains(u"Mohren"));
    EXPECT_EQ(table.at(u"Moehren"), u"Möhren");
    EXPECT_FALSE(table.contains(u"Lus")); // produced by both "Lüß" and "Lüs"
    EXPECT_FALSE(table.contains(u"Lues"));
    EXPECT_EQ(table.at(u"Luess"), u"Lüß");
}

class GazetteerCases : public testing::TestWithParam<Case> {};

TEST_P(GazetteerCases, RewritesPlaceNamesToTheirReferenceSpelling) {
    // Static, so the table is built once and shared by all rows; no row may depend on changes made
    // by another.
    static const GazetteerNormalizer step(gazetteerData());
    EXPECT_EQ(u8(step.apply(u16(GetParam().input))), GetParam().expected);
}

// Whole words match in any case, and a hyphen ends a word, so "Koeln-Deutz" changes but "Koelner"
// does not. "köln" already has its umlaut and keeps its small letter. "nrw" is raised, whereas the
// two-letter "Bw" stays. "$1" and "\\1" must come through literally instead of acting as group
// references.
INSTANTIATE_TEST_SUITE_P(
    Table, GazetteerCases,
    testing::Values(Case{"Wir fahren nach Koeln", "Wir fahren nach Köln"},
                    Case{"KOELN und koln", "Köln und Köln"}, Case{"Koeln-Deutz", "Köln-Deutz"},
                    Case{"der Koelner Dom", "der Koelner Dom"}, Case{"köln bleibt", "köln bleibt"},
                    Case{"Munster und Muenster", "Munster und Münster"}, Case{"Mohren", "Mohren"},
                    Case{"Dusseldorf, Grosrohrsdorf", "Düsseldorf, Großröhrsdorf"},
                    Case{"in nrw und Nrw", "in NRW und NRW"}, Case{"by und BY und Bw", "by und BY und Bw"},
                    Case{"xyz", "XYZ"}, // a usable abbreviation counts even without a name
                    Case{"thueringen, Thuringen und THÜRINGEN", "Thüringen, Thüringen und Thüringen"},
                    Case{"baden-wuerttemberg", "Baden-Württemberg"}, Case{"BAYERN", "Bayern"},
                    Case{"Preis: $1 Koeln \\1", "Preis: $1 Köln \\1"}));

TEST(GazetteerNormalizer, EmptyTextNeverAsksTheProvider) {
    const auto data = gazetteerData();
    const GazetteerNormalizer step(data);
    // Construction may query the provider itself, so the count is taken afterwards. The later call
    // with "Koeln" proves that the counter does move when there is text.
    const int afterConstruction = data->calls;
    EXPECT_EQ(step.apply(u""), u"");
    EXPECT_EQ(data->calls, afterConstruction);
    step.apply(u"Koeln");
    EXPECT_GT(data->calls, afterConstruction);
}

// An empty provider is valid input: the table is empty and states, abbreviations and cities all
// pass unchanged.
TEST(GazetteerNormalizer, WithoutDataChangesNothing) {
    const GazetteerNormalizer step(std::make_shared<FakeReferenceData>());
    EXPECT_TRUE(step.cityVariantToCanonical().empty());
    EXPECT_EQ(step.apply(u"thueringen, nrw, Koeln"), u"thueringen, nrw, Koeln");
}
