/*
 * Builds a system prompt by choosing prompt modules and joining their texts. compose sorts the
 * modules, drops those that are switched off or need a capability the backend lacks, and gets each
 * remaining text from renderBody. That returns a fixed string as it stands and hands a dynamic
 * kind to renderDynamic. Along this path an empty text means that the module is left out.
 * defaultActivations makes a map of the kind from which compose reads its switches.
 */
#include "Layer3/PromptModuleRenderer.h"

#include <QStringList>
#include <algorithm>

namespace wf::PromptModuleRenderer {
namespace {

// An empty list still gives the heading and the full stop, so a caller that wants no text in that
// case must test for it first.
QString joinedList(const QString& heading, const QStringList& items) {
    return heading + items.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QStringList toList(const std::vector<QString>& terms) {
    return QStringList(terms.begin(), terms.end());
}

QString renderBody(const PromptModuleBody& body, const PromptModuleRenderContext& context) {
    if (const auto* text = std::get_if<QString>(&body)) {
        return *text;
    }
    // std::get throws std::bad_variant_access for any other alternative, so a new kind of body
    // needs its own branch above.
    return renderDynamic(std::get<PromptModuleDynamicKind>(body), context);
}

} // namespace

QString renderDynamic(PromptModuleDynamicKind kind, const PromptModuleRenderContext& context) {
    switch (kind) {
    case PromptModuleDynamicKind::toneDirective:
        return promptDirective(context.tone);
    case PromptModuleDynamicKind::emojiDirective:
        return promptDirective(context.emoji);
    case PromptModuleDynamicKind::domainGlossary: {
        const std::vector<QString>& terms = glossary(context.domain);
        if (terms.empty()) {
            return {};
        }
        return joinedList(
            QString::fromUtf8("Englische Fachbegriffe nicht ins Deutsche übersetzen, insbesondere: "),
            toList(terms));
    }
    case PromptModuleDynamicKind::lexiconTerms:
        // Always a part, also for an empty lexicon ("Lexikon: .").
        return joinedList(QStringLiteral("Lexikon: "), toList(context.lexicon));
    case PromptModuleDynamicKind::protectedTerms:
        if (context.protectedTerms.empty()) {
            return {};
        }
        return joinedList(QString::fromUtf8("Geschützte Begriffe (nicht umformulieren oder ersetzen): "),
                          toList(context.protectedTerms));
    case PromptModuleDynamicKind::pronunciations: {
        if (context.pronunciations.empty()) {
            return {};
        }
        QStringList items;
        for (const SmoothingPrompts::Pronunciation& hint : context.pronunciations) {
            items << hint.term + QStringLiteral(" [IPA: ") + hint.ipa + QLatin1Char(']');
        }
        return joinedList(QStringLiteral("Aussprache (zur akustischen Einordnung): "), items);
    }
    }
    // Reached only by a value outside the cases above; compose then skips the module because the
    // text is empty.
    return {};
}

QString compose(const std::vector<PromptModule>& modules, const PromptModuleRenderContext& context,
                SmoothingCapabilities backendCapabilities, const PromptModuleActivations& activations,
                const PromptModuleUserExtensions& userExtensions) {
    // Pointers let the sort leave the caller's vector untouched and copy no module texts.
    std::vector<const PromptModule*> sorted;
    sorted.reserve(modules.size());
    for (const PromptModule& module : modules) {
        sorted.push_back(&module);
    }
    std::ranges::stable_sort(sorted, {}, &PromptModule::order);

    QStringList parts;
    for (const PromptModule* module : sorted) {
        // An id without an entry counts as off, so a new module stays out of the prompt until the
        // map names it.
        const auto active = activations.find(module->id);
        if (active == activations.end() || !active->second) {
            continue;
        }
        if (!backendCapabilities.contains(module->requiredCapabilities)) {
            continue;
        }
        const QString text = renderBody(module->body, context);
        if (text.isEmpty()) {
            continue;
        }
        const auto extension = userExtensions.find(module->id);
        const QString trimmed = extension == userExtensions.end() ? QString() : extension->second.trimmed();
        // An extension of blanks alone is empty after trimming and adds no stray space; "A." with
        // "  B " gives "A. B".
        parts << (trimmed.isEmpty() ? text : text + QLatin1Char(' ') + trimmed);
    }
    return parts.join(QLatin1Char(' '));
}

PromptModuleActivations defaultActivations(SmoothingBackendKindKey backend,
                                           const std::vector<PromptModule>& modules) {
    PromptModuleActivations result;
    for (const PromptModule& module : modules) {
        result[module.id] = module.defaultEnabled(backend);
    }
    return result;
}

} // namespace wf::PromptModuleRenderer
