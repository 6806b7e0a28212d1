#pragma once

// `base` with one service replaced, for a fixture that installs a desktop plus one service of its own:
//   Platform::ScopedServices scope{withService(desk.services(), &Platform::Services::keychain, &keychain)};

#include "Platform/Services.h"

template <class Field, class Value>
Platform::Services withService(Platform::Services base, Field Platform::Services::*field, Value value) {
    base.*field = value;
    return base;
}
