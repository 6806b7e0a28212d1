#include "Platform/Linux/AtSpiRuntime.h"

#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiPrefetch.h"
#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiSilence.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <sys/time.h>

namespace Platform::Linux {

namespace {

// libatspi's own defaults for a method call and for an application that is still starting.
constexpr int defaultTimeoutMs = 800;
constexpr int startupTimeoutMs = 15000;
// The longest a live use of an element without a timeout of its own may last.
constexpr int defaultUseMs = 3000;

constexpr const char* eventTypes[] = {"object:state-changed:focused", "window:activate"};

// The event pump waits for D-Bus traffic without the lock so that live calls can run meanwhile.
gint pollUnlocked(GPollFD* fds, guint count, gint timeout) {
    atspiLock().unlock();
    const gint ready = g_poll(fds, count, timeout);
    atspiLock().lock();
    return ready;
}

struct EventFree {
    void operator()(AtspiEvent* event) const { g_boxed_free(ATSPI_TYPE_EVENT, event); }
};

void postToMain(const AtSpiObserver& observer) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [alive = observer.alive, changed = observer.changed] {
            if (*alive && changed) changed();
        },
        Qt::QueuedConnection);
}

}  // namespace

std::recursive_timed_mutex& atspiLock() {
    static std::recursive_timed_mutex lock;
    return lock;
}

namespace {
// libatspi's connection is process-wide, so are these.
std::atomic<bool> connected{false};
std::atomic<std::uint64_t> generation{0};
// libatspi's connection, held to tell when it closes; written under the libatspi lock. Earlier ones are
// kept (one small object per reconnection) so that a reader without the lock never sees a freed one.
std::atomic<DBusConnection*> heldBus{nullptr};

bool stillConnected() {
    DBusConnection* bus = heldBus.load();
    return bus && dbus_connection_get_is_connected(bus);
}

// Makes an application libatspi disposed when its connection ended usable on the new one. libatspi keeps
// the applications of an old connection in its table, disposed, and finds them again by bus name: the
// registry's well-known name, and the unique names a new bus daemon hands out again from the start.
void revive(AtspiApplication* app) {
    if (!app || app->bus) return;
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return;
    app->bus = dbus_connection_ref(bus);
    if (!app->hash) app->hash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
    gettimeofday(&app->time_added, nullptr);
    app->cache = ATSPI_CACHE_UNDEFINED;
}
}  // namespace

bool atspiConnected() { return connected.load(); }

std::uint64_t atspiGeneration() { return generation.load(); }

void reviveApplication(AtspiAccessible* accessible) {
    if (accessible && connected.load()) revive(ATSPI_OBJECT(accessible)->app);
}

void serveApplication(AtspiAccessible* accessible) {
    if (accessible && connected.load()) AtSpiRuntime::acquire()->serve(accessible);
}

std::shared_ptr<AtSpiRuntime> AtSpiRuntime::acquire() {
    static std::mutex creation;
    static std::weak_ptr<AtSpiRuntime> shared;
    std::lock_guard guard(creation);
    if (std::shared_ptr<AtSpiRuntime> existing = shared.lock()) return existing;
    auto runtime = std::shared_ptr<AtSpiRuntime>(new AtSpiRuntime);
    shared = runtime;
    return runtime;
}

AtSpiRuntime::AtSpiRuntime() {
    std::lock_guard guard(atspiLock());
    lastAttempt_ = std::chrono::steady_clock::now();
    context_.reset(g_main_context_new());
    g_main_context_set_poll_func(context_.get(), pollUnlocked);
    listener_ = GRef<AtspiEventListener>::adopt(atspi_event_listener_new(&AtSpiRuntime::onEvent, this, nullptr));
    if (open()) pump();
}

void AtSpiRuntime::pump() {
    if (pump_.joinable()) return;
    pump_ = std::thread([this] {
        std::lock_guard pumpGuard(atspiLock());
        while (!stopping_) {
            g_main_context_iteration(context_.get(), TRUE);
            // libatspi opens an application's own connection when it dispatches the reply naming its address.
            serveMet();
        }
    });
}

AtSpiRuntime::~AtSpiRuntime() {
    {
        std::lock_guard guard(atspiLock());
        if (ok_) listen(false);
        stopping_ = true;
    }
    if (context_) g_main_context_wakeup(context_.get());
    if (pump_.joinable()) pump_.join();
}

bool AtSpiRuntime::open() {
    const int opened = atspi_init();
    if (opened > 1) return false;  // 2: no accessibility bus
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return false;
    // libatspi serves its connection on the context it is told of only when that context changes.
    atspi_set_main_context(g_main_context_default());
    atspi_set_main_context(context_.get());
    // Registering a listener also wakes GTK 3's bridge, which serves its cache and its events only
    // once a client listens.
    listen(true);
    focused.clear();
    activeWindow.clear();
    served_.clear();
    if (heldBus.load() != bus) {
        heldBus = dbus_connection_ref(bus);
        ++generation;
    }
    connected = true;
    ok_ = true;
    return true;
}

void AtSpiRuntime::serve(AtspiAccessible* accessible) {
    AtspiApplication* app = ATSPI_OBJECT(accessible)->app;
    if (!app) return;
    for (const auto& [met, connection] : served_)
        if (met.get() == app) return;
    if (served_.size() > 64) served_.clear();
    served_.emplace_back(GRef<AtspiApplication>::share(app), nullptr);
    serveMet();
}

