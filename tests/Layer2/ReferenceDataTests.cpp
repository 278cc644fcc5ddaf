/*
 * Checks the path from JSON resource files to corrected text: a provider decodes four lists from a
 * folder, reference steps work from them, and a PostProcessor chain runs those steps. Tests with
 * their own files write them into a temporary folder before building the provider, and install an
 * ErrorLines sink before it too, so that no log line is lost. Others hold the shipped files to
 * minimum sizes and known rows, and look up city spellings in the system's German dictionary. The
 * last group runs whole chains over shared, fake, missing and empty data.
 */
#include "Layer2/BundleReferenceDataProvider.h"
#include "Layer2/BundledReferenceSteps.h"
#include "Layer2/GazetteerNormalizer.h"
#include "Layer2/Layer2Log.h"
#include "Layer2/PostProcessor.h"
#include "Layer2TestSupport.h"
#include "ReferenceDataFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <hunspell/hunspell.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

using namespace wf;
namespace fs = std::filesystem;

namespace {

// Collects the error lines of the Layer-2 log while it lives.
class ErrorLines {
public:
    // The sink keeps a pointer to this object, so the object must stay in place until the
    // destructor has removed the sink.
    ErrorLines() {
        Layer2Log::installErrorSink([this](std::string_view line) {
            const std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Without this, a line logged later would be written into a destroyed vector.
    ~ErrorLines() { Layer2Log::installErrorSink(nullptr); }
    std::vector<std::string> lines() const {
        // Loader threads may log while a test reads, so the copy is made under the same lock the
        // sink takes.
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

fs::path folder(const test::TempDir& dir) {
    return fs::path(dir.path().toStdString());
}

void write(const test::TempDir& dir, const char* name, const std::string& json) {
    dir.write(QString::fromUtf8(name), QByteArray::fromStdString(json));
}

// The committed resources, as the source tree holds them (ctest names the
// tree); run by hand, the copy the program itself finds.
fs::path sourceResources() {
    // getenv returns null when the variable is unset, and building a path from null is undefined,
    // hence the test before use.
    const char* source = std::getenv("WF_SOURCE_DIR");
    return source ? fs::path(source) / "resources" : BundleReferenceDataProvider::defaultResourceDirectory();
}

struct DecodeCase {
    const char* json;
    std::size_t entries; // entries decoded; 0 with `fails` for a refused file
    bool fails;
};
// GoogleTest prints a parameter through this operator, so a failing row shows its JSON instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << c.json;
}

} // namespace

class CitiesDocumentCases : public testing::TestWithParam<DecodeCase> {};

// Each row gets its own folder holding just the cities file.
TEST_P(CitiesDocumentCases, DecodesStrictlyAndLogsOnceWhenRefused) {
    const auto& c = GetParam();
    const test::TempDir dir;
    write(dir, "cities_de.json", c.json);
    ErrorLines log;
    const BundleReferenceDataProvider provider(folder(dir));
    EXPECT_EQ(provider.cities().size(), c.entries);
    // The repeated call must give the same size, and for a refused file it must not log again: the
    // check below still expects exactly one line.
    EXPECT_EQ(provider.cities().size(), c.entries);
    const auto lines = log.lines();
    if (c.fails) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("reference-data: cities_de.json decode failed \u2014 ")) << lines[0];
        // Being longer than the fixed prefix means that some reason follows the dash.
        EXPECT_GT(lines[0].size(),
                  std::string("reference-data: cities_de.json decode failed \u2014 ").size());
    } else {
        EXPECT_TRUE(lines.empty());
    }
}

// Version 3, extra keys and empty strings are accepted, while a missing key, a wrong type, a key
// in other case or broken JSON refuses the file. Refusal is all or nothing: the row with a
// complete Köln and a Bonn without "state" yields 0 entries, not 1. The row ending in \xC3 cuts a
// two-byte UTF-8 character short.
INSTANTIATE_TEST_SUITE_P(
    Table, CitiesDocumentCases,
    testing::Values(
        DecodeCase{R"({"version": 1, "entries": []})", 0, false},
        DecodeCase{
            R"({"version": 3, "entries": [{"name": "Köln", "state": "NRW"}, {"name": "", "state": ""}]})", 2,
            false},
        DecodeCase{
            R"({"version": 1, "extra": true, "entries": [{"name": "Köln", "state": "NRW", "population": 1}]})",
            1, false},
        DecodeCase{R"({"version": "1", "entries": []})", 0, true},
        DecodeCase{R"({"version": 1.5, "entries": []})", 0, true}, DecodeCase{R"({"entries": []})", 0, true},
        DecodeCase{R"({"version": 1})", 0, true}, DecodeCase{R"({"version": 1, "entries": {}})", 0, true},
        DecodeCase{R"({"version": 1, "entries": [{"name": "Köln", "state": "NRW"}, {"name": "Bonn"}]})", 0,
                   true},
        DecodeCase{R"({"version": 1, "entries": [{"name": "Köln", "state": null}]})", 0, true},
        DecodeCase{R"({"version": 1, "entries": [{"name": 5, "state": "NRW"}]})", 0, true},
        DecodeCase{R"({"version": 1, "entries": ["Köln"]})", 0, true},
        DecodeCase{R"({"Version": 1, "Entries": []})", 0, true}, DecodeCase{R"([1, 2])", 0, true},
        DecodeCase{R"({"version": 1, "entries": [)", 0, true},
        DecodeCase{"{\"version\": 1, \"entries\": [{\"name\": \"K\xC3\", \"state\": \"x\"}]}", 0, true},
        DecodeCase{"", 0, true}));

// Whole lists are compared, so swapped fields, a changed order or a dropped row would all show up.
TEST(BundleReferenceDataProvider, DecodesEveryListIntoItsFields) {
    const test::TempDir dir;
    write(
        dir, "bundeslaender_de.json",
        R"({"version": 1, "entries": [{"name": "Thüringen", "kuerzel": "TH", "kuerzelGebraeuchlich": "TH"}]})");
    write(dir, "vorwahlen_de.json", R"({"version": 1, "entries": [{"prefix": "030", "location": "Berlin"},
                                     {"prefix": "030", "location": "Berlin-Mitte"}]})");
    write(dir, "plz_de.json", R"({"version": 1, "entries": [{"plz": "10115", "location": "Berlin"}]})");
    write(dir, "cities_de.json",
          R"({"version": 1, "entries": [{"name": "Köln", "state": "Nordrhein-Westfalen"}]})");
    const BundleReferenceDataProvider provider(folder(dir));
    EXPECT_EQ(provider.federalStates(), (std::vector<FederalState>{{u"Thüringen", u"TH", u"TH"}}));
    EXPECT_EQ(provider.cities(), (std::vector<GermanCity>{{u"Köln", u"Nordrhein-Westfalen"}}));
    EXPECT_EQ(
        provider.phonePrefixes(),
        (std::vector<GermanPhonePrefix>{{u"030", u"Berlin"}, {u"030", u"Berlin-Mitte"}})); // duplicates stay
    EXPECT_EQ(provider.postalCodes(), (std::vector<GermanPostalCode>{{u"10115", u"Berlin"}}));
}

