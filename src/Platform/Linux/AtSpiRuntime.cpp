#include "Platform/Linux/AtSpiRuntime.h"

#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiSilence.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Platform::Linux {

namespace {

// libatspi's own defaults for a method call and for an application that is still starting.
constexpr int defaultTimeoutMs = 800;
constexpr int startupTimeoutMs = 15000;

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

std::recursive_mutex& atspiLock() {
    static std::recursive_mutex lock;
    return lock;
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
    if (atspi_init() > 1) return;  // 2: no accessibility bus
    context_.reset(g_main_context_new());
    g_main_context_set_poll_func(context_.get(), pollUnlocked);
    atspi_set_main_context(context_.get());
    // Registering a listener also wakes GTK 3's bridge, which serves its cache and its events only
    // once a client listens.
    listener_ = GRef<AtspiEventListener>::adopt(atspi_event_listener_new(&AtSpiRuntime::onEvent, this, nullptr));
    for (const char* type : eventTypes) atspi_event_listener_register(listener_.get(), type, nullptr);
    ok_ = true;
    pump_ = std::thread([this] {
        std::lock_guard pumpGuard(atspiLock());
        while (!stopping_) g_main_context_iteration(context_.get(), TRUE);
    });
}

AtSpiRuntime::~AtSpiRuntime() {
    {
        std::lock_guard guard(atspiLock());
        if (listener_) {
            for (const char* type : eventTypes) atspi_event_listener_deregister(listener_.get(), type, nullptr);
        }
        stopping_ = true;
    }
    if (context_) g_main_context_wakeup(context_.get());
    if (pump_.joinable()) pump_.join();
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
    for (const AtSpiObserver* observer : runtime->observers)
        if (observer->bus == bus && ((focus && observer->focus) || (window && observer->window)))
            postToMain(*observer);
}

AtSpiObservation::AtSpiObservation(std::shared_ptr<AtSpiRuntime> runtime, std::unique_ptr<AtSpiObserver> observer)
    : runtime_(std::move(runtime)), observer_(std::move(observer)) {
    std::lock_guard guard(atspiLock());
    runtime_->observers.push_back(observer_.get());
}

AtSpiObservation::~AtSpiObservation() {
    *observer_->alive = false;
    std::lock_guard guard(atspiLock());
    std::erase(runtime_->observers, observer_.get());
}

namespace {
thread_local const AtSpiLiveCall* currentCall = nullptr;
}

AtSpiLiveCall::AtSpiLiveCall(const AtSpiElement& element, AtSpiSilence& silence)
    : element_(element), silence_(silence), outer_(currentCall) {
    currentCall = this;
    const int ms = element.timeoutMs.load();
    timeoutMs_ = ms > 0 ? ms : defaultTimeoutMs;
    atspi_set_timeout(timeoutMs_, ms > 0 ? ms : startupTimeoutMs);
}

bool AtSpiLiveCall::spent() {
    return currentCall &&
           std::chrono::steady_clock::now() - currentCall->start_ >= std::chrono::milliseconds(currentCall->timeoutMs_);
}

AtSpiLiveCall::~AtSpiLiveCall() {
    currentCall = outer_;
    atspi_set_timeout(defaultTimeoutMs, startupTimeoutMs);
    // Several calls of one use may each have waited a while; one that waited the whole timeout got no answer.
    const auto took = std::chrono::steady_clock::now() - start_;
    if (took >= std::chrono::milliseconds(timeoutMs_)) silence_.unanswered(element_.bus);
}

}  // namespace Platform::Linux
