/*
 * Describes the persistent settings as rows whose closures load, store, compare, print and, where
 * wired up, announce or bundle one setting. The builder functions turn a field pointer, a fallback
 * and a log kind into a row for the defaults store, while values kept in files of their own get
 * hand-written rows. Everything is gathered once into a constant table, and the public functions
 * at the end search it or walk it. Loading fills a Groups object row by row, and some rows compute
 * their value from fields loaded earlier, so the rows have to be loaded in table order. Storing
 * writes to the target and then logs the change in the way the row asks for.
 */
#include "Settings/SettingsKeyTable.h"

#include "Logging/AppLog.h"
#include "Net/RemoteEndpointPolicy.h"
#include "Storage/RawValueEnum.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <concepts>
#include <type_traits>
#include <vector>

namespace wf {
namespace {

using Groups = AppSettings::Groups;
using Changes = AppSettings::Changes;

// ---- the group a field belongs to --------------------------------------------------

template <typename G> struct GroupOf;
// Each specialisation ties a group struct to its enum id and to the member of Groups that holds
// it, so a field pointer alone is enough to find both. The primary template has no body, so using
// a field of a struct that is not mapped here fails to compile.
template <> struct GroupOf<UISettings> {
    static constexpr SettingsGroup id = SettingsGroup::ui;
    static constexpr UISettings Groups::*member = &Groups::ui;
};
template <> struct GroupOf<HotkeySettings> {
    static constexpr SettingsGroup id = SettingsGroup::hotkey;
    static constexpr HotkeySettings Groups::*member = &Groups::hotkey;
};
template <> struct GroupOf<AudioInjectSettings> {
    static constexpr SettingsGroup id = SettingsGroup::audioInject;
    static constexpr AudioInjectSettings Groups::*member = &Groups::audioInject;
};
template <> struct GroupOf<LoggingSettings> {
    static constexpr SettingsGroup id = SettingsGroup::logging;
    static constexpr LoggingSettings Groups::*member = &Groups::logging;
};
template <> struct GroupOf<STTSettings> {
    static constexpr SettingsGroup id = SettingsGroup::stt;
    static constexpr STTSettings Groups::*member = &Groups::stt;
};
template <> struct GroupOf<Layer3Settings> {
    static constexpr SettingsGroup id = SettingsGroup::layer3;
    static constexpr Layer3Settings Groups::*member = &Groups::layer3;
};
template <> struct GroupOf<Layer2Settings> {
    static constexpr SettingsGroup id = SettingsGroup::layer2;
    static constexpr Layer2Settings Groups::*member = &Groups::layer2;
};
template <> struct GroupOf<EgressAPISettings> {
    static constexpr SettingsGroup id = SettingsGroup::egressApi;
    static constexpr EgressAPISettings Groups::*member = &Groups::egressApi;
};
template <> struct GroupOf<LiveStreamingSettings> {
    static constexpr SettingsGroup id = SettingsGroup::liveStreaming;
    static constexpr LiveStreamingSettings Groups::*member = &Groups::liveStreaming;
};

// G is deduced from the class of the field pointer. The expression first picks the group object
// inside Groups and then the field inside that group, because .* binds from left to right.
template <typename G, typename T> const T& get(const Groups& groups, T G::*field) {
    return groups.*GroupOf<G>::member.*field;
}
// The writable twin, which the load and assign closures use as the target of an assignment.
template <typename G, typename T> T& get(Groups& groups, T G::*field) {
    return groups.*GroupOf<G>::member.*field;
}

// ---- values as text ---------------------------------------------------------------

QString text(bool value) {
    // bool also satisfies std::integral, but a plain function is preferred to an equally good
    // template, so booleans come here and print as words instead of 1 and 0.
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString text(std::integral auto value) {
    return QString::number(value);
}
QString text(double value) {
    // Uses Qt's default of six significant digits, so 0.005 prints as "0.005" but a longer
    // fraction is rounded. Only the text is affected, as the store closure writes the double
    // itself.
    return QString::number(value);
}
template <typename E>
requires std::is_enum_v<E> QString text(E value) {
    return rawValue(value);
}
QString text(const std::optional<QString>& uid) {
    // The marker stands only for an absent value; a present but empty text would print as nothing.
    return uid.value_or(QStringLiteral("<system-default>"));
}

// Finds out whether a model name has anything in it besides spaces and tabs. For " \t" begin moves
// from 0 to 2 and meets end, which gives "<unset>". Other white space, such as a line break,
// counts as content.
QString modelForLog(const QString& model) {
    qsizetype begin = 0;
    qsizetype end = model.size();
    const auto horizontalBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && horizontalBlank(model[begin])) {
        ++begin;
    }
    while (end > begin && horizontalBlank(model[end - 1])) {
        --end;
    }
    // The two bounds only decide which text to return. A name with blanks around it comes back
    // whole, so the log shows it exactly as it is held.
    return begin == end ? QStringLiteral("<unset>") : model;
}

// ---- logging a change ----------------------------------------------------------------

void systemLine(const QString& message) {
    AppLog::systemLog(AppLog::Category::settings, AppLog::Level::notice, message);
}

// Both sinks get the same message, but meta reaches only the file record. Details that should stay
// out of the system line belong in meta.
void lineAndRecord(const QString& message, const LogMeta& meta = {}) {
    systemLine(message);
    AppLog::fileSink::settings(message, meta);
}

void changeEvent(AppLog::Category category, const QString& message, const LogMeta& meta) {
    // All changes logged this way share the event name "settings.change", so the key entry in meta
    // is what tells them apart.
    AppLog::emit(category, AppLog::Level::notice, message, QStringLiteral("settings.change"), meta);
}

// How a row logs its change: the row's log kind, group and name.
struct ChangeLogLine {
    SettingsChangeLog log;
    SettingsGroup group;
    QString name;