TEST(BundleReferenceDataProvider, MissingFilesLogOnceEachAndBadFilesStayAlone) {
    const test::TempDir dir;
    write(dir, "plz_de.json", R"({"version": 1, "entries": [{"plz": "10115"}]})");
    write(dir, "vorwahlen_de.json",
          R"({"version": 1, "entries": [{"prefix": "030", "location": "Berlin"}]})");
    // A directory under the file's name exists but cannot be read as a file, so the expected line
    // says "decode failed" and not "missing".
    fs::create_directory(folder(dir) / "cities_de.json");
    ErrorLines log;
    const BundleReferenceDataProvider provider(folder(dir));
    // The second round repeats each read and must add no log line. The order of the calls also
    // fixes the order of the lines checked below.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(provider.federalStates().empty());
        EXPECT_TRUE(provider.cities().empty());
        EXPECT_TRUE(provider.postalCodes().empty());
        EXPECT_EQ(provider.phonePrefixes().size(), 1u);
    }
    const auto lines = log.lines();
    // Eight reads leave three lines, one for each unusable list; the valid phone prefixes leave
    // none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "reference-data: bundeslaender_de.json missing from bundle");
    EXPECT_TRUE(lines[1].starts_with("reference-data: cities_de.json decode failed \u2014 ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("reference-data: plz_de.json decode failed \u2014 ")) << lines[2];
    // The postal code entry lacks "location", and the logged reason has to name that key.
    EXPECT_NE(lines[2].find("location"), std::string::npos) << lines[2];

    // A provider without any resource folder has nothing, and says so once per list.
    ErrorLines none;
    // An empty path stands for having no resource folder at all; the provider must still be usable
    // and return empty lists.
    const BundleReferenceDataProvider empty{fs::path()};
    EXPECT_TRUE(empty.cities().empty());
    EXPECT_TRUE(empty.cities().empty());
    EXPECT_EQ(none.lines(), (std::vector<std::string>{"reference-data: cities_de.json missing from bundle"}));
}

TEST(BundleReferenceDataProvider, ConcurrentFirstCallsLoadOnce) {
    const test::TempDir dir;
    write(dir, "cities_de.json", R"({"version": 1, "entries": [{"name": "Köln", "state": "NRW"}]})");
    write(dir, "plz_de.json", R"({"version": "x", "entries": []})");
    ErrorLines log;
    const BundleReferenceDataProvider provider(folder(dir));
    // Sized before the threads start, so each thread writes only its own element and no lock or
    // reallocation is involved.
    std::vector<std::vector<GermanCity>> seen(8);
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            seen[i] = provider.cities();
            provider.postalCodes();
        });
    }
    // Destroying a jthread joins it, so all writes to the results are finished before they are
    // read below.
    threads.clear();
    for (const auto& list : seen) {
        EXPECT_EQ(list, (std::vector<GermanCity>{{u"Köln", u"NRW"}}));
    }
    EXPECT_EQ(log.lines().size(), 1u); // the broken postal codes, once
}

