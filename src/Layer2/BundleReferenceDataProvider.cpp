#include "Layer2/BundleReferenceDataProvider.h"

#include "Foundation/Paths.h"
#include "Layer2/Layer2Log.h"
#include "Text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

namespace wf {
namespace {

namespace fs = std::filesystem;

// One resource file: its name without extension and the keys of an entry,
// in the order the entry type's fields take them.
template <std::size_t N> struct Resource {
    const char* name;
    std::array<const char*, N> keys;
};

constexpr Resource<3> statesResource{"bundeslaender_de", {"name", "kuerzel", "kuerzelGebraeuchlich"}};
constexpr Resource<2> citiesResource{"cities_de", {"name", "state"}};
constexpr Resource<2> prefixesResource{"vorwahlen_de", {"prefix", "location"}};
constexpr Resource<2> postalCodesResource{"plz_de", {"plz", "location"}};

// Why a document was refused.
struct DecodeError {
    std::string description;
};

template <std::size_t N> using Row = std::array<std::u16string, N>;

// Decodes {"version": <integer>, "entries": [{<keys>: <string>, …}, …]};
// other keys are ignored, anything else refuses the whole document.
template <std::size_t N> std::vector<Row<N>> decode(const std::string& bytes, const Resource<N>& resource) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError{error.what()};
    }
    if (!document.is_object()) {
        throw DecodeError{"the document is not a JSON object"};
    }
    const auto version = document.find("version");
    if (version == document.end()) {
        throw DecodeError{"key \"version\" not found"};
    }
    if (!version->is_number_integer()) {
        throw DecodeError{"\"version\" is not an integer"};
    }
    const auto entries = document.find("entries");
    if (entries == document.end()) {
        throw DecodeError{"key \"entries\" not found"};
    }
    if (!entries->is_array()) {
        throw DecodeError{"\"entries\" is not an array"};
    }
    std::vector<Row<N>> rows;
    rows.reserve(entries->size());
    for (std::size_t index = 0; index < entries->size(); ++index) {
        const auto& entry = (*entries)[index];
        const std::string where = "entries[" + std::to_string(index) + "]";
        if (!entry.is_object()) {
            throw DecodeError{where + " is not an object"};
        }
        Row<N> row;
        for (std::size_t k = 0; k < N; ++k) {
            const auto value = entry.find(resource.keys[k]);
            if (value == entry.end()) {
                throw DecodeError{where + ": key \"" + resource.keys[k] + "\" not found"};
            }
            if (!value->is_string()) {
                throw DecodeError{where + "." + resource.keys[k] + " is not a string"};
            }
            row[k] = UnicodeText::fromUtf8(value->template get_ref<const std::string&>());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Reads one resource; a missing or unusable file logs its line and gives no rows.
template <std::size_t N> std::vector<Row<N>> load(const fs::path& directory, const Resource<N>& resource) {
    const std::string file = std::string(resource.name) + ".json";
    const fs::path path = directory.empty() ? fs::path() : directory / file;
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) {
        Layer2Log::writeError("reference-data: " + file + " missing from bundle");
        return {};
    }
    const auto failed = [&](const std::string& description) {
        Layer2Log::writeError("reference-data: " + file + " decode failed \u2014 " + description);
        return std::vector<Row<N>>{};
    };
    if (fs::is_directory(path, ec)) {
        return failed("the file is a folder");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return failed("the file could not be opened");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return failed("the file could not be read");
    }
    try {
        return decode(bytes, resource);
    } catch (const DecodeError& error) {
        return failed(error.description);
    }
}

// Reads one resource into entries of type `Entry`, whose fields take the
// resource's keys in order.
template <class Entry, std::size_t N>
std::vector<Entry> loadEntries(const fs::path& directory, const Resource<N>& resource) {
    std::vector<Entry> out;
    for (auto& row : load(directory, resource)) {
        out.push_back([&]<std::size_t... I>(std::index_sequence<I...>) {
            return Entry{std::move(row[I])...};
        }(std::make_index_sequence<N>()));
    }
    return out;
}

// A list from the cache, loaded under the provider's lock on first use.
template <class Entry, class Load>
std::vector<Entry> cached(std::mutex& mutex, std::optional<std::vector<Entry>>& slot, Load load) {
    const std::lock_guard lock(mutex);
    if (!slot) {
        slot = load();
    }
    return *slot;
}

// Set before the shared provider is built; read once when it is.
std::optional<fs::path>& sharedDirectoryOverride() {
    static std::optional<fs::path> directory;
    return directory;
}
std::mutex& sharedDirectoryMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

BundleReferenceDataProvider::BundleReferenceDataProvider()
    : BundleReferenceDataProvider(defaultResourceDirectory()) {}

BundleReferenceDataProvider::BundleReferenceDataProvider(std::filesystem::path resourceDirectory)
    : directory_(std::move(resourceDirectory)) {}

const std::shared_ptr<BundleReferenceDataProvider>& BundleReferenceDataProvider::shared() {
    static const auto* instance = [] {
        std::optional<fs::path> directory;
        {
            const std::lock_guard lock(sharedDirectoryMutex());
            directory = sharedDirectoryOverride();
        }
        return new std::shared_ptr<BundleReferenceDataProvider>(
            directory ? std::make_shared<BundleReferenceDataProvider>(*directory)
                      : std::make_shared<BundleReferenceDataProvider>());
    }();
    return *instance;
}

void BundleReferenceDataProvider::setSharedResourceDirectory(std::filesystem::path resourceDirectory) {
    const std::lock_guard lock(sharedDirectoryMutex());
    sharedDirectoryOverride() = std::move(resourceDirectory);
}

std::filesystem::path BundleReferenceDataProvider::defaultResourceDirectory() {
    if (const char* fromEnvironment = std::getenv("WORTFUNK_RESOURCE_DIR");
        fromEnvironment && *fromEnvironment) {
        return fs::path(fromEnvironment);
    }
    const QString shipped = Paths::shippedDataDir();
    return shipped.isEmpty() ? fs::path() : fs::path(shipped.toStdString());
}

std::vector<FederalState> BundleReferenceDataProvider::federalStates() const {
    return cached(mutex_, cache_.states,
                  [&] { return loadEntries<FederalState>(directory_, statesResource); });
}

std::vector<GermanCity> BundleReferenceDataProvider::cities() const {
    return cached(mutex_, cache_.cities, [&] { return loadEntries<GermanCity>(directory_, citiesResource); });
}

std::vector<GermanPhonePrefix> BundleReferenceDataProvider::phonePrefixes() const {
    return cached(mutex_, cache_.prefixes,
                  [&] { return loadEntries<GermanPhonePrefix>(directory_, prefixesResource); });
}

std::vector<GermanPostalCode> BundleReferenceDataProvider::postalCodes() const {
    return cached(mutex_, cache_.postalCodes,
                  [&] { return loadEntries<GermanPostalCode>(directory_, postalCodesResource); });
}

} // namespace wf