    // Copies the three values because the store closure outlives the local row it is built from,
    // and a reference would dangle once the row moves on into the table. It also means that a log
    // kind or logName altered on the row later does not reach a store closure that already exists.
    explicit ChangeLogLine(const SettingsKey& row)
        : log(row.log)
        , group(row.group)
        , name(row.logName) {}

    // The value is text already, so one function serves each kind of row. For the event kind the
    // message leaves the value out and meta carries it: a port of 8765 gives "egressApi.port
    // changed" with key=egressApi.port and value=8765.
    void write(const QString& value) const {
        const QString line = name + QLatin1Char('=') + value;
        switch (log) {
        case SettingsChangeLog::none:
            return;
        case SettingsChangeLog::line:
            systemLine(line);
            return;
        case SettingsChangeLog::lineAndRecord:
            lineAndRecord(line);
            return;
        case SettingsChangeLog::event:
            // Changes in the egressApi group are filed under that group's own category; events of
            // other groups go to the general settings category.
            changeEvent(group == SettingsGroup::egressApi ? AppLog::Category::egressApi
                                                          : AppLog::Category::settings,
                        name + QStringLiteral(" changed"),
                        {{QStringLiteral("key"), name}, {QStringLiteral("value"), value}});
            return;
        }
    }
};

// ---- reading and writing one defaults value -------------------------------------------

template <typename T> struct Stored;
// Each specialisation pairs a C++ type with its value type tag and its typed accessors, which lets
// plainKey stay generic. There is none for integers, so an integer field cannot go through
// plainKey by mistake and lose its clamp.
template <> struct Stored<bool> {
    static constexpr SettingsValueType type = SettingsValueType::boolean;
    static std::optional<bool> read(const UserDefaults& d, const QString& key) { return d.boolValue(key); }
    static void write(UserDefaults& d, const QString& key, bool value) { d.setBool(key, value); }
};
template <> struct Stored<double> {
    static constexpr SettingsValueType type = SettingsValueType::real;
    static std::optional<double> read(const UserDefaults& d, const QString& key) {
        return d.doubleValue(key);
    }
    static void write(UserDefaults& d, const QString& key, double value) { d.setDouble(key, value); }
};
template <> struct Stored<std::optional<QString>> {
    static constexpr SettingsValueType type = SettingsValueType::text;
    // An empty text counts as no value.
    static std::optional<std::optional<QString>> read(const UserDefaults& d, const QString& key) {
        // Two optionals are nested here: the outer one says whether a result was read, the inner
        // one is the setting itself, where empty is a legitimate value.
        const std::optional<QString> value = d.stringValue(key);
        if (!value || value->isEmpty()) {
            // The outer optional has to be engaged around an empty inner one; returning a bare
            // std::nullopt would leave the outer one empty. As both paths return an engaged
            // result, value_or in plainKey does not reach its fallback for this type.
            return std::optional<std::optional<QString>>(std::in_place, std::nullopt);
        }
        return std::optional<std::optional<QString>>(std::in_place, *value);
    }
    static void write(UserDefaults& d, const QString& key, const std::optional<QString>& value) {
        if (value) {
            d.setString(key, *value);
        } else {
            // Having no value is expressed by the key's absence, which read turns back into an
            // empty optional. A present empty text is written as it is but also reads back as
            // empty.
            d.remove(key);
        }
    }
};

// The row reads and writes `field` as its typed value.
template <typename G, typename T> void bindField(SettingsKey& row, T G::*field) {
    // A type_info object lives until the program ends, so the row can keep its address. It names
    // the exact type that the std::any in value and assign holds.
    row.valueType = &typeid(T);
    row.value = [field](const Groups& groups) { return std::any(get(groups, field)); };
    // any_cast does not convert and throws std::bad_any_cast on another type. The port field is a
    // std::uint16_t, for example, so an any holding an int with the same number is rejected.
    row.assign = [field](Groups& groups, const std::any& value) {
        get(groups, field) = std::any_cast<const T&>(value);
    };
}

// The row's shape shared by every defaults value of type T in group G.
template <typename G, typename T>
SettingsKey defaultsRow(const QString& key, T G::*field, SettingsValueType type, QString defaultText,
                        SettingsChangeLog log, const QString& logName) {
    // The initialisers are positional, so their order has to follow the members of SettingsKey.
    // The empty entries are filled by bindField, by the lines below and by the calling builder.
    // Notification and bundling stay empty unless notifying or bundled adds them. An empty logName
    // means the key is logged under its own name.
    SettingsKey row{key,
                    GroupOf<G>::id,
                    type,
                    SettingsStorage::defaults,
                    std::move(defaultText),
                    QString(),
                    log,
                    logName.isEmpty() ? key : logName,
                    {},
                    {},
                    {},
                    {},
                    {},
                    nullptr,
                    {},
                    {},
                    {}};
    bindField(row, field);
    // The closures capture the member pointer by value and receive the groups as arguments, so
    // they depend on no particular Groups object and keep working when the row is copied.
    row.differs = [field](const Groups& now, const Groups& old) {
        return get(now, field) != get(old, field);
    };
    row.valueText = [field](const Groups& groups) { return text(get(groups, field)); };
    return row;
}

// A boolean, real or optional-text value; absent or of another type: `fallback`.
template <typename G, typename T>
SettingsKey plainKey(const QString& key, T G::*field, const T& fallback, SettingsChangeLog log,
                     const QString& logName = {}) {
    // T is deduced from both the field and the fallback, and the two must agree exactly. That is
    // why an absent text is passed as std::optional<QString>() and not as std::nullopt.
    SettingsKey row = defaultsRow(key, field, Stored<T>::type, text(fallback), log, logName);
    row.load = [key, field, fallback](const SettingsReadSources& from, Groups& groups) {
        get(groups, field) = Stored<T>::read(from.defaults, key).value_or(fallback);
    };
    // The log line is captured here, after defaultsRow has settled the log kind and name. The
    // closure writes and logs without comparing, so a call for an unchanged value still produces a
    // log entry; differs is the separate test for that.
    row.store = [key, field, line = ChangeLogLine(row)](SettingsWriteTargets& to, const Groups& now) {
        Stored<T>::write(to.defaults, key, get(now, field));
        line.write(text(get(now, field)));
    };
    return row;
}

// An integer kept in a range by `clamp` when loaded (never when written).
template <typename G, typename T>
SettingsKey integerKey(const QString& key, T G::*field, std::int64_t fallback, T (*clamp)(std::int64_t),
                       const QString& clampText, SettingsChangeLog log) {
    SettingsKey row = defaultsRow(key, field, SettingsValueType::integer, QString::number(fallback), log, {});
    // Descriptive text only. It has to be kept in step with the clamp function by hand.
    row.clampText = clampText;
    // The clamp takes the full 64-bit number, so the range is enforced before narrowing. A stored
    // port of 70000 becomes 65535, where a bare cast to 16 bits would give 4464. The fallback
    // passes through the clamp as well, so it should lie inside the range.
    row.load = [key, field, fallback, clamp](const SettingsReadSources& from, Groups& groups) {
        get(groups, field) = clamp(from.defaults.integerValue(key).value_or(fallback));
    };
    row.store = [key, field, line = ChangeLogLine(row)](SettingsWriteTargets& to, const Groups& now) {
        to.defaults.setInteger(key, get(now, field));
        line.write(text(get(now, field)));
    };
    return row;
}

// An enumeration stored by raw value. Unknown text or none: the fallback,
// which `derive` may compute from the values loaded before.
template <typename G, typename E, std::size_t N>
SettingsKey
choiceKey(const QString& key, E G::*field, const std::array<E, N>& allCases,
          std::type_identity_t<std::function<E(const SettingsReadSources&, const Groups&)>> derive,
          QString defaultText, SettingsChangeLog log) {
    // The type_identity_t around the derive parameter keeps it out of template deduction, which
    // lets callers pass a plain lambda that then converts to std::function.
    SettingsKey row = defaultsRow(key, field, SettingsValueType::choice, std::move(defaultText), log, {});
    row.load = [key, field, allCases, derive](const SettingsReadSources& from, Groups& groups) {
        // Stays empty both when nothing is stored and when the stored text matches no case, and
        // derive runs in either situation. Its result goes only into the loaded groups; the stored
        // text is left alone until the row is next stored.
        std::optional<E> value;
        if (const auto raw = from.defaults.stringValue(key)) {
            value = enumFromRaw(allCases, *raw);
        }
        get(groups, field) = value ? *value : derive(from, groups);
    };
    row.store = [key, field, line = ChangeLogLine(row)](SettingsWriteTargets& to, const Groups& now) {
        // The text written is the same raw value that enumFromRaw looks up on loading, so renaming
        // a raw value makes settings stored earlier fall back.
        to.defaults.setString(key, rawValue(get(now, field)));
        line.write(rawValue(get(now, field)));
    };
    return row;
}

// The form for a fixed fallback. It wraps the constant in a derive function that ignores its
// arguments, and shows its raw value as the default text.
template <typename G, typename E, std::size_t N>
SettingsKey choiceKey(const QString& key, E G::*field, const std::array<E, N>& allCases, E fallback,
                      SettingsChangeLog log) {
    return choiceKey(
        key, field, allCases, [fallback](const SettingsReadSources&, const Groups&) { return fallback; },
        rawValue(fallback), log);
}

// The value's change signal, notified with the value as it is now.
template <typename G, typename T, typename C>
std::function<void(Changes&, const Groups&)> signalOf(C Changes::*group, ChangeSignal<T> C::*signal,
                                                      T G::*field) {
    // Holds only member pointers, so the Changes object to signal is chosen by whoever calls it.
    // The shared T makes the compiler check that signal and field carry the same type.
    return [group, signal, field](Changes& changes, const Groups& now) {
        ((changes.*group).*signal).notify(get(now, field));
    };
}

template <typename G, typename T, typename C>
SettingsKey notifying(SettingsKey row, C Changes::*group, ChangeSignal<T> C::*signal, T G::*field) {
    // Takes the row by value and hands it back, which lets calls be nested around a builder. It
    // fills a different member from bundled, so the nesting order does not matter.
    row.notify = signalOf(group, signal, field);
    return row;
}

// The value goes into a diagnostics bundle as `target`, enumerations by raw value.
template <typename G, typename T, typename X>
SettingsKey bundled(SettingsKey row, T G::*field, X DiagnosticsSettingsExtract::*target) {
    row.diagnosticsBundle = [field, target](const Groups& groups, DiagnosticsSettingsExtract& extract) {
        // The choice is made at compile time because rawValue applies only to enumerations. A
        // boolean or number is assigned directly, and the branch not chosen is not instantiated
        // for its type.
        if constexpr (std::is_enum_v<T>) {
            extract.*target = rawValue(get(groups, field));
        } else {
            extract.*target = get(groups, field);
        }
    };
    return row;
}

// ---- clamps -------------------------------------------------------------------------

// 3, 7, 14 or 30: the nearest, the smaller on a tie; nothing sensible (0 or
// less) gives 7.
int clampedRetentionDays(std::int64_t days) {
    // This has to come before the search, which would otherwise settle on 3 for zero and for
    // negative numbers.
    if (days <= 0) {
        return 7;
    }
    constexpr std::array<std::int64_t, 4> allowed{3, 7, 14, 30};
    std::int64_t best = allowed.front();
    for (std::int64_t candidate : allowed) {
        // Subtracts the smaller from the larger to stay non-negative. With days known to be
        // positive here, the subtraction cannot overflow even for a huge stored number.
        const auto distance = [days](std::int64_t value) {
            return value > days ? value - days : days - value;
        };
        // The strict comparison, together with the ascending list, resolves ties downwards. For 5
        // both 3 and 7 are 2 away and 3 stays; for 22 both 14 and 30 are 8 away and 14 stays; 10
        // is 3 from 7 and 4 from 14, so it gives 7.
        if (distance(candidate) < distance(best)) {
            best = candidate;
        }
    }
    return static_cast<int>(best);
}

int clampedMinTokens(std::int64_t tokens) {
    // Clamping in 64 bits first means the cast cannot change the number: -3 gives 0 and 250 gives
    // 100.
    return static_cast<int>(std::clamp<std::int64_t>(tokens, 0, 100));
}

std::uint16_t clampedPort(std::int64_t port) {
    // The upper bound is the largest value 16 unsigned bits can hold, so the cast loses nothing. A
    // stored 80 is raised to 1024.
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(port, 1024, 65535));
}

// ---- the side files -------------------------------------------------------------------

SettingsKey sideFileRow(const QString& fileName, SettingsGroup group, SettingsChangeLog log) {
    // The file name serves as both key and log name, though a caller may replace the latter. All
    // closures start empty and valueType is null, so each caller has to set load, store, differs
    // and valueText and call bindField.
    return {fileName,
            group,
            SettingsValueType::sideFile,
            SettingsStorage::sideFile,
            QStringLiteral("the store's default"),
            QString(),
            log,
            fileName,
            {},
            {},
            {},
            {},
            {},
            nullptr,
            {},
            {},
            {}};
}

SettingsKey hotkeyConfigRow() {
    SettingsKey row =
        sideFileRow(QStringLiteral("hotkey-config.json"), SettingsGroup::hotkey, SettingsChangeLog::none);
    row.load = [](const SettingsReadSources& from, Groups& groups) {
        groups.hotkey.config = from.hotkey.load();
    };
    // Compares the config alone, because the hotkey mode in the same group has a row of its own.
    row.differs = [](const Groups& now, const Groups& old) { return now.hotkey.config != old.hotkey.config; };
    // Only saves. The row's log kind is none, and a side file's store closure has to do its own
    // logging if it wants any.
    row.store = [](SettingsWriteTargets& to, const Groups& now) { to.hotkey.save(now.hotkey.config); };
    row.valueText = [](const Groups& groups) {
        return QString::fromStdString(groups.hotkey.config.toJSON().dump());
    };
    row.notify = signalOf(&Changes::hotkey, &AppSettings::HotkeyChanges::config, &HotkeySettings::config);
    bindField(row, &HotkeySettings::config);
    // Passes on the modifiers and the key code as separate fields, not the JSON text that
    // valueText produces.
    row.diagnosticsBundle = [](const Groups& groups, DiagnosticsSettingsExtract& extract) {
        for (const ModifierKey key : groups.hotkey.config.modifiers) {
            extract.hotkeyModifiers << rawValue(key);
        }
        extract.hotkeyKeycode = groups.hotkey.config.keycode;
    };
    return row;
}

// Shared by the change event and the diagnostics text so that both describe the backend alike. The
// model passes through modelForLog, so a blank one shows as "<unset>", and the endpoint appears
// only as the label that the endpoint policy gives it.
LogMeta sttBackendMeta(const STTBackendConfig& backend) {
    return {
        {QStringLiteral("key"), QStringLiteral("sttBackend")},
        {QStringLiteral("mode"), rawValue(backend.mode)},
        {QStringLiteral("model"), modelForLog(backend.model)},
        {QStringLiteral("localEngineKind"), rawValue(backend.localEngine)},
        {QStringLiteral("endpoint"), RemoteEndpointPolicy::logLabel(backend.endpoint)},
    };
}

SettingsKey sttBackendRow() {
    SettingsKey row =
        sideFileRow(QStringLiteral("stt-backend.json"), SettingsGroup::stt, SettingsChangeLog::event);
    row.logName = QStringLiteral("sttBackend");
    row.load = [](const SettingsReadSources& from, Groups& groups) {
        groups.stt.backend = from.sttBackend.load();
    };
    // The whole group is this one file.
    row.differs = [](const Groups& now, const Groups& old) { return now.stt != old.stt; };
    // Logs through changeEvent directly because a backend has several parts and ChangeLogLine
    // carries a single value. The row's log kind is not consulted here, so changing it on the row
    // would not change what is logged.
    row.store = [](SettingsWriteTargets& to, const Groups& now) {
        to.sttBackend.save(now.stt.backend);
        changeEvent(AppLog::Category::settings, QStringLiteral("sttBackend changed"),
                    sttBackendMeta(now.stt.backend));
    };
    row.valueText = [](const Groups& groups) {
        QStringList parts;
        for (const auto& [name, value] : sttBackendMeta(groups.stt.backend)) {
            // The key entry identifies the setting in an event. Here the caller already puts the
            // row's key in front, so it is skipped and the rest is joined as name=value pairs.
            if (name != QStringLiteral("key")) {
                parts << name + QLatin1Char('=') + value;
            }
        }
        return parts.join(QLatin1Char(' '));
    };
    row.notify = signalOf(&Changes::stt, &AppSettings::STTChanges::backend, &STTSettings::backend);
    bindField(row, &STTSettings::backend);
    // The endpoint only as whether there is one.
    row.diagnosticsBundle = [](const Groups& groups, DiagnosticsSettingsExtract& extract) {
        const STTBackendConfig& stt = groups.stt.backend;
        extract.sttMode = rawValue(stt.mode);
        extract.sttLocalEngine = rawValue(stt.localEngine);
        // The model is copied as held, without the "<unset>" marker that the log uses for a blank
        // name.
        extract.sttModel = stt.model;
        extract.sttHasEndpoint = stt.endpoint.has_value();
    };
    return row;
}

SettingsKey smoothingRemoteRow() {
    SettingsKey row = sideFileRow(QStringLiteral("smoothing-remote.json"), SettingsGroup::layer3,
                                  SettingsChangeLog::lineAndRecord);
    row.logName = QStringLiteral("smoothingRemote");
    row.load = [](const SettingsReadSources& from, Groups& groups) {
        groups.layer3.smoothingRemote = from.smoothingRemote.load();
    };
    row.differs = [](const Groups& now, const Groups& old) {
        return now.layer3.smoothingRemote != old.layer3.smoothingRemote;
    };
    row.store = [](SettingsWriteTargets& to, const Groups& now) {
        const SmoothingRemoteConfig& remote = now.layer3.smoothingRemote;
        to.smoothingRemote.save(remote);
        // The system line shows the model only; the endpoint label travels in meta and so ends up
        // just in the file record.
        lineAndRecord(QStringLiteral("smoothingRemote model=") + remote.model,
                      {{QStringLiteral("endpoint"), RemoteEndpointPolicy::logLabel(remote.endpoint)}});
    };
    // Unlike the system line, this text includes the endpoint, again only as its policy label.
    row.valueText = [](const Groups& groups) {
        const SmoothingRemoteConfig& remote = groups.layer3.smoothingRemote;
        return QStringLiteral("model=") + remote.model + QStringLiteral(" endpoint=") +
               RemoteEndpointPolicy::logLabel(remote.endpoint);
    };
    row.notify = signalOf(&Changes::layer3, &AppSettings::Layer3Changes::smoothingRemote,
                          &Layer3Settings::smoothingRemote);
    bindField(row, &Layer3Settings::smoothingRemote);
    // The endpoint only as whether there is one.
    row.diagnosticsBundle = [](const Groups& groups, DiagnosticsSettingsExtract& extract) {
        extract.smoothingRemoteModel = groups.layer3.smoothingRemote.model;
        extract.smoothingRemoteHasEndpoint = groups.layer3.smoothingRemote.endpoint.has_value();
    };
    return row;
}

// ---- the rows with derived loading ------------------------------------------------------

const QString kSmoothingBackendChoice = QStringLiteral("smoothingBackendChoice");
// These names are constants because they are used in more than one place: the shadow key by both
// shadow rows, the two egress keys by the table and by migrateStoredSettings. The spelling has to
// match in all of them.
const QString kLayer3ShadowEnabled = QStringLiteral("layer3ShadowEnabled");
const QString kEgressAccessMode = QStringLiteral("egressApi.accessMode");
const QString kEgressAuthMode = QStringLiteral("egressApi.authMode");

// An installation that already had a Layer-3 choice counts as onboarded.
SettingsKey onboardingRow() {
    // Starts from an ordinary boolean row and replaces only the default text and the loading;
    // storing, comparing and logging stay as plainKey made them.
    SettingsKey row = plainKey(QStringLiteral("hasCompletedLayer3Onboarding"),
                               &Layer3Settings::hasCompletedLayer3Onboarding, false, SettingsChangeLog::line);
    row.defaultText = QStringLiteral("true once a smoothingBackendChoice is stored, else false");
    // A stored boolean wins, even false; the presence of a backend choice matters only when there
    // is none. The test asks the defaults and not the loaded groups, so it can tell a stored
    // choice from the fallback one.
    row.load = [key = row.key](const SettingsReadSources& from, Groups& groups) {
        groups.layer3.hasCompletedLayer3Onboarding =
            from.defaults.boolValue(key).value_or(from.defaults.contains(kSmoothingBackendChoice));
    };
    return row;
}

// The cost guard applied to what was stored: a remote choice never runs
// shadow, and only a remote choice keeps the guard's mark.
SettingsKey shadowRow() {
    SettingsKey row =
        plainKey(kLayer3ShadowEnabled, &Layer3Settings::layer3ShadowEnabled, true, SettingsChangeLog::line);
    row.defaultText = QStringLiteral("true; false under the remote choice");
    row.load = [](const SettingsReadSources& from, Groups& groups) {
        // Shadow counts as on when nothing is stored.
        const bool stored = from.defaults.boolValue(kLayer3ShadowEnabled).value_or(true);
        // Reads the backend choice from the groups, so that row has to be loaded first. With a
        // remote choice and a stored true the loaded value is false, while the stored true remains
        // in the defaults, where shadowMarkRow looks for it.
        groups.layer3.layer3ShadowEnabled =
            groups.layer3.smoothingBackendChoice != SmoothingBackendChoice::remote && stored;
    };
    return row;
}

SettingsKey shadowMarkRow() {
    SettingsKey row =
        plainKey(QStringLiteral("layer3ShadowAutoDisabledByRemote"),
                 &Layer3Settings::layer3ShadowAutoDisabledByRemote, false, SettingsChangeLog::line);
    row.defaultText = QStringLiteral("false; under the remote choice true while shadow is stored on");
    // Reads the shadow flag from the defaults because shadowRow has already forced the loaded one
    // to false under a remote choice. Remote with no stored flag gives true; remote with shadow
    // stored off and no mark gives false; another choice gives false even if a mark is stored. The
    // backend choice must be loaded before this runs.
    row.load = [key = row.key](const SettingsReadSources& from, Groups& groups) {
        const bool stored = from.defaults.boolValue(key).value_or(false);
        groups.layer3.layer3ShadowAutoDisabledByRemote =
            groups.layer3.smoothingBackendChoice == SmoothingBackendChoice::remote &&
            (from.defaults.boolValue(kLayer3ShadowEnabled).value_or(true) || stored);
    };
    return row;
}

// The retired bind scope "lan" stands for the plain-text LAN access.
SettingsKey accessModeRow() {
    SettingsKey row = choiceKey(
        kEgressAccessMode, &EgressAPISettings::accessMode, kAllEgressAccessModes,
        [](const SettingsReadSources& from, const Groups&) {
            // Consulted only while no usable access mode is stored. An absent bind scope compares
            // unequal to "lan" and so leads to loopback, as does any other text.
            return from.defaults.stringValue(SettingsExtraKey::egressBindScope) == QStringLiteral("lan")
                       ? EgressAccessMode::lanPlaintext
                       : EgressAccessMode::loopback;
        },
        QStringLiteral("loopback; lanPlaintext where the retired bind scope was \"lan\""),
        SettingsChangeLog::event);
    return row;
}

std::vector<SettingsKey> buildTable() {
    using Log = SettingsChangeLog;
    using L3 = Layer3Settings;
    using L3C = AppSettings::Layer3Changes;
    using X = DiagnosticsSettingsExtract;
    // The order carries meaning. The backend choice must precede the two shadow rows, and
    // toneStyle, domainPreset and emojiStrategy must precede their lastEnabled counterparts, whose
    // fallbacks read them. It is also the order of the lines in settingsDiagnostics. Each row
    // should have a distinct key, as settingsKeyRow stops at the first match.
    std::vector<SettingsKey> rows{
        // ui
        bundled(
            notifying(plainKey(QStringLiteral("hideDockIcon"), &UISettings::hideDockIcon, false, Log::none),
                      &Changes::ui, &AppSettings::UIChanges::hideDockIcon, &UISettings::hideDockIcon),
            &UISettings::hideDockIcon, &X::hideDockIcon),
        bundled(notifying(choiceKey(QStringLiteral("waveformPosition"), &UISettings::waveformPosition,
                                    kAllWaveformPositions, WaveformPosition::bottom, Log::none),
                          &Changes::ui, &AppSettings::UIChanges::waveformPosition,
                          &UISettings::waveformPosition),
                &UISettings::waveformPosition, &X::waveformPosition),
        bundled(notifying(choiceKey(QStringLiteral("waveformStyle"), &UISettings::waveformStyle,
                                    kAllWaveformStyles, WaveformStyle::bars, Log::none),
                          &Changes::ui, &AppSettings::UIChanges::waveformStyle, &UISettings::waveformStyle),
                &UISettings::waveformStyle, &X::waveformStyle),
        // hotkey
        hotkeyConfigRow(),
        bundled(notifying(choiceKey(QStringLiteral("hotkeyMode"), &HotkeySettings::mode, kAllHotkeyModes,
                                    HotkeyMode::hold, Log::lineAndRecord),
                          &Changes::hotkey, &AppSettings::HotkeyChanges::mode, &HotkeySettings::mode),
                &HotkeySettings::mode, &X::hotkeyMode),
        // audioInject
        bundled(plainKey(QStringLiteral("silenceRmsThreshold"), &AudioInjectSettings::silenceRmsThreshold,
                         0.005, Log::none),
                &AudioInjectSettings::silenceRmsThreshold, &X::silenceRmsThreshold),
        bundled(plainKey(QStringLiteral("vadEnabled"), &AudioInjectSettings::vadEnabled, false,
                         Log::lineAndRecord),
                &AudioInjectSettings::vadEnabled, &X::vadEnabled),
        bundled(plainKey(QStringLiteral("strictInjectionMode"), &AudioInjectSettings::strictInjectionMode,
                         false, Log::none),
                &AudioInjectSettings::strictInjectionMode, &X::strictInjectionMode),
        plainKey(QStringLiteral("inputDeviceUID"), &AudioInjectSettings::inputDeviceUID,
                 std::optional<QString>(), Log::lineAndRecord),
        // logging
        bundled(plainKey(QStringLiteral("fileLoggingEnabled"), &LoggingSettings::fileLoggingEnabled,
                         AppSettings::defaultFileLoggingEnabled, Log::lineAndRecord),
                &LoggingSettings::fileLoggingEnabled, &X::fileLoggingEnabled),
        bundled(integerKey(QStringLiteral("fileLogRetentionDays"), &LoggingSettings::fileLogRetentionDays, 7,
                           &clampedRetentionDays, QStringLiteral("nearest of 3, 7, 14, 30 (0 or less: 7)"),
                           Log::lineAndRecord),
                &LoggingSettings::fileLogRetentionDays, &X::fileLogRetentionDays),
        // stt
        sttBackendRow(),
        // layer3
        bundled(notifying(choiceKey(kSmoothingBackendChoice, &L3::smoothingBackendChoice,
                                    allSmoothingBackendChoices, SmoothingBackendChoice::automatic,
                                    Log::lineAndRecord),
                          &Changes::layer3, &L3C::smoothingBackendChoice, &L3::smoothingBackendChoice),
                &L3::smoothingBackendChoice, &X::smoothingBackendChoice),
        smoothingRemoteRow(),
        choiceKey(QStringLiteral("toneStyle"), &L3::toneStyle, kAllToneStyles, ToneStyle::original,
                  Log::line),
        choiceKey(QStringLiteral("domainPreset"), &L3::domainPreset, kAllDomainPresets, DomainPreset::it,
                  Log::line),
        choiceKey(QStringLiteral("emojiStrategy"), &L3::emojiStrategy, kAllEmojiStrategies,
                  EmojiStrategy::unicode, Log::line),
        choiceKey(
            QStringLiteral("lastEnabledToneStyle"), &L3::lastEnabledToneStyle, kAllToneStyles,
            [](const SettingsReadSources&, const Groups& g) {
                // Runs only when no usable last style is stored, and relies on toneStyle being
                // loaded already. On empty defaults toneStyle is original, so the result is
                // formal; a style other than original is carried over unchanged.
                return g.layer3.toneStyle == ToneStyle::original ? ToneStyle::formal : g.layer3.toneStyle;
            },
            QStringLiteral("toneStyle unless original, else formal"), Log::none),
        choiceKey(
            QStringLiteral("lastEnabledDomainPreset"), &L3::lastEnabledDomainPreset, kAllDomainPresets,
            [](const SettingsReadSources&, const Groups& g) {
                // The same pattern with general as the excluded preset. On empty defaults
                // domainPreset is already it, so that value is simply carried over.
                return g.layer3.domainPreset == DomainPreset::general ? DomainPreset::it
                                                                      : g.layer3.domainPreset;
            },
            QStringLiteral("domainPreset unless general, else it"), Log::none),
        choiceKey(
            QStringLiteral("lastEnabledEmojiStrategy"), &L3::lastEnabledEmojiStrategy, kAllEmojiStrategies,
            [](const SettingsReadSources&, const Groups& g) {
                // Here disabled is the excluded case, so a remembered strategy derived this way is
                // one that actually does something.
                return g.layer3.emojiStrategy == EmojiStrategy::disabled ? EmojiStrategy::unicode
                                                                         : g.layer3.emojiStrategy;
            },
            QStringLiteral("emojiStrategy unless disabled, else unicode"), Log::none),
        notifying(plainKey(QStringLiteral("prioritizeSmoothingMemory"), &L3::prioritizeSmoothingMemory, false,
                           Log::lineAndRecord),
                  &Changes::layer3, &L3C::prioritizeSmoothingMemory, &L3::prioritizeSmoothingMemory),
        onboardingRow(),
        plainKey(QStringLiteral("expertPromptStyleEnabled"), &L3::expertPromptStyleEnabled, false, Log::line),
        choiceKey(QStringLiteral("qwen3PromptStyleOverride"), &L3::qwen3PromptStyleOverride,
                  allSmoothingPromptStyles, SmoothingPromptStyle::structured, Log::line),
        choiceKey(QStringLiteral("gemma4PromptStyleOverride"), &L3::gemma4PromptStyleOverride,
                  allSmoothingPromptStyles, SmoothingPromptStyle::structured, Log::line),
        choiceKey(QStringLiteral("remotePromptStyleOverride"), &L3::remotePromptStyleOverride,
                  allSmoothingPromptStyles, SmoothingPromptStyle::structured, Log::line),
        integerKey(QStringLiteral("layer3MinTokens"), &L3::layer3MinTokens, 5, &clampedMinTokens,
                   QStringLiteral("0…100"), Log::line),
        shadowRow(),
        shadowMarkRow(),
        plainKey(QStringLiteral("layer3AdaptiveEnabled"), &L3::layer3AdaptiveEnabled, true, Log::line),
        // layer2
        plainKey(QStringLiteral("referenceDataEnabled"), &Layer2Settings::referenceDataEnabled, true,
                 Log::line),
        plainKey(QStringLiteral("voiceCommandsEnabled.v1"), &Layer2Settings::voiceCommandsEnabled, true,
                 Log::line, QStringLiteral("voiceCommandsEnabled")),
        // egressApi
        plainKey(QStringLiteral("egressApi.enabled"), &EgressAPISettings::enabled, false, Log::event),
        integerKey(QStringLiteral("egressApi.port"), &EgressAPISettings::port, 8765, &clampedPort,
                   QStringLiteral("1024…65535"), Log::event),
        accessModeRow(),
        choiceKey(kEgressAuthMode, &EgressAPISettings::authMode, kAllEgressAuthenticationModes,
                  EgressAuthenticationMode::bearerToken, Log::event),
        // liveStreaming
        plainKey(QStringLiteral("liveStreaming.pillEnabled"), &LiveStreamingSettings::pillEnabled, false,
                 Log::line, QStringLiteral("livePillEnabled")),
        plainKey(QStringLiteral("liveStreaming.egressEnabled"), &LiveStreamingSettings::egressEnabled, false,
                 Log::line, QStringLiteral("liveEgressEnabled")),
    };
    return rows;
}

} // namespace

