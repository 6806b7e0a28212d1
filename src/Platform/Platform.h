#pragma once

// The capability interfaces the core calls. Backends (Sim for tests, Linux for the desktop) implement them;
// the core never includes a backend header. Attribute, role and action names keep the accessibility
// vocabulary the core speaks ("AXRole", "AXButton", "AXPress").

#include "Platform/Accessibility.h"
#include "Platform/AppDirectory.h"
#include "Platform/Appearance.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/HotKeys.h"
#include "Platform/Input.h"
#include "Platform/Keychain.h"
#include "Platform/Screens.h"
#include "Platform/Services.h"
#include "Platform/TextRecognizer.h"
#include "Platform/WindowCapture.h"
