/*
 * Supplies hand-made reference data to tests. The four helpers convert UTF-8 arguments, append a
 * row to the matching vector and return the object, so calls can be chained. The overriding
 * getters return copies of those vectors and raise one shared counter. Fill the lists before
 * another thread reads them, because only the counter is atomic.
 */
#pragma once

#include "Layer2/ReferenceDataProvider.h"
#include "Text/UnicodeText.h"

#include <atomic>
#include <string>
#include <vector>

// An in-memory reference-data source that counts how often each list is asked for.
class FakeReferenceData final : public wf::ReferenceDataProvider {
public:
    std::vector<wf::FederalState> states;
    std::vector<wf::GermanCity> cityList;
    std::vector<wf::GermanPhonePrefix> prefixes;
    std::vector<wf::GermanPostalCode> codes;
    // A single total over all four lists, so it cannot tell which list was read. It is mutable
    // because the const getters raise it.
    mutable std::atomic<int> calls{0};

    std::vector<wf::FederalState> federalStates() const override { return ++calls, states; }
    std::vector<wf::GermanCity> cities() const override { return ++calls, cityList; }
    std::vector<wf::GermanPhonePrefix> phonePrefixes() const override { return ++calls, prefixes; }
    std::vector<wf::GermanPostalCode> postalCodes() const override { return ++calls, codes; }

    FakeReferenceData& city(const std::string& name) {
        cityList.push_back({wf::UnicodeText::fromUtf8(name), u"Land"});
        return *this;
    }
    FakeReferenceData& state(const std::string& name, const std::string& abbreviation) {
        // The one abbreviation fills both short-form fields.
        states.push_back({wf::UnicodeText::fromUtf8(name), wf::UnicodeText::fromUtf8(abbreviation),
                          wf::UnicodeText::fromUtf8(abbreviation)});
        return *this;
    }
    FakeReferenceData& prefix(const std::string& code) {
        prefixes.push_back({wf::UnicodeText::fromUtf8(code), u"Ort"});
        return *this;
    }
    FakeReferenceData& postalCode(const std::string& plz, const std::string& location) {
        codes.push_back({wf::UnicodeText::fromUtf8(plz), wf::UnicodeText::fromUtf8(location)});
        return *this;
    }
};