// The switch has no default branch, which lets a compiler warn when a new group is added without a
// name. The name becomes the prefix of each line in settingsDiagnostics.
QString settingsGroupName(SettingsGroup group) {
    switch (group) {
    case SettingsGroup::ui:
        return QStringLiteral("ui");
    case SettingsGroup::hotkey:
        return QStringLiteral("hotkey");
    case SettingsGroup::audioInject:
        return QStringLiteral("audioInject");
    case SettingsGroup::logging:
        return QStringLiteral("logging");
    case SettingsGroup::stt:
        return QStringLiteral("stt");
    case SettingsGroup::layer3:
        return QStringLiteral("layer3");
    case SettingsGroup::layer2:
        return QStringLiteral("layer2");
    case SettingsGroup::egressApi:
        return QStringLiteral("egressApi");
    case SettingsGroup::liveStreaming:
        return QStringLiteral("liveStreaming");
    }
    // Reached only for a value outside the listed enumerators; the result is a null string.
    return {};
}

std::span<const SettingsKey> settingsKeyTable() {
    // Built on the first call, with initialisation that C++ guarantees to happen once even between
    // threads. The vector is not changed afterwards, so the span and pointers to its rows stay
    // valid until static objects are destroyed at exit.
    static const std::vector<SettingsKey> table = buildTable();
    return table;
}

