#include "Platform/Linux/AtSpiAttributes.h"

#include "Platform/Linux/AtSpiRoles.h"

#include <atspi/atspi.h>

#include <QLatin1String>
#include <QUrl>

namespace Platform::Linux {

namespace {

using Answer = AtSpiFact<AXValue>;

template <class T>
Answer valueOf(const AtSpiFact<T>& fact) {
    return fact.has() ? Answer::of(AXValue(*fact)) : fact.template lack<AXValue>();
}

Answer role(AtSpiSource& source) {
    const AtSpiFact<int> role = source.role();
    if (!role.has()) return role.lack<AXValue>();
    AtSpiRoles::Facts facts;
    facts.role = *role;
    // Only text inputs and combo boxes map by their states.
    if (*role == ATSPI_ROLE_TEXT || *role == ATSPI_ROLE_PARAGRAPH || *role == ATSPI_ROLE_COMBO_BOX) {
        const AtSpiFact<std::uint64_t> states = source.states();
        if (!states.told()) return Answer::unknown();
        facts.states = states.valueOr(0);
    }
    if (AtSpiRoles::needsName(facts.role, facts.states)) {
        const AtSpiFact<QHash<QString, QString>> attributes = source.attributes();
        if (!attributes.told()) return Answer::unknown();
        facts.name = source.name().valueOr(QString());
        facts.attributes = attributes.valueOr({});
        facts.placeholder = AtSpiRoles::placeholderIn(facts.attributes).value_or(QString());
    }
    if (AtSpiRoles::needsParent(facts.role)) facts.parentRole = source.parentRole().valueOr(-1);
    return Answer::of(AtSpiRoles::role(facts));
}

Answer subrole(AtSpiSource& source) {
    const AtSpiFact<int> role = source.role();
    if (!role.has()) return role.lack<AXValue>();
    const QString subrole = AtSpiRoles::subrole(AtSpiRoles::Facts{*role, 0, {}, {}, -1, {}});
    return subrole.isEmpty() ? Answer::none() : Answer::of(subrole);
}

// A flag of the states; none for a dead element.
template <bool (*flag)(std::uint64_t)>
Answer stateFlag(AtSpiSource& source) {
    const AtSpiFact<std::uint64_t> states = source.states();
    if (!states.has()) return states.lack<AXValue>();
    if (AtSpiRoles::has(*states, ATSPI_STATE_DEFUNCT)) return Answer::none();
    return Answer::of(flag(*states));
}

bool focused(std::uint64_t states) { return AtSpiRoles::has(states, ATSPI_STATE_FOCUSED); }

Answer position(AtSpiSource& source) {
    const AtSpiFact<QRect> frame = source.frame();
    return frame.has() ? Answer::of(QPointF(frame->topLeft())) : frame.lack<AXValue>();
}

Answer size(AtSpiSource& source) {
    const AtSpiFact<QRect> frame = source.frame();
    return frame.has() ? Answer::of(QSizeF(frame->size())) : frame.lack<AXValue>();
}

// One object attribute, looked up by `key`.
template <const char* key>
Answer objectAttribute(AtSpiSource& source) {
    const AtSpiFact<QHash<QString, QString>> attributes = source.attributes();
    if (!attributes.has()) return attributes.lack<AXValue>();
    const auto it = attributes->constFind(QLatin1String(key));
    return it == attributes->cend() ? Answer::none() : Answer::of(*it);
}

constexpr char idKey[] = "id";

Answer placeholder(AtSpiSource& source) {
    const AtSpiFact<QHash<QString, QString>> attributes = source.attributes();
    if (!attributes.has()) return attributes.lack<AXValue>();
    const std::optional<QString> text = AtSpiRoles::placeholderIn(*attributes);
    return text ? Answer::of(*text) : Answer::none();
}

Answer identifier(AtSpiSource& source) {
    const AtSpiFact<QString> id = source.accessibleId();
    if (id.has() && id->isEmpty()) return Answer::none();
    return valueOf(id);
}

Answer address(AtSpiSource& source) {
    const AtSpiFact<QString> text = source.documentAddress();
    if (!text.has()) return text.lack<AXValue>();
    const QUrl url(*text);
    return !text->isEmpty() && url.isValid() ? Answer::of(url) : Answer::none();
}

// The text of a text element, else the checked state of a checkable one.
Answer value(AtSpiSource& source) {
    const AtSpiFact<QString> text = source.text();
    if (text.has() || !text.told()) return valueOf(text);
    const AtSpiFact<int> role = source.role();
    if (!role.has()) return role.lack<AXValue>();
    if (!AtSpiRoles::checkable(*role)) return Answer::none();
    const AtSpiFact<std::uint64_t> states = source.states();
    if (!states.has()) return states.lack<AXValue>();
    return Answer::of(AtSpiRoles::has(*states, ATSPI_STATE_CHECKED));
}

// Asked of an application only.
template <AtSpiFact<AXValue> (AtSpiSource::*read)()>
Answer ofApplication(AtSpiSource& source) {
    const AtSpiFact<int> role = source.role();
    if (!role.has()) return role.lack<AXValue>();
    if (*role != ATSPI_ROLE_APPLICATION) return Answer::none();
    return (source.*read)();
}

struct Rule {
    const char* name;
    Answer (*read)(AtSpiSource&);
};

const Rule rules[] = {
    {"AXRole", role},
    {"AXSubrole", subrole},
    {"AXTitle", [](AtSpiSource& s) { return valueOf(s.name()); }},
    {"AXDescription", [](AtSpiSource& s) { return valueOf(s.description()); }},
    {"AXEnabled", stateFlag<AtSpiRoles::enabled>},
    {"AXFocused", stateFlag<focused>},
    {"AXPosition", position},
    {"AXSize", size},
    {"AXChildren", [](AtSpiSource& s) { return valueOf(s.children()); }},
    {"AXParent", [](AtSpiSource& s) { return valueOf(s.parent()); }},
    {"AXPlaceholderValue", placeholder},
    {"AXDOMIdentifier", objectAttribute<idKey>},
    {"AXIdentifier", identifier},
    {"AXURL", address},
    {"AXValue", value},
    {"AXSelectedTextRange", [](AtSpiSource& s) { return valueOf(s.caret()); }},
    {"AXFocusedWindow", ofApplication<&AtSpiSource::focusedWindow>},
    {"AXFocusedUIElement", ofApplication<&AtSpiSource::focusedElement>},
};

}  // namespace

AtSpiFact<AXValue> readAttribute(AtSpiSource& source, const QString& attribute) {
    for (const Rule& rule : rules)
        if (attribute == QLatin1String(rule.name)) return rule.read(source);
    return Answer::unknown();
}

}  // namespace Platform::Linux