TEST(ShippedReferenceData, DecodesWithTheExpectedContent) {
    ErrorLines log;
    const BundleReferenceDataProvider provider(sourceResources());
    const auto states = provider.federalStates();
    // An assertion that stops the test, since a wrong count makes the remaining content checks
    // pointless.
    ASSERT_EQ(states.size(), 16u);
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const auto& s) {
        return s.name == u"Nordrhein-Westfalen" && s.kuerzelGebraeuchlich == u"NRW";
    }));

    const auto cities = provider.cities();
    EXPECT_GT(cities.size(), 1000u);
    const auto hasCity = [&](std::u16string_view name) {
        return std::any_of(cities.begin(), cities.end(), [&](const auto& c) { return c.name == name; });
    };
    for (auto name : {u"München", u"Köln", u"Nürnberg", u"Düsseldorf", u"Frankfurt am Main", u"Lübeck"}) {
        EXPECT_TRUE(hasCity(name)) << u8(name);
    }
    // Without their dots, Wört, Nützen and Rühen read as the everyday words "Wort", "Nutzen" and
    // "ruhen", which the live-chain table below expects to stay unchanged. Adding such villages to
    // the list would put that at risk.
    for (auto name : {u"Munich", u"Wört", u"Nützen", u"Rühen"}) {
        EXPECT_FALSE(hasCity(name)) << u8(name);
    }

    const auto prefixes = provider.phonePrefixes();
    EXPECT_GT(prefixes.size(), 3000u);
    // A zero and one to five more digits, matched against the whole string: "030" passes, "30" and
    // "030 " do not.
    const std::regex areaCode("0[0-9]{1,5}");
    for (const auto& p : prefixes) {
        // ASSERT stops at the first bad row, so a broken file does not print thousands of
        // failures.
        ASSERT_TRUE(std::regex_match(u8(p.prefix), areaCode)) << u8(p.prefix);
    }
    EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(),
                            [](const auto& p) { return p.prefix == u"030" && p.location == u"Berlin"; }));

    const auto codes = provider.postalCodes();
    EXPECT_GT(codes.size(), 8000u);
    const std::regex fiveDigits("[0-9]{5}");
    for (const auto& c : codes) {
        ASSERT_TRUE(std::regex_match(u8(c.plz), fiveDigits)) << u8(c.plz);
        ASSERT_FALSE(c.location.empty()) << u8(c.plz);
    }
    EXPECT_TRUE(std::any_of(codes.begin(), codes.end(),
                            [](const auto& c) { return c.plz == u"10115" && c.location == u"Berlin"; }));
    // Checked last, after all four lists have been read, so an error from any of them would be
    // seen.
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// The German dictionary the system's spell checker uses (hunspell-de-de).
class GermanDictionary {
public:
    GermanDictionary()
        : handle_(Hunspell_create("/usr/share/hunspell/de_DE.aff", "/usr/share/hunspell/de_DE.dic"),
                  &Hunspell_destroy) {}
    // Hunspell_create returns a handle even when it cannot open its files, so the handle alone
    // does not show that the dictionary is there.
    bool available() const { return fs::exists("/usr/share/hunspell/de_DE.dic") && handle_; }
    bool knows(const std::u16string& word) const {
        return Hunspell_spell(handle_.get(), u8(word).c_str()) != 0;
    }

private:
    std::unique_ptr<Hunhandle, decltype(&Hunspell_destroy)> handle_;
};

