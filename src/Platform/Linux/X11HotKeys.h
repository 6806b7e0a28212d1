#pragma once

// Global hot keys through XGrabKey on the root window of a connection of their own, read on the Qt main
// thread. Command is the Super key here (Shift+Super+Escape), unlike posted input, where it is Control.
// A key held down repeats as further presses and comes up once: the connection asks for detectable
// auto-repeat, and where the server cannot give it the release of each repeated release/press pair is dropped.

#include "Platform/HotKeys.h"
#include "Platform/Linux/X11Connection.h"

#include <map>
#include <memory>

class QSocketNotifier;

namespace Platform::Linux {

class X11HotKeys final : public HotKeys {
public:
    X11HotKeys();
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    bool install(Handler handler) override;
    bool add(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifiers) override;

private:
    struct Combination {
        unsigned int keycode = 0;
        unsigned int modifiers = 0;  // X modifier mask
        auto operator<=>(const Combination&) const = default;
    };
    void read();

    std::unique_ptr<X11Connection> x_;
    std::unique_ptr<QSocketNotifier> notifier_;
    Handler handler_;
    std::map<Combination, std::uint32_t> registered_;
    std::map<unsigned int, std::uint32_t> held_;  // keycode down -> the id its release ends
};

}  // namespace Platform::Linux
