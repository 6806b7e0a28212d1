#pragma once

// Which window of an application is focused, and which of its elements. Callers hold the libatspi lock.

#include "Platform/Linux/AtSpiElement.h"


namespace Platform::Linux {

class AtSpiResolver;
class AtSpiRuntime;

class AtSpiFocus {
public:
    // `bus` is the accessibility bus, for the application's cache; null when there is none.
    AtSpiFocus(AtSpiRuntime& runtime, AtSpiResolver& resolver, GDBusConnection* bus)
        : runtime_(runtime), resolver_(resolver), bus_(bus) {}

    // The application's focused descendant: the last one that announced its focus if it still has it,
    // else the one the application's cache lists as focused; empty when none.
    AXUIElementRef focusedElement(const AtSpiElement& application);
    // The application's active window, else (in the background) its showing one; empty when none. The
    // active one found or announced last is asked first.
    AXUIElementRef focusedWindow(AtspiAccessible* application);

private:
    AtSpiRuntime& runtime_;
    AtSpiResolver& resolver_;
    GDBusConnection* bus_;
};

}  // namespace Platform::Linux