// `spelling` and every spelling that differs from it only by "ß" for "ss":
// case-insensitive matching folds "ß" to "ss", so the pattern for "Giessen"
// also matches "gießen".
std::vector<std::u16string> foldedSpellings(std::u16string_view spelling) {
    // Starts with one empty prefix, and each "ss" doubles the list. For "Giessen" the pair is
    // found at index 3, giving "Giess" and "Gieß"; the search goes on from index 5, finds no more,
    // and the rest "en" completes "Giessen" and "Gießen". A spelling with two pairs gives four
    // results, one with none gives just itself.
    std::vector<std::u16string> out{u""};
    std::size_t start = 0;
    for (std::size_t at = spelling.find(u"ss"); at != std::u16string_view::npos;
         at = spelling.find(u"ss", start)) {
        std::vector<std::u16string> next;
        for (const auto& prefix : out) {
            const std::u16string head = prefix + std::u16string(spelling.substr(start, at - start));
            next.push_back(head + u"ss");
            next.push_back(head + u"ß");
        }
        out = std::move(next);
        // Steps over both letters, so the next search cannot find the same pair again.
        start = at + 2;
    }
    for (auto& s : out) {
        s += spelling.substr(start);
    }
    return out;
}

} // namespace

// Every spelling the gazetteer rewrites to a town must be no ordinary German
// word: neither as the table writes it (in any case), nor in a form that the
// case-insensitive match takes for it ("Giessen" matches the verb "gießen").
TEST(ShippedReferenceData, CitySpellingsAreNoOrdinaryGermanWords) {
    const GermanDictionary dictionary;
    ASSERT_TRUE(dictionary.available()) << "hunspell de_DE missing (apt-get install hunspell-de-de)";
    const auto giessen = foldedSpellings(u"Giessen");
    // Proves that the folding and the dictionary lookup work together on a known hit. Otherwise
    // the loop below could pass simply because it never recognises a word.
    ASSERT_TRUE(std::any_of(giessen.begin(), giessen.end(), [&](const auto& s) {
        return dictionary.knows(UnicodeText::lower(s));
    })) << "the check does not find the verb \"gießen\" behind \"Giessen\"";

    const auto provider = std::make_shared<BundleReferenceDataProvider>(sourceResources());
    const GazetteerNormalizer gazetteer(provider);
    // An empty or nearly empty table would let the loop pass without checking much.
    ASSERT_GT(gazetteer.cityVariantToCanonical().size(), 400u);
    for (const auto& [variant, city] : gazetteer.cityVariantToCanonical()) {
        for (const auto& spelling : foldedSpellings(variant)) {
            const std::u16string lower = UnicodeText::lower(spelling);
            // German nouns are listed with a capital, so the lower-case form alone would miss
            // them. The spelling must not be empty, because substr(1) throws on an empty string.
            const std::u16string capitalised = UnicodeText::upper(lower.substr(0, 1)) + lower.substr(1);
            for (const auto& form : {spelling, lower, capitalised}) {
                EXPECT_FALSE(dictionary.knows(form))
                    << u8(variant) << " -> " << u8(city) << " matches " << u8(form);
            }
        }
    }
}

TEST(LiveChainReferenceData, BundleChainsShareTheStepsOtherProvidersGetTheirOwn) {
    const auto first = PostProcessor::withLexicon({}, nullptr, {});
    const auto second =
        PostProcessor::withLexicon({}, nullptr, {true, false, true}, BundleReferenceDataProvider::shared());
    // Guards the fixed indices below. Adding, removing or moving a step in the chain means
    // adjusting this count and the positions 8, 9 and 16.
    ASSERT_EQ(first.steps().size(), 22u);
    for (std::size_t i : {8u, 9u, 16u}) {
        // Compares the step objects themselves: naming the shared provider explicitly must lead to
        // the same ones as leaving it out.
        EXPECT_EQ(first.steps()[i], second.steps()[i]) << i;
    }
    EXPECT_EQ(first.steps()[8], BundledReferenceSteps::shared().gazetteer);

    auto data = std::make_shared<FakeReferenceData>();
    data->city("Köln");
    const auto own = PostProcessor::withLexicon({}, nullptr, {true, false, true}, data);
    const auto ownAgain = PostProcessor::withLexicon({}, nullptr, {true, false, true}, data);
    for (std::size_t i : {8u, 9u, 16u}) {
        EXPECT_NE(own.steps()[i], first.steps()[i]) << i;
        // Even two chains over the same fake provider build separate steps; sharing is expected
        // for the bundled data only.
        EXPECT_NE(own.steps()[i], ownAgain.steps()[i]) << i;
    }
    // The fake knows just one city, yet that is enough to restore the umlaut and drop the stray
    // comma, so these steps do read the provider they were given.
    EXPECT_EQ(own.process(u"Wir sind in, Koeln"), u"Wir sind in Köln");
}

