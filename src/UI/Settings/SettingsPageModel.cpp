/*
 * Defines the special members of the page model and of its bundle of section models, which moves
 * from the caller into the page model at construction.
 */
#include "UI/Settings/SettingsPageModel.h"

#include "UI/Settings/ApplicationSectionModel.h"
#include "UI/Settings/EgressAPISectionModel.h"
#include "UI/Settings/GeneralSectionModels.h"
#include "UI/Settings/HotkeySectionModel.h"
#include "UI/Settings/Layer3SectionModel.h"
#include "UI/Settings/LiveStreamingSectionModel.h"
#include "UI/Settings/MicrophoneSectionModel.h"
#include "UI/Settings/SpeechEngineSectionModel.h"
#include "UI/Settings/VadModelSectionModel.h"

#include <utility>

namespace wf {

// Defaulted here instead of in the header: destroying a unique_ptr needs its complete type, and
// the header only forward-declares the section models.
SettingsPageModel::Sections::Sections() = default;
SettingsPageModel::Sections::Sections(Sections&&) noexcept = default;
SettingsPageModel::Sections& SettingsPageModel::Sections::operator=(Sections&&) noexcept = default;
SettingsPageModel::Sections::~Sections() = default;

SettingsPageModel::SettingsPageModel(Sections sections, SettingsScrollTarget* scrollTarget, QObject* parent)
    : QObject(parent)
    , sections_(std::move(sections))
    , scrollTarget_(scrollTarget) {}

SettingsPageModel::~SettingsPageModel() = default;

} // namespace wf
