#pragma once

// The attributes the core reads ("AXRole", "AXTitle", "AXPosition", ...), each by one rule written in
// terms of what a source can tell of an element, so the bulk-fetched and the live path answer alike.

#include "Platform/Accessibility.h"

#include <QHash>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::Linux {

// What a source says of one fact of an element: the fact, that the element has none, or that this source
// cannot tell (the bulk fetch did not get it, or a live call failed).
template <class T>
class AtSpiFact {
public:
    static AtSpiFact of(T value) {
        AtSpiFact fact;
        fact.value_ = std::move(value);
        fact.told_ = true;
        return fact;
    }
    static AtSpiFact none() {
        AtSpiFact fact;
        fact.told_ = true;
        return fact;
    }
    static AtSpiFact unknown() { return AtSpiFact(); }

    bool told() const { return told_; }
    bool has() const { return value_.has_value(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    T valueOr(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    // The value; nullopt both when there is none and when the source cannot tell.
    const std::optional<T>& value() const { return value_; }
    // This fact's lack of a value as a fact of another type.
    template <class U>
    AtSpiFact<U> lack() const {
        return told_ ? AtSpiFact<U>::none() : AtSpiFact<U>::unknown();
    }

private:
    std::optional<T> value_;
    bool told_ = false;
};

// What can be told of one element. `role` is an AtspiRole, `states` has bit n set for AtspiStateType n.
class AtSpiSource {
public:
    virtual ~AtSpiSource() = default;
    virtual AtSpiFact<int> role() = 0;
    virtual AtSpiFact<std::uint64_t> states() = 0;
    virtual AtSpiFact<QString> name() = 0;
    virtual AtSpiFact<QString> description() = 0;
    // The object attributes.
    virtual AtSpiFact<QHash<QString, QString>> attributes() = 0;
    virtual AtSpiFact<int> parentRole() = 0;
    // The frame on the screen, top-level windows mended.
    virtual AtSpiFact<QRect> frame() = 0;
    virtual AtSpiFact<QString> accessibleId() = 0;
    // A web document's address.
    virtual AtSpiFact<QString> documentAddress() = 0;
    virtual AtSpiFact<std::vector<AXUIElementRef>> children() = 0;
    virtual AtSpiFact<AXUIElementRef> parent() = 0;
    // The text of the element's text interface; none without one.
    virtual AtSpiFact<QString> text() = 0;
    // The caret as an empty range in UTF-16 code units.
    virtual AtSpiFact<AXTextRange> caret() = 0;
    // Of an application: its focused window and its focused element.
    virtual AtSpiFact<AXValue> focusedWindow() = 0;
    virtual AtSpiFact<AXValue> focusedElement() = 0;
};

// `attribute` of the element `source` tells of; unknown for an attribute without a rule.
AtSpiFact<AXValue> readAttribute(AtSpiSource& source, const QString& attribute);

}  // namespace Platform::Linux