class ShippedDataLiveChain : public testing::TestWithParam<Case> {};

TEST_P(ShippedDataLiveChain, RunsThroughTheWholeChain) {
    // The bundle provider the pipeline passes, over the shipped files.
    const auto chain = PostProcessor::withLexicon({}, nullptr, {});
    EXPECT_EQ(u8(chain.process(u16(GetParam().input))), GetParam().expected);
}

// The first two rows must come back unchanged; the others show the corrections, such as "nrw" to
// "NRW", "10115, Berlin" to "10115 Berlin" and "(030) / 1234567" to "030 1234567". They depend on
// the shipped lists, so editing those files can change the results.
INSTANTIATE_TEST_SUITE_P(Table, ShippedDataLiveChain,
                         testing::Values(
                             // Everyday words that are umlaut-free spellings of small villages stay.
                             Case{"Das Wort zum Nutzen aller soll ruhen",
                                  "Das Wort zum Nutzen aller soll ruhen"},
                             Case{"Ruhen und Nutzen", "Ruhen und Nutzen"},
                             Case{"Wir fahren morgen nach Muenchen und Duesseldorf",
                                  "Wir fahren morgen nach München und Düsseldorf"},
                             Case{"Das Büro liegt in nrw, genauer in thueringen nicht",
                                  "Das Büro liegt in NRW, genauer in Thüringen nicht"},
                             Case{"Wir sind in, Koeln.", "Wir sind in Köln."},
                             Case{"Die Adresse ist 10115, Berlin", "Die Adresse ist 10115 Berlin"},
                             Case{"Ruf mich an unter (030) / 1234567", "Ruf mich an unter 030 1234567"}));

TEST(LiveChainReferenceData, MissingResourcesTurnTheStepsOffAndLogOncePerFile) {
    const test::TempDir dir;
    ErrorLines log;
    const auto provider = std::make_shared<BundleReferenceDataProvider>(folder(dir));
    const LiveChainOptions options{true, false, true};
    const std::u16string text = u"Wir sind in, Koeln. PLZ 10115, Berlin, Tel. (030) / 1234567, thueringen";
    // The baseline is the same chain with the third switch off. Comparing with its output instead
    // of a fixed string leaves the other steps free to alter the text.
    const auto withoutReferenceSteps =
        PostProcessor::withLexicon({}, nullptr, {true, false, false}).process(text);
    // Each run builds a new chain over the same provider, so the missing files must be remembered
    // by the provider for the log to stay at one line per file.
    for (int run = 0; run < 3; ++run) {
        const auto result =
            PostProcessor::withLexicon({}, nullptr, options, provider).processWithDiagnostics(text);
        EXPECT_EQ(result.text, withoutReferenceSteps);
        // The text offers a city spelling, a postal code with a comma and a bracketed dialling
        // code, so the steps stay quiet for lack of data, not for lack of input.
        for (auto id : {u"gazetteer-normalize", u"address-comma-format", u"geo-code-format"}) {
            EXPECT_EQ(std::count(result.firedStages.begin(), result.firedStages.end(), id), 0);
        }
    }
    auto lines = log.lines();
    // Sorted so that the check does not depend on the order in which the chain asks for the lists.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "reference-data: bundeslaender_de.json missing from bundle",
                         "reference-data: cities_de.json missing from bundle",
                         "reference-data: plz_de.json missing from bundle",
                         "reference-data: vorwahlen_de.json missing from bundle",
                     }));
}

// A valid file with no entries is not an error: the steps stay off as with missing files, but
// nothing is logged.
TEST(LiveChainReferenceData, EmptyResourceFilesTurnTheStepsOffSilently) {
    const test::TempDir dir;
    for (const char* name : {"bundeslaender_de.json", "cities_de.json", "vorwahlen_de.json", "plz_de.json"}) {
        write(dir, name, R"({"version": 1, "entries": []})");
    }
    ErrorLines log;
    const auto provider = std::make_shared<BundleReferenceDataProvider>(folder(dir));
    const auto result = PostProcessor::withLexicon({}, nullptr, {true, false, true}, provider)
                            .processWithDiagnostics(u"Wir sind in, Koeln. PLZ 10115, Berlin, thueringen");
    for (auto id : {u"gazetteer-normalize", u"address-comma-format", u"geo-code-format"}) {
        EXPECT_EQ(std::count(result.firedStages.begin(), result.firedStages.end(), id), 0);
    }
    EXPECT_TRUE(log.lines().empty());
}