// Makes the egress values that were derived on loading permanent. The groups passed in have to
// come from these same defaults: with a retired scope of "lan" and no access mode stored, loading
// gives lanPlaintext, and this writes it down so that the old scope is no longer consulted.
void migrateStoredSettings(UserDefaults& defaults, const AppSettings::Groups& loaded) {
    // The presence of an access mode marks the work as done, so a repeated call changes nothing.
    // The row's own store closure writes the same key, so this has to run before an access mode is
    // first stored, or the steps below are skipped.
    if (defaults.contains(kEgressAccessMode)) {
        return;
    }
    defaults.setString(kEgressAccessMode, rawValue(loaded.egressApi.accessMode));
    defaults.setString(kEgressAuthMode, rawValue(loaded.egressApi.authMode));
    // Comparing the optional with true is false for an absent value as well, so the notice is set
    // pending only where TLS was stored as on.
    if (defaults.boolValue(SettingsExtraKey::egressTLSEnabled) == true) {
        defaults.setBool(SettingsExtraKey::egressTLSRemovalInfoPending, true);
    }
}

// Searches in table order for an exact match, case included. The key is meant and not the log
// name: "voiceCommandsEnabled.v1" is found, "voiceCommandsEnabled" gives null. Side files are
// found by file name. The row belongs to the table and must not be deleted by the caller.
const SettingsKey* settingsKeyRow(QStringView key) {
    for (const SettingsKey& row : settingsKeyTable()) {
        if (row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

DiagnosticsSettingsExtract settingsDiagnosticsExtract(const AppSettings::Groups& groups) {
    DiagnosticsSettingsExtract extract;
    for (const SettingsKey& row : settingsKeyTable()) {
        // Rows without a bundling closure are left out on purpose of the extract; inputDeviceUID
        // and the egressApi settings are among them. A new setting therefore stays out until its
        // row is wrapped in bundled.
        if (row.diagnosticsBundle) {
            row.diagnosticsBundle(groups, extract);
        }
    }
    return extract;
}

QStringList settingsDiagnostics(const AppSettings::Groups& groups) {
    QStringList lines;
    for (const SettingsKey& row : settingsKeyTable()) {
        // Calls valueText without a check, so each row in the table must have one. The full key
        // follows the group name even where it repeats it: "audioInject.vadEnabled=false", but
        // "egressApi.egressApi.port=8765".
        lines << settingsGroupName(row.group) + QLatin1Char('.') + row.key + QLatin1Char('=') +
                     row.valueText(groups);
    }
    return lines;
}

} // namespace wf
