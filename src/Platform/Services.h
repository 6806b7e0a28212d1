#pragma once

#include <cstdint>

namespace Platform {

class Accessibility;
class AppDirectory;
class Clock;
class InputPoster;
class InputWatch;
class Keychain;
class Screens;
class TextRecognizer;
class WindowCapture;
class Workspace;

// Which platform's application tables and words the core uses.
enum class ProfileKind { macOS, Linux };

// The desktop's services, process-wide like the desktop itself. The application installs its backend once
// at start-up; a test installs the in-memory desktop for its own duration.
//
// The contract, checked by install(): the clock is always there (the system clock unless one is given); the
// desktop itself (accessibility and workspace) is there as a whole or not at all; every other service may
// be missing, and whoever uses one checks for it. An engine that needs the desktop takes the services in
// its constructor and refuses to be built without what it uses.
struct Services {
    Clock* clock = nullptr;
    Accessibility* accessibility = nullptr;
    Workspace* workspace = nullptr;
    AppDirectory* directory = nullptr;
    InputPoster* input = nullptr;
    InputWatch* watch = nullptr;
    Screens* screens = nullptr;
    WindowCapture* capture = nullptr;
    TextRecognizer* recognizer = nullptr;
    Keychain* keychain = nullptr;
    ProfileKind profile = ProfileKind::macOS;

    // accessibility and workspace are both set.
    bool hasDesktop() const { return accessibility && workspace; }
    // Throws std::invalid_argument naming what is missing of the desktop (and of `screens`, when asked).
    void requireDesktop(bool withScreens = false) const;
};

// The installed services; the clock is the system clock until one is installed.
const Services& services();

// Installs `next` and returns what was installed before. Throws std::invalid_argument, installing
// nothing, when `next` holds part of the desktop only.
Services install(const Services& next);

// Counts install() calls, so that a cache of desktop state can tell that another desktop was installed.
std::uint64_t installation();

// Installs services for the scope's lifetime.
class ScopedServices {
public:
    explicit ScopedServices(const Services& next) : previous_(install(next)) {}
    ~ScopedServices() { install(previous_); }
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    Services previous_;
};

}  // namespace Platform
