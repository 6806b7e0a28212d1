#include "Platform/Linux/X11SpareGuard.h"

#include <X11/Xlib.h>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace Platform::Linux::SpareGuard {

namespace {

// Process-wide by nature: signal dispositions and Xlib's I/O error handler are.
struct Registry {
    std::mutex mutex;
    std::map<int, std::function<void()>> restores;
    int next = 1;
    int pipe[2] = {-1, -1};
    struct sigaction previous[2] = {};
    XIOErrorHandler previousIO = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: a signal may arrive during exit
    return *r;
}

constexpr int signals[2] = {SIGTERM, SIGINT};

void restoreAll() {
    Registry& r = registry();
    std::map<int, std::function<void()>> restores;
    {
        std::lock_guard lock(r.mutex);
        restores = r.restores;
    }
    for (auto& [id, restore] : restores) restore();
}

// Only async-signal-safe work here: the watcher thread does the rest.
void onSignal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(registry().pipe[1], &byte, 1);
}

void watch() {
    Registry& r = registry();
    for (;;) {
        unsigned char byte = 0;
        if (::read(r.pipe[0], &byte, 1) != 1) return;
        restoreAll();
        // Delivered as it would have been without the guard.
        for (int i = 0; i < 2; ++i)
            if (signals[i] == byte) sigaction(byte, &r.previous[i], nullptr);
        ::raise(byte);
    }
}

int onLostConnection(Display* display) {
    restoreAll();  // each instance puts its keycodes back over a connection of its own
    Registry& r = registry();
    return r.previousIO ? r.previousIO(display) : 0;
}

void installOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Registry& r = registry();
        if (::pipe(r.pipe) != 0) return;
        std::thread(watch).detach();
        for (int i = 0; i < 2; ++i) {
            struct sigaction action = {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            sigaction(signals[i], nullptr, &r.previous[i]);
            // A program that ignores the signal keeps ignoring it.
            if (r.previous[i].sa_handler == SIG_IGN) continue;
            sigaction(signals[i], &action, nullptr);
        }
        r.previousIO = XSetIOErrorHandler(onLostConnection);
    });
}

}  // namespace

int add(std::function<void()> restore) {
    installOnce();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const int id = r.next++;
    r.restores.emplace(id, std::move(restore));
    return id;
}

void remove(int id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.restores.erase(id);
}

}  // namespace Platform::Linux::SpareGuard
