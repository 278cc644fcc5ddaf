#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace wf {

// The lexicon section's navigation path holds UUIDs: three fixed identifiers
// stand for the maintenance pages, any other value names a library.
enum class LexiconToolPage { conflicts, aliasCheck, suggestions };

namespace LexiconRoute {

// The fixed identifier of a maintenance page (parsed once per process).
const QUuid& identifier(LexiconToolPage page);
// The maintenance page an element stands for; absent for a library id.
std::optional<LexiconToolPage> toolPage(const QUuid& element);
// The title a maintenance page shows beside "Zurück".
QString title(LexiconToolPage page);

} // namespace LexiconRoute
} // namespace wf
