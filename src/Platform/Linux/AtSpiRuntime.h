#pragma once

// libatspi's process-wide side: the lock every call into it holds, its event pump and listeners, and the
// scope of one live call.

#include "Platform/Accessibility.h"
#include "Platform/Linux/AtSpiGlib.h"

#include <atspi/atspi.h>

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Platform::Linux {

class AtSpiElement;
class AtSpiSilence;

// libatspi keeps process-wide state (its applications, their objects, the event dispatch) without locks
// of its own: every call into it holds this lock, and its events are dispatched only under it.
std::recursive_timed_mutex& atspiLock();

// Whether libatspi is connected to an accessibility bus now. While it is not, nothing may call into it:
// it ends the process when a call finds it without a bus.
bool atspiConnected();
// Counts libatspi's connections to an accessibility bus, from 1. Objects, bus names and anything learnt
// about them belong to one connection: a bus that came back names its applications anew (and may give an
// old name to another application).
std::uint64_t atspiGeneration();
// Makes the application of an object found on the desktop usable when libatspi knew it, under the same bus
// name, from a connection before this one. Callers hold the libatspi lock.
void reviveApplication(AtspiAccessible* accessible);

// libatspi talks to each application it meets over a connection of its own, which it serves on the
// process's default GLib context: there Qt's event loop would read and dispatch its messages on the main
// thread, without the libatspi lock, while a call waits on it for a reply (a call that lost its reply to
// that thread waits out its whole timeout). Has the connection of `accessible`'s application served by
// the runtime's event pump instead. Callers hold the libatspi lock.
void serveApplication(AtspiAccessible* accessible);

// Who wants to hear of one application's window or focus changes; `changed` runs on the main thread.
struct AtSpiObserver {
    QByteArray bus;
    bool window = false;
    bool focus = false;
    std::function<void()> changed;
    std::shared_ptr<std::atomic<bool>> alive;
};

// libatspi's connection, its event pump and the listeners, shared by every backend of the process.
class AtSpiRuntime {
public:
    static std::shared_ptr<AtSpiRuntime> acquire();
    ~AtSpiRuntime();
    AtSpiRuntime(const AtSpiRuntime&) = delete;
    AtSpiRuntime& operator=(const AtSpiRuntime&) = delete;

    bool ok() const { return ok_; }
    // Connected to a live accessibility bus; when the bus went away, connects again to the one in place now
    // (at most one attempt a second). False while there is none.
    bool connect();

    // Last element that reported gaining focus, and last window found or announced active, per
    // application; guarded by the libatspi lock.
    std::map<QByteArray, GRef<AtspiAccessible>> focused;
    std::map<QByteArray, GRef<AtspiAccessible>> activeWindow;

    // Observers come and go without the libatspi lock, which a call waiting on a silent application holds.
    void addObserver(AtSpiObserver* observer);
    void removeObserver(AtSpiObserver* observer);

    // See serveApplication. Callers hold the libatspi lock.
    void serve(AtspiAccessible* accessible);

private:
    AtSpiRuntime();
    static void onEvent(AtspiEvent* event, void* data);
    // libatspi's initialisation and this runtime's listeners; callers hold the libatspi lock.
    bool open();
    void listen(bool on);
    // Starts the event pump once.
    void pump();
    // Has the pump serve the connection of each application met that opened one since the last look;
    // callers hold the libatspi lock.
    void serveMet();

    std::mutex observersLock_;
    std::vector<AtSpiObserver*> observers_;
    std::atomic<bool> ok_{false};
    std::chrono::steady_clock::time_point lastAttempt_;
    std::atomic<bool> stopping_{false};
    GMainContextPtr context_;
    GRef<AtspiEventListener> listener_;
    // The applications met, each with the connection the pump serves for it; guarded by the libatspi lock.
    std::vector<std::pair<GRef<AtspiApplication>, DBusConnection*>> served_;
    std::thread pump_;
};

// Keeps one observer registered with the runtime while it lives.
class AtSpiObservation final : public AXObservation {
public:
    AtSpiObservation(std::shared_ptr<AtSpiRuntime> runtime, std::unique_ptr<AtSpiObserver> observer);
    ~AtSpiObservation() override;

private:
    std::shared_ptr<AtSpiRuntime> runtime_;
    std::unique_ptr<AtSpiObserver> observer_;
};

// One live use of an element: holds the library lock and applies the element's messaging timeout, which is
// library-wide, to the libatspi calls made while it lives. The whole use lasts at most one timeout (3 s
// for an element without one): each call gets only the time left. A use that lasted the whole timeout
// found the application silent, and says so to `silence`.
class AtSpiLiveCall {
public:
    AtSpiLiveCall(const AtSpiElement& element, AtSpiSilence& silence);
    ~AtSpiLiveCall();
    AtSpiLiveCall(const AtSpiLiveCall&) = delete;
    AtSpiLiveCall& operator=(const AtSpiLiveCall&) = delete;

    // The use in force on this thread has lasted its whole timeout: a loop of calls stops rather than wait
    // as long again for each of them.
    static bool spent();
    // Before a libatspi call: gives it the time left to the use in force on this thread; false when none
    // is left, and the call is not to be made.
    static bool arm();
    // How many calls the use in force on this thread has armed so far, and how many of them failed.
    static int made();
    static int failed();
    // After a call that failed.
    static void failure();
    // An answer the element gave moments ago stands for a call made now.
    static void vouch();
    // The longest a live use of `element` lasts.
    static std::chrono::milliseconds budget(const AtSpiElement& element);

private:
    std::lock_guard<std::recursive_timed_mutex> lock_{atspiLock()};
    const AtSpiElement& element_;
    AtSpiSilence& silence_;
    AtSpiLiveCall* outer_;
    int timeoutMs_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline_;
    int calls_ = 0;
    int failures_ = 0;
};

}  // namespace Platform::Linux
