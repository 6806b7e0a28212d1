#pragma once

// The two ways of knowing an element: what a bulk fetch holds, and live libatspi calls.

#include "Platform/Linux/AtSpiAttributes.h"
#include "Platform/Linux/AtSpiElement.h"

namespace Platform::Linux {

class AtSpiFocus;
class AtSpiGeometry;
class AtSpiPrefetch;
class AtSpiResolver;

// What a snapshot's bulk fetch holds of one element; unknown for what it did not fetch.
class AtSpiPrefetchedSource final : public AtSpiSource {
public:
    // Null `item()` when the fetch does not hold `element`.
    AtSpiPrefetchedSource(const AtSpiPrefetch& prefetch, const AtSpiElement& element, AtSpiResolver& resolver,
                          AtSpiGeometry& geometry);
    const AtSpiItem* item() const { return item_; }

    AtSpiFact<int> role() override;
    AtSpiFact<std::uint64_t> states() override;
    AtSpiFact<QString> name() override;
    AtSpiFact<QString> description() override;
    AtSpiFact<QHash<QString, QString>> attributes() override;
    AtSpiFact<int> parentRole() override;
    AtSpiFact<QRect> frame() override;
    AtSpiFact<QString> accessibleId() override;
    AtSpiFact<QString> documentAddress() override;
    AtSpiFact<std::vector<AXUIElementRef>> children() override;
    AtSpiFact<AXUIElementRef> parent() override;
    AtSpiFact<QString> text() override;
    AtSpiFact<AXTextRange> caret() override { return AtSpiFact<AXTextRange>::unknown(); }
    AtSpiFact<AXValue> focusedWindow() override { return AtSpiFact<AXValue>::unknown(); }
    AtSpiFact<AXValue> focusedElement() override { return AtSpiFact<AXValue>::unknown(); }

private:
    const AtSpiPrefetch& prefetch_;
    const AtSpiElement& element_;
    AtSpiResolver& resolver_;
    AtSpiGeometry& geometry_;
    const AtSpiItem* item_;
};

// Live libatspi calls on one element whose role was read; the caller holds the libatspi lock.
class AtSpiLiveSource final : public AtSpiSource {
public:
    AtSpiLiveSource(const AtSpiElement& element, AtspiAccessible* accessible, int role, AtSpiResolver& resolver,
                    AtSpiGeometry& geometry, AtSpiFocus& focus)
        : element_(element), accessible_(accessible), role_(role), resolver_(resolver), geometry_(geometry),
          focus_(focus) {}

    AtSpiFact<int> role() override { return AtSpiFact<int>::of(role_); }
    AtSpiFact<std::uint64_t> states() override;
    AtSpiFact<QString> name() override;
    AtSpiFact<QString> description() override;
    AtSpiFact<QHash<QString, QString>> attributes() override;
    AtSpiFact<int> parentRole() override;
    AtSpiFact<QRect> frame() override;
    AtSpiFact<QString> accessibleId() override;
    AtSpiFact<QString> documentAddress() override;
    AtSpiFact<std::vector<AXUIElementRef>> children() override;
    AtSpiFact<AXUIElementRef> parent() override;
    AtSpiFact<QString> text() override;
    AtSpiFact<AXTextRange> caret() override;
    AtSpiFact<AXValue> focusedWindow() override;
    AtSpiFact<AXValue> focusedElement() override;

private:
    const AtSpiElement& element_;
    AtspiAccessible* accessible_;
    int role_;
    AtSpiResolver& resolver_;
    AtSpiGeometry& geometry_;
    AtSpiFocus& focus_;
};

}  // namespace Platform::Linux