void AtSpiRuntime::serveMet() {
    DBusConnection* bus = heldBus.load();
    for (auto& [app, connection] : served_) {
        DBusConnection* now = app.get()->bus;
        if (now == connection) continue;
        connection = now;
        // The shared bus connection is served on the pump's context already.
        if (now && now != bus) atspi_dbus_connection_setup_with_g_main(now, context_.get());
    }
}

void AtSpiRuntime::listen(bool on) {
    for (const char* type : eventTypes) {
        if (on) atspi_event_listener_register(listener_.get(), type, nullptr);
        else atspi_event_listener_deregister(listener_.get(), type, nullptr);
    }
}

bool AtSpiRuntime::connect() {
    if (ok_ && stillConnected()) return true;
    std::lock_guard guard(atspiLock());
    if (ok_ && stillConnected()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAttempt_ < std::chrono::seconds(1)) return false;
    lastAttempt_ = now;
    connected = false;
    ok_ = false;
    // libatspi ends the process when a call finds it without a bus: let it go of the old one only once a
    // new one answers.
    if (!connectAccessibilityBus(accessibilityBusAddress())) return false;
    GRef<AtspiAccessible> desktop;
    if (heldBus.load()) {
        listen(false);
        desktop = GRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
    }
    GRef<AtspiApplication> registry;
    if (desktop && ATSPI_OBJECT(desktop.get())->app)
        registry = GRef<AtspiApplication>::share(ATSPI_OBJECT(desktop.get())->app);
    desktop = {};
    atspi_exit();
    if (!open()) return false;
    revive(registry.get());
    pump();
    return true;
}

void AtSpiRuntime::onEvent(AtspiEvent* event, void* data) {
    std::unique_ptr<AtspiEvent, EventFree> owned(event);
    auto* runtime = static_cast<AtSpiRuntime*>(data);
    if (!event || !event->source || !event->type) return;
    const QByteArray bus = busOf(event->source);
    if (bus.isEmpty()) return;
    const bool focus = g_str_has_prefix(event->type, "object:state-changed:focused");
    const bool window = g_str_has_prefix(event->type, "window:activate");
    if (focus && event->detail1) runtime->focused[bus] = GRef<AtspiAccessible>::share(event->source);
    if (window) runtime->activeWindow[bus] = GRef<AtspiAccessible>::share(event->source);
    std::lock_guard guard(runtime->observersLock_);
    for (const AtSpiObserver* observer : runtime->observers_)
        if (observer->bus == bus && ((focus && observer->focus) || (window && observer->window)))
            postToMain(*observer);
}

void AtSpiRuntime::addObserver(AtSpiObserver* observer) {
    std::lock_guard guard(observersLock_);
    observers_.push_back(observer);
}

void AtSpiRuntime::removeObserver(AtSpiObserver* observer) {
    std::lock_guard guard(observersLock_);
    std::erase(observers_, observer);
}

AtSpiObservation::AtSpiObservation(std::shared_ptr<AtSpiRuntime> runtime, std::unique_ptr<AtSpiObserver> observer)
    : runtime_(std::move(runtime)), observer_(std::move(observer)) {
    runtime_->addObserver(observer_.get());
}

AtSpiObservation::~AtSpiObservation() {
    *observer_->alive = false;
    runtime_->removeObserver(observer_.get());
}

namespace {
thread_local AtSpiLiveCall* currentCall = nullptr;
}

AtSpiLiveCall::AtSpiLiveCall(const AtSpiElement& element, AtSpiSilence& silence)
    : element_(element), silence_(silence), outer_(currentCall) {
    currentCall = this;
    const int ms = element.timeoutMs.load();
    timeoutMs_ = ms > 0 ? ms : defaultTimeoutMs;
    // An application that is still starting may take longer than a call's own timeout, but never longer
    // than the use's.
    deadline_ = start_ + budget(element);
    if (outer_ && outer_->deadline_ < deadline_) deadline_ = outer_->deadline_;
    arm();
}

std::chrono::milliseconds AtSpiLiveCall::budget(const AtSpiElement& element) {
    const int ms = element.timeoutMs.load();
    return std::chrono::milliseconds(ms > 0 ? ms : defaultUseMs);
}

bool AtSpiLiveCall::spent() { return currentCall && std::chrono::steady_clock::now() >= currentCall->deadline_; }

int AtSpiLiveCall::made() { return currentCall ? currentCall->calls_ : 0; }

int AtSpiLiveCall::failed() { return currentCall ? currentCall->failures_ : 0; }

void AtSpiLiveCall::vouch() {
    if (currentCall) ++currentCall->calls_;
}

void AtSpiLiveCall::failure() {
    if (currentCall) ++currentCall->failures_;
}

bool AtSpiLiveCall::arm() {
    if (!currentCall) return true;
    ++currentCall->calls_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(currentCall->deadline_ -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ms = static_cast<int>(left.count());
    atspi_set_timeout(std::min(currentCall->timeoutMs_, ms), ms);
    return true;
}

AtSpiLiveCall::~AtSpiLiveCall() {
    currentCall = outer_;
    if (outer_) arm();
    else atspi_set_timeout(defaultTimeoutMs, startupTimeoutMs);
    // Several calls of one use may each have waited a while; one that waited the whole timeout got no answer.
    // Each call's timeout is the time left cut to whole milliseconds, so a use that waited out all of it
    // ends up to a millisecond short.
    const auto took = std::chrono::steady_clock::now() - start_ + std::chrono::milliseconds(1);
    if (took >= std::chrono::milliseconds(timeoutMs_)) silence_.unanswered(element_.bus);
}

}  // namespace Platform::Linux
