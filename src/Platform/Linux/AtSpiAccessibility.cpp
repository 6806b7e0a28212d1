#include "Platform/Linux/AtSpiAccessibility.h"

#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiPrefetch.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiWindows.h"

#include <functional>
#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace Platform::Linux {

namespace {

// libatspi's own defaults for a method call and for an application that is still starting.
constexpr int defaultTimeoutMs = 800;
constexpr int startupTimeoutMs = 15000;
constexpr int maxChildren = 650;
constexpr int hitDepth = 40;
const QByteArray rootPath = QByteArrayLiteral("/org/a11y/atspi/accessible/root");

// libatspi keeps process-wide state (its applications, their objects, the event dispatch) without locks
// of its own: every call into it holds this lock, and its events are dispatched only under it.
std::recursive_mutex& atspiLock() {
    static std::recursive_mutex lock;
    return lock;
}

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

QByteArray busOf(AtspiAccessible* accessible) {
    AtspiObject* object = ATSPI_OBJECT(accessible);
    return object && object->app && object->app->bus_name ? QByteArray(object->app->bus_name) : QByteArray();
}

QByteArray pathOf(AtspiAccessible* accessible) {
    AtspiObject* object = ATSPI_OBJECT(accessible);
    return object && object->path ? QByteArray(object->path) : QByteArray();
}

struct Observer {
    QByteArray bus;
    bool window = false;
    bool focus = false;
    std::function<void()> changed;
    std::shared_ptr<std::atomic<bool>> alive;
};

void postToMain(const Observer& observer) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [alive = observer.alive, changed = observer.changed] {
            if (*alive && changed) changed();
        },
        Qt::QueuedConnection);
}

// libatspi's connection, its event pump and the listeners, shared by every backend of the process.
class Runtime {
public:
    static std::shared_ptr<Runtime> acquire() {
        static std::mutex creation;
        static std::weak_ptr<Runtime> shared;
        std::lock_guard guard(creation);
        if (std::shared_ptr<Runtime> existing = shared.lock()) return existing;
        auto runtime = std::shared_ptr<Runtime>(new Runtime);
        shared = runtime;
        return runtime;
    }

    ~Runtime() {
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

    bool ok() const { return ok_; }

    // Last element that reported gaining focus, per application; guarded by the libatspi lock.
    std::map<QByteArray, GRef<AtspiAccessible>> focused;
    std::vector<Observer*> observers;

private:
    static constexpr const char* eventTypes[] = {"object:state-changed:focused", "window:activate"};

    Runtime() {
        std::lock_guard guard(atspiLock());
        if (atspi_init() > 1) return;  // 2: no accessibility bus
        context_.reset(g_main_context_new());
        g_main_context_set_poll_func(context_.get(), pollUnlocked);
        atspi_set_main_context(context_.get());
        // Registering a listener also wakes GTK 3's bridge, which serves its cache and its events only
        // once a client listens.
        listener_ = GRef<AtspiEventListener>::adopt(atspi_event_listener_new(&Runtime::onEvent, this, nullptr));
        for (const char* type : eventTypes) atspi_event_listener_register(listener_.get(), type, nullptr);
        ok_ = true;
        pump_ = std::thread([this] {
            std::lock_guard pumpGuard(atspiLock());
            while (!stopping_) g_main_context_iteration(context_.get(), TRUE);
        });
    }

    static void onEvent(AtspiEvent* event, void* data) {
        std::unique_ptr<AtspiEvent, EventFree> owned(event);
        auto* runtime = static_cast<Runtime*>(data);
        if (!event || !event->source || !event->type) return;
        const QByteArray bus = busOf(event->source);
        if (bus.isEmpty()) return;
        const bool focus = g_str_has_prefix(event->type, "object:state-changed:focused");
        const bool window = g_str_has_prefix(event->type, "window:activate");
        if (focus && event->detail1) runtime->focused[bus] = GRef<AtspiAccessible>::share(event->source);
        for (const Observer* observer : runtime->observers)
            if (observer->bus == bus && ((focus && observer->focus) || (window && observer->window)))
                postToMain(*observer);
    }

    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    GMainContextPtr context_;
    GRef<AtspiEventListener> listener_;
    std::thread pump_;
};

// One live use of an element: holds the library lock and applies the element's messaging timeout, which is
// library-wide, to the libatspi calls made while it lives.
class LiveCall {
public:
    explicit LiveCall(const AtSpiElement& element) {
        const int ms = element.timeoutMs.load();
        atspi_set_timeout(ms > 0 ? ms : defaultTimeoutMs, ms > 0 ? ms : startupTimeoutMs);
    }
    ~LiveCall() { atspi_set_timeout(defaultTimeoutMs, startupTimeoutMs); }
    LiveCall(const LiveCall&) = delete;
    LiveCall& operator=(const LiveCall&) = delete;

private:
    std::lock_guard<std::recursive_mutex> lock_{atspiLock()};
};

std::uint64_t statesOf(AtspiAccessible* accessible) {
    GRef<AtspiStateSet> set = GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(accessible));
    if (!set) return 0;
    GArrayPtr states(atspi_state_set_get_states(set.get()));
    std::uint64_t bits = 0;
    if (states)
        for (guint i = 0; i < states->len; ++i) {
            const int state = g_array_index(states.get(), AtspiStateType, i);
            if (state >= 0 && state < 64) bits |= std::uint64_t(1) << state;
        }
    return bits;
}

std::optional<int> roleOf(AtspiAccessible* accessible) {
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    if (error) return std::nullopt;
    return static_cast<int>(role);
}

std::optional<QString> attributeOf(AtspiAccessible* accessible, std::initializer_list<const char*> keys) {
    GErrorSlot error;
    GHashTablePtr attributes(atspi_accessible_get_attributes(accessible, error.out()));
    if (!attributes) return std::nullopt;
    for (const char* key : keys)
        if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes.get(), key)))
            return QString::fromUtf8(value);
    return std::nullopt;
}

QHash<QString, QString> attributesOf(AtspiAccessible* accessible) {
    QHash<QString, QString> out;
    GErrorSlot error;
    GHashTablePtr attributes(atspi_accessible_get_attributes(accessible, error.out()));
    if (!attributes) return out;
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, attributes.get());
    while (g_hash_table_iter_next(&it, &key, &value))
        if (key && value)
            out.insert(QString::fromUtf8(static_cast<const gchar*>(key)),
                       QString::fromUtf8(static_cast<const gchar*>(value)));
    return out;
}

QString placeholderIn(const QHash<QString, QString>& attributes) {
    return attributes.value(QStringLiteral("placeholder-text"), attributes.value(QStringLiteral("placeholder")));
}

std::optional<QString> textOf(AtspiText* text) {
    GErrorSlot error;
    const QString whole = takeString(atspi_text_get_text(text, 0, -1, error.out()));
    if (error) return std::nullopt;
    return whole;
}

// AT-SPI counts characters (code points); the core counts UTF-16 code units.
qint64 unitsBefore(const QString& text, qint64 characters) {
    qint64 units = 0;
    for (qint64 seen = 0; seen < characters && units < text.size(); ++seen)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return units;
}

qint64 charactersBefore(const QString& text, qint64 units) {
    qint64 characters = 0;
    for (qint64 i = 0; i < units && i < text.size(); ++i, ++characters)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) ++i;
    return characters;
}

bool checkable(int role) {
    switch (role) {
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM: return true;
    default: return false;
    }
}

bool toplevelRole(int role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

bool enabled(std::uint64_t states) {
    return AtSpiRoles::has(states, ATSPI_STATE_ENABLED) || AtSpiRoles::has(states, ATSPI_STATE_SENSITIVE);
}

// The child of `parent` the toolkit reports at `point`; null when none or `parent` itself.
GRef<AtspiAccessible> childAt(AtspiAccessible* parent, QPoint point, AtspiCoordType type) {
    GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(parent));
    if (!component) return {};
    GErrorSlot error;
    GRef<AtspiAccessible> child = GRef<AtspiAccessible>::adopt(
        atspi_component_get_accessible_at_point(component.get(), point.x(), point.y(), type, error.out()));
    if (error || !child || pathOf(child.get()) == pathOf(parent)) return {};
    return child;
}

// A toolkit answers the point query only with a child whose own extents contain the point, so a child
// without extents (GTK 3's notebook page while the tabs are hidden) hides everything below it. Searches
// below such children, breadth first and bounded, for the first showing element that contains the point.
GRef<AtspiAccessible> belowFrameless(AtspiAccessible* parent, QPoint point, AtspiCoordType type, bool gtk4) {
    constexpr int maxDepth = 6;
    constexpr int maxVisited = 96;
    std::vector<std::pair<GRef<AtspiAccessible>, int>> queue;
    auto enqueueChildren = [&](AtspiAccessible* of, int depth) {
        GErrorSlot error;
        const gint count = std::min(atspi_accessible_get_child_count(of, error.out()), maxChildren);
        for (gint i = 0; i < count && static_cast<int>(queue.size()) < maxVisited; ++i)
            if (GRef<AtspiAccessible> child =
                    GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(of, i, nullptr)))
                queue.emplace_back(std::move(child), depth);
    };
    enqueueChildren(parent, 1);
    for (std::size_t next = 0; next < queue.size(); ++next) {
        AtspiAccessible* candidate = queue[next].first.get();
        const int depth = queue[next].second;
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(candidate));
        if (!component) continue;
        GErrorSlot error;
        std::unique_ptr<AtspiRect, decltype(&g_free)> rect(
            atspi_component_get_extents(component.get(), type, error.out()), &g_free);
        const std::optional<QRect> frame =
            error || !rect ? std::nullopt : frameFromExtents(rect->x, rect->y, rect->width, rect->height, QPoint());
        if (frame && !frame->isEmpty()) {
            // GTK 4 marks only its windows as showing.
            if (frame->contains(point) && (gtk4 || AtSpiRoles::has(statesOf(candidate), ATSPI_STATE_SHOWING)))
                return std::move(queue[next].first);
            continue;
        }
        if (depth < maxDepth) enqueueChildren(candidate, depth + 1);
    }
    return {};
}

}  // namespace

struct AtSpiAccessibility::State {
    std::shared_ptr<Runtime> runtime = Runtime::acquire();
    AtSpiWindows windows;
    QByteArray busAddress = accessibilityBusAddress();
    GRef<GDBusConnection> bus = connectAccessibilityBus(busAddress);

    // The snapshot scopes in force, one per walking thread.
    mutable std::mutex scopesLock;
    std::vector<std::pair<std::thread::id, const AtSpiPrefetch*>> scopes;

    // Guarded by the libatspi lock.
    std::map<QByteArray, std::int32_t> pids;
    std::map<std::pair<QByteArray, QByteArray>, QString> toplevels;

    // One connection per application for its bulk fetches.
    std::mutex channelsLock;
    std::map<QByteArray, std::shared_ptr<AtSpiChannel>> channels;

    std::shared_ptr<AtSpiChannel> channel(const QByteArray& name) {
        std::lock_guard guard(channelsLock);
        auto known = channels.find(name);
        if (known != channels.end() && !known->second->connected()) {
            channels.erase(known);
            known = channels.end();
        }
        if (known != channels.end()) return known->second;
        std::shared_ptr<AtSpiChannel> opened = AtSpiChannel::open(bus.get(), busAddress, name);
        if (!opened) return nullptr;
        if (channels.size() > 32) channels.clear();
        channels.emplace(name, opened);
        return opened;
    }

    std::shared_ptr<AtSpiElement> wrap(AtspiAccessible* accessible, AtSpiAncestry steps = nullptr) {
        GRef<AtspiAccessible> owned = GRef<AtspiAccessible>::adopt(accessible);
        if (!owned) return nullptr;
        const QByteArray bus = busOf(accessible);
        if (bus.isEmpty()) return nullptr;
        auto element = std::make_shared<AtSpiElement>(bus, pathOf(accessible), std::move(steps));
        element->live = std::move(owned);
        return element;
    }

    // The first application on the desktop that `matches` accepts.
    GRef<AtspiAccessible> findApplication(const std::function<bool(AtspiAccessible*)>& matches) {
        GRef<AtspiAccessible> desktop = GRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
        if (!desktop) return {};
        GErrorSlot error;
        const gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
        for (gint i = 0; i < count; ++i) {
            GRef<AtspiAccessible> app =
                GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
            if (app && matches(app.get())) return app;
        }
        return {};
    }

    GRef<AtspiAccessible> applicationRoot(const QByteArray& bus) {
        return findApplication([&](AtspiAccessible* app) { return busOf(app) == bus; });
    }

    GRef<AtspiAccessible> childWithPath(AtspiAccessible* parent, const AtSpiStep& step) {
        if (step.index >= 0) {
            GRef<AtspiAccessible> child =
                GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(parent, step.index, nullptr));
            if (child && pathOf(child.get()) == step.path) return child;
        }
        GErrorSlot error;
        const gint count = std::min(atspi_accessible_get_child_count(parent, error.out()), 4 * maxChildren);
        for (gint i = 0; i < count; ++i) {
            GRef<AtspiAccessible> child =
                GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(parent, i, nullptr));
            if (child && pathOf(child.get()) == step.path) return child;
        }
        return {};
    }

    // The libatspi object of an element; null when it cannot be found (it is gone).
    AtspiAccessible* resolve(const AtSpiElement& element) {
        if (element.kind != AtSpiElement::Kind::Object) return nullptr;
        if (element.live) return element.live.get();
        GRef<AtspiAccessible> current = applicationRoot(element.bus);
        if (!current) return nullptr;
        if (element.path != rootPath) {
            if (!element.ancestry) return nullptr;
            for (const AtSpiStep& step : *element.ancestry) {
                current = childWithPath(current.get(), step);
                if (!current) return nullptr;
            }
            if (pathOf(current.get()) != element.path) return nullptr;
        }
        element.live = std::move(current);
        return element.live.get();
    }

    std::optional<std::int32_t> pidOf(const QByteArray& bus, AtspiAccessible* any) {
        if (const auto known = pids.find(bus); known != pids.end()) return known->second;
        GErrorSlot error;
        const guint pid = atspi_accessible_get_process_id(any, error.out());
        if (error || pid == 0) return std::nullopt;
        pids[bus] = static_cast<std::int32_t>(pid);
        return static_cast<std::int32_t>(pid);
    }

    struct Toolkit {
        bool gtk = false;
        bool gtk4 = false;
    };
    std::map<QByteArray, Toolkit> toolkits;

    Toolkit toolkitOf(const QByteArray& bus) {
        if (const auto known = toolkits.find(bus); known != toolkits.end()) return known->second;
        GRef<AtspiAccessible> root = applicationRoot(bus);
        if (!root) return {};
        const QString name = takeString(atspi_accessible_get_toolkit_name(root.get(), nullptr));
        const QString version = takeString(atspi_accessible_get_toolkit_version(root.get(), nullptr));
        Toolkit toolkit;
        toolkit.gtk = name.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0;
        toolkit.gtk4 = toolkit.gtk && version.startsWith(QLatin1Char('4'));
        toolkits[bus] = toolkit;
        return toolkit;
    }

    bool isGtk4(const QByteArray& bus) { return toolkitOf(bus).gtk4; }

    // The title of the top-level window an element lies in (GTK 4's extents are relative to it).
    QString toplevelOf(const AtSpiElement& element, AtspiAccessible* accessible) {
        const auto key = std::make_pair(element.bus, element.path);
        if (const auto known = toplevels.find(key); known != toplevels.end()) return known->second;
        GRef<AtspiAccessible> current = GRef<AtspiAccessible>::share(accessible);
        for (int depth = 0; current && depth < 64; ++depth) {
            GRef<AtspiAccessible> parent =
                GRef<AtspiAccessible>::adopt(atspi_accessible_get_parent(current.get(), nullptr));
            if (!parent) break;
            if (roleOf(parent.get()).value_or(-1) == ATSPI_ROLE_APPLICATION) {
                const QString title = takeString(atspi_accessible_get_name(current.get(), nullptr));
                toplevels[key] = title;
                return title;
            }
            current = std::move(parent);
        }
        return {};
    }

    void noteToplevel(const AtSpiElement& element, const QString& title) {
        if (toplevels.size() > 20000) toplevels.clear();
        toplevels[std::make_pair(element.bus, element.path)] = title;
    }

    QPoint offsetFor(const AtSpiElement& element, AtspiAccessible* accessible) {
        if (!isGtk4(element.bus)) return {};
        const std::optional<std::int32_t> pid = pidOf(element.bus, accessible);
        if (!pid) return {};
        return windows.origin(*pid, toplevelOf(element, accessible)).value_or(QPoint());
    }

    std::optional<QRect> frameOf(const AtSpiElement& element, AtspiAccessible* accessible) {
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
        if (!component) return std::nullopt;
        GErrorSlot error;
        std::unique_ptr<AtspiRect, decltype(&g_free)> rect(
            atspi_component_get_extents(component.get(),
                                        isGtk4(element.bus) ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN,
                                        error.out()),
            &g_free);
        if (error || !rect) return std::nullopt;
        return frameFromExtents(rect->x, rect->y, rect->width, rect->height, offsetFor(element, accessible));
    }

    // A top-level window's frame is that of the X window it is shown in, exactly as the window listing
    // reports it (GTK 3 reports its frame with the window manager's decoration, GTK 4 a few pixels short).
    // Nothing when `accessible` is no top-level window or its X window cannot be told.
    std::optional<QRect> toplevelFrame(const AtSpiElement& element, AtspiAccessible* accessible, int role) {
        if (!toplevelRole(role)) return std::nullopt;
        GRef<AtspiAccessible> parent = GRef<AtspiAccessible>::adopt(atspi_accessible_get_parent(accessible, nullptr));
        if (!parent || roleOf(parent.get()).value_or(-1) != ATSPI_ROLE_APPLICATION) return std::nullopt;
        const std::optional<std::int32_t> pid = pidOf(element.bus, accessible);
        if (!pid) return std::nullopt;
        const QString title = takeString(atspi_accessible_get_name(accessible, nullptr));
        return listedFrame(*pid, title, role);
    }

    // An untitled popup (role window) must not take the frame of its application's only main window.
    std::optional<QRect> listedFrame(std::int32_t pid, const QString& title, int role) {
        return windows.frame(pid, title, role == ATSPI_ROLE_FRAME);
    }

    AtSpiRoles::Facts factsOf(AtspiAccessible* accessible, int role) {
        AtSpiRoles::Facts facts;
        facts.role = role;
        if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_COMBO_BOX)
            facts.states = statesOf(accessible);
        if (AtSpiRoles::needsName(role, facts.states)) {
            facts.name = takeString(atspi_accessible_get_name(accessible, nullptr));
            facts.attributes = attributesOf(accessible);
            facts.placeholder = placeholderIn(facts.attributes);
        }
        if (AtSpiRoles::needsParent(role)) {
            GRef<AtspiAccessible> parent = GRef<AtspiAccessible>::adopt(atspi_accessible_get_parent(accessible, nullptr));
            if (parent) facts.parentRole = roleOf(parent.get()).value_or(-1);
        }
        return facts;
    }

    // The application's focused descendant: the last one that announced its focus if it still has it,
    // else the one the application's cache lists as focused.
    std::optional<AXValue> focusedElement(const AtSpiElement& application) {
        if (const auto tracked = runtime->focused.find(application.bus); tracked != runtime->focused.end()) {
            AtspiAccessible* candidate = tracked->second.get();
            if (AtSpiRoles::has(statesOf(candidate), ATSPI_STATE_FOCUSED) && roleOf(candidate))
                return AXValue(AXUIElementRef(wrap(GRef<AtspiAccessible>::share(candidate).release())));
        }
        if (!bus) return std::nullopt;
        std::optional<QHash<QByteArray, AtSpiItem>> items =
            fetchItems(bus.get(), application.bus, application.timeoutMs.load() > 0 ? application.timeoutMs.load() : 3000);
        if (!items) return std::nullopt;
        for (const AtSpiItem& item : std::as_const(*items)) {
            if (!AtSpiRoles::has(item.states, ATSPI_STATE_FOCUSED) || toplevelRole(item.role) ||
                item.role == ATSPI_ROLE_APPLICATION)
                continue;
            return AXValue(AXUIElementRef(std::make_shared<AtSpiElement>(application.bus, item.path,
                                                                         ancestryIn(*items, item.path))));
        }
        return std::nullopt;
    }

    std::optional<AXValue> focusedWindow(AtspiAccessible* application) {
        GErrorSlot error;
        const gint count = std::min(atspi_accessible_get_child_count(application, error.out()), maxChildren);
        if (error) return std::nullopt;
        GRef<AtspiAccessible> showing;
        for (gint i = 0; i < count; ++i) {
            GRef<AtspiAccessible> child =
                GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(application, i, nullptr));
            if (!child || !toplevelRole(roleOf(child.get()).value_or(-1))) continue;
            const std::uint64_t states = statesOf(child.get());
            if (AtSpiRoles::has(states, ATSPI_STATE_ACTIVE)) return AXValue(AXUIElementRef(wrap(child.release())));
            if (!showing && AtSpiRoles::has(states, ATSPI_STATE_SHOWING)) showing = std::move(child);
        }
        // An application in the background has no active window: its showing one stands in.
        if (showing) return AXValue(AXUIElementRef(wrap(showing.release())));
        return std::nullopt;
    }

    static AtSpiAncestry ancestryIn(const QHash<QByteArray, AtSpiItem>& items, const QByteArray& path) {
        std::vector<AtSpiStep> steps;
        QByteArray current = path;
        for (int depth = 0; current != rootPath; ++depth) {
            const auto item = items.constFind(current);
            if (item == items.cend() || depth > 64) return nullptr;
            steps.push_back({item->path, item->index});
            current = item->parent;
        }
        std::reverse(steps.begin(), steps.end());
        return std::make_shared<const std::vector<AtSpiStep>>(std::move(steps));
    }
};

class AtSpiAccessibility::Scope final : public SnapshotScope {
public:
    Scope(AtSpiAccessibility::State& state, std::unique_ptr<AtSpiPrefetch> prefetch)
        : state_(state), prefetch_(std::move(prefetch)) {
        std::lock_guard guard(state_.scopesLock);
        state_.scopes.emplace_back(std::this_thread::get_id(), prefetch_.get());
    }
    ~Scope() override {
        std::lock_guard guard(state_.scopesLock);
        std::erase_if(state_.scopes, [this](const auto& scope) { return scope.second == prefetch_.get(); });
    }

private:
    AtSpiAccessibility::State& state_;
    std::unique_ptr<AtSpiPrefetch> prefetch_;
};

namespace {

class Observation final : public AXObservation {
public:
    Observation(std::shared_ptr<Runtime> runtime, std::unique_ptr<Observer> observer)
        : runtime_(std::move(runtime)), observer_(std::move(observer)) {
        std::lock_guard guard(atspiLock());
        runtime_->observers.push_back(observer_.get());
    }
    ~Observation() override {
        *observer_->alive = false;
        std::lock_guard guard(atspiLock());
        std::erase(runtime_->observers, observer_.get());
    }

private:
    std::shared_ptr<Runtime> runtime_;
    std::unique_ptr<Observer> observer_;
};

const AtSpiElement* elementOf(const AXUIElementRef& ref) { return ref.as<AtSpiElement>(); }

// The element when it names an accessible object, not the system-wide element.
const AtSpiElement* objectOf(const AXUIElementRef& ref) {
    const AtSpiElement* element = elementOf(ref);
    return element && element->kind == AtSpiElement::Kind::Object ? element : nullptr;
}

}  // namespace

AtSpiAccessibility::AtSpiAccessibility() : state_(std::make_unique<State>()) {}

AtSpiAccessibility::~AtSpiAccessibility() = default;

bool AtSpiAccessibility::available() const { return state_->runtime->ok() && state_->bus; }

bool AtSpiAccessibility::trusted() {
    if (!available()) return false;
    GErrorSlot error;
    GRef<GDBusConnection> session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!session) return false;
    GVariantPtr reply(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000,
        nullptr, error.out()));
    if (!reply) return false;
    GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr value(g_variant_get_variant(boxed.get()));
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

AXUIElementRef AtSpiAccessibility::application(std::int32_t pid) {
    if (pid <= 0 || pid == getpid() || !state_->runtime->ok()) return {};
    std::lock_guard guard(atspiLock());
    GRef<AtspiAccessible> app = state_->findApplication(
        [&](AtspiAccessible* candidate) { return state_->pidOf(busOf(candidate), candidate) == pid; });
    if (!app) return {};
    return AXUIElementRef(state_->wrap(app.release()));
}

std::vector<std::int32_t> AtSpiAccessibility::applicationProcesses() {
    std::vector<std::int32_t> pids;
    if (!state_->runtime->ok()) return pids;
    std::lock_guard guard(atspiLock());
    state_->findApplication([&](AtspiAccessible* candidate) {
        const std::optional<std::int32_t> pid = state_->pidOf(busOf(candidate), candidate);
        if (pid && *pid > 0 && *pid != getpid() && std::find(pids.begin(), pids.end(), *pid) == pids.end())
            pids.push_back(*pid);
        return false;
    });
    return pids;
}

AXUIElementRef AtSpiAccessibility::systemWide() { return AXUIElementRef(std::make_shared<AtSpiElement>()); }

std::optional<std::int32_t> AtSpiAccessibility::processOf(const AXUIElementRef& ref) {
    const AtSpiElement* element = objectOf(ref);
    if (!element) return std::nullopt;
    std::lock_guard guard(atspiLock());
    if (const auto known = state_->pids.find(element->bus); known != state_->pids.end()) return known->second;
    AtspiAccessible* accessible = state_->resolve(*element);
    if (!accessible) return std::nullopt;
    return state_->pidOf(element->bus, accessible);
}

const AtSpiPrefetch* AtSpiAccessibility::activePrefetch(const AtSpiElement& element) const {
    std::lock_guard guard(state_->scopesLock);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = state_->scopes.rbegin(); it != state_->scopes.rend(); ++it)
        if (it->first == self && it->second->bus() == element.bus) return it->second;
    return nullptr;
}

std::optional<AXValue> AtSpiAccessibility::copy(const AXUIElementRef& ref, const QString& attribute) {
    const AtSpiElement* element = elementOf(ref);
    if (!element) return std::nullopt;
    if (element->kind == AtSpiElement::Kind::SystemWide) {
        if (attribute == QLatin1String("AXRole")) return AXValue(QStringLiteral("AXSystemWide"));
        return std::nullopt;
    }
    if (const AtSpiPrefetch* prefetch = activePrefetch(*element))
        if (std::optional<std::optional<AXValue>> answer = prefetched(*prefetch, *element, attribute)) return *answer;
    return live(*element, attribute);
}

std::optional<std::optional<AXValue>> AtSpiAccessibility::prefetched(const AtSpiPrefetch& prefetch,
                                                                     const AtSpiElement& element,
                                                                     const QString& attribute) {
    const AtSpiItem* item = prefetch.find(element.path);
    if (!item) return std::nullopt;
    using Answer = std::optional<std::optional<AXValue>>;
    const auto none = Answer(std::optional<AXValue>());
    auto value = [](AXValue v) { return Answer(std::optional<AXValue>(std::move(v))); };

    if (attribute == QLatin1String("AXRole") || attribute == QLatin1String("AXSubrole")) {
        if (AtSpiRoles::needsName(item->role, item->states) && !item->extras) return std::nullopt;
        AtSpiRoles::Facts facts{item->role, item->states, item->name, placeholderIn(item->attributes), -1,
                                item->attributes};
        if (const AtSpiItem* parent = prefetch.find(item->parent)) facts.parentRole = parent->role;
        if (attribute == QLatin1String("AXRole")) return value(AtSpiRoles::role(facts));
        const QString subrole = AtSpiRoles::subrole(facts);
        return subrole.isEmpty() ? none : value(subrole);
    }
    if (attribute == QLatin1String("AXTitle")) return value(item->name);
    if (attribute == QLatin1String("AXDescription")) return value(item->description);
    if (attribute == QLatin1String("AXEnabled")) return value(enabled(item->states));
    if (attribute == QLatin1String("AXFocused")) return value(AtSpiRoles::has(item->states, ATSPI_STATE_FOCUSED));
    if (attribute == QLatin1String("AXChildren")) {
        if (!item->childrenKnown) return std::nullopt;
        std::vector<AXUIElementRef> children;
        const std::size_t keep = std::min<std::size_t>(item->children.size(), maxChildren);
        children.reserve(keep);
        for (std::size_t i = 0; i < keep; ++i) {
            const QByteArray& path = item->children[i];
            AtSpiAncestry steps = prefetch.ancestry(path);
            // A child beyond the fetch's limits could not be found again later: read these children live.
            if (!steps) return std::nullopt;
            children.emplace_back(std::make_shared<AtSpiElement>(element.bus, path, std::move(steps)));
        }
        return value(std::move(children));
    }
    if (attribute == QLatin1String("AXParent")) {
        if (!prefetch.find(item->parent)) return std::nullopt;
        return value(AXUIElementRef(
            std::make_shared<AtSpiElement>(element.bus, item->parent, prefetch.ancestry(item->parent))));
    }
    if (!item->extras) return std::nullopt;
    if (attribute == QLatin1String("AXPosition") || attribute == QLatin1String("AXSize")) {
        std::optional<QRect> frame = item->extents;
        if (toplevelRole(item->role) && item->parent == rootPath) {
            std::optional<std::int32_t> pid;
            {
                std::lock_guard guard(atspiLock());
                if (const auto known = state_->pids.find(element.bus); known != state_->pids.end()) pid = known->second;
            }
            if (!pid) return std::nullopt;
            if (const std::optional<QRect> listed = state_->listedFrame(*pid, item->name, item->role)) frame = listed;
        }
        if (!frame) return none;
        if (attribute == QLatin1String("AXPosition")) return value(QPointF(frame->topLeft()));
        return value(QSizeF(frame->size()));
    }
    if (attribute == QLatin1String("AXPlaceholderValue")) {
        for (const char* key : {"placeholder-text", "placeholder"})
            if (const auto it = item->attributes.constFind(QLatin1String(key)); it != item->attributes.cend())
                return value(*it);
        return none;
    }
    if (attribute == QLatin1String("AXDOMIdentifier")) {
        const auto it = item->attributes.constFind(QStringLiteral("id"));
        return it == item->attributes.cend() ? none : value(*it);
    }
    if (attribute == QLatin1String("AXIdentifier"))
        return item->accessibleId.isEmpty() ? none : value(item->accessibleId);
    if (attribute == QLatin1String("AXURL")) {
        if (!item->url) return none;
        const QUrl url(*item->url);
        return url.isValid() ? value(url) : none;
    }
    return std::nullopt;
}

std::optional<AXValue> AtSpiAccessibility::live(const AtSpiElement& element, const QString& attribute) {
    LiveCall call(element);
    AtspiAccessible* accessible = state_->resolve(element);
    if (!accessible) return std::nullopt;
    // A dead element fails its role read; everything below relies on that answer first.
    const std::optional<int> role = roleOf(accessible);
    if (!role) return std::nullopt;

    if (attribute == QLatin1String("AXRole")) return AXValue(AtSpiRoles::role(state_->factsOf(accessible, *role)));
    if (attribute == QLatin1String("AXSubrole")) {
        const QString subrole = AtSpiRoles::subrole(AtSpiRoles::Facts{*role, 0, {}, {}, -1, {}});
        if (subrole.isEmpty()) return std::nullopt;
        return AXValue(subrole);
    }
    if (attribute == QLatin1String("AXTitle")) {
        GErrorSlot error;
        const QString name = takeString(atspi_accessible_get_name(accessible, error.out()));
        if (error) return std::nullopt;
        return AXValue(name);
    }
    if (attribute == QLatin1String("AXDescription")) {
        GErrorSlot error;
        const QString description = takeString(atspi_accessible_get_description(accessible, error.out()));
        if (error) return std::nullopt;
        return AXValue(description);
    }
    if (attribute == QLatin1String("AXPlaceholderValue")) {
        if (std::optional<QString> placeholder = attributeOf(accessible, {"placeholder-text", "placeholder"}))
            return AXValue(*placeholder);
        return std::nullopt;
    }
    if (attribute == QLatin1String("AXDOMIdentifier")) {
        if (std::optional<QString> id = attributeOf(accessible, {"id"})) return AXValue(*id);
        return std::nullopt;
    }
    if (attribute == QLatin1String("AXIdentifier")) {
        const QString id = takeString(atspi_accessible_get_accessible_id(accessible, nullptr));
        if (id.isEmpty()) return std::nullopt;
        return AXValue(id);
    }
    if (attribute == QLatin1String("AXURL")) {
        GRef<AtspiDocument> document = GRef<AtspiDocument>::adopt(atspi_accessible_get_document_iface(accessible));
        if (!document) return std::nullopt;
        for (const char* key : {"DocURL", "URI"}) {
            QByteArray name(key);
            const QString text =
                takeString(atspi_document_get_document_attribute_value(document.get(), name.data(), nullptr));
            const QUrl url(text);
            if (!text.isEmpty() && url.isValid()) return AXValue(url);
        }
        return std::nullopt;
    }
    if (attribute == QLatin1String("AXEnabled") || attribute == QLatin1String("AXFocused")) {
        const std::uint64_t states = statesOf(accessible);
        if (AtSpiRoles::has(states, ATSPI_STATE_DEFUNCT)) return std::nullopt;
        if (attribute == QLatin1String("AXEnabled")) return AXValue(enabled(states));
        return AXValue(AtSpiRoles::has(states, ATSPI_STATE_FOCUSED));
    }
    if (attribute == QLatin1String("AXPosition") || attribute == QLatin1String("AXSize")) {
        std::optional<QRect> frame = state_->toplevelFrame(element, accessible, *role);
        if (!frame) frame = state_->frameOf(element, accessible);
        if (!frame) return std::nullopt;
        if (attribute == QLatin1String("AXPosition")) return AXValue(QPointF(frame->topLeft()));
        return AXValue(QSizeF(frame->size()));
    }
    if (attribute == QLatin1String("AXChildren")) {
        GErrorSlot error;
        const gint count = std::min(atspi_accessible_get_child_count(accessible, error.out()), maxChildren);
        if (error) return std::nullopt;
        // Children lie in the same top-level window as their parent (or in the parent, when it is one).
        QString toplevel;
        const bool knowsToplevel = state_->isGtk4(element.bus);
        if (knowsToplevel)
            toplevel = *role == ATSPI_ROLE_APPLICATION ? QString() : state_->toplevelOf(element, accessible);
        std::vector<AXUIElementRef> children;
        children.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (gint i = 0; i < count; ++i) {
            std::shared_ptr<AtSpiElement> child =
                state_->wrap(atspi_accessible_get_child_at_index(accessible, i, nullptr));
            if (!child) continue;
            if (knowsToplevel && *role != ATSPI_ROLE_APPLICATION) state_->noteToplevel(*child, toplevel);
            children.emplace_back(std::move(child));
        }
        return AXValue(std::move(children));
    }
    if (attribute == QLatin1String("AXParent")) {
        std::shared_ptr<AtSpiElement> parent = state_->wrap(atspi_accessible_get_parent(accessible, nullptr));
        // The desktop is no element of an application.
        if (!parent || roleOf(parent->live.get()).value_or(ATSPI_ROLE_DESKTOP_FRAME) == ATSPI_ROLE_DESKTOP_FRAME)
            return std::nullopt;
        return AXValue(AXUIElementRef(std::move(parent)));
    }
    if (attribute == QLatin1String("AXValue")) {
        if (GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible))) {
            if (std::optional<QString> whole = textOf(text.get())) return AXValue(*whole);
            return std::nullopt;
        }
        if (checkable(*role)) return AXValue(AtSpiRoles::has(statesOf(accessible), ATSPI_STATE_CHECKED));
        return std::nullopt;
    }
    if (attribute == QLatin1String("AXSelectedTextRange")) {
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible));
        if (!text) return std::nullopt;
        GErrorSlot error;
        const gint caret = atspi_text_get_caret_offset(text.get(), error.out());
        if (error || caret < 0) return std::nullopt;
        const std::optional<QString> whole = textOf(text.get());
        if (!whole) return std::nullopt;
        return AXValue(AXTextRange{unitsBefore(*whole, caret), 0});
    }
    if (attribute == QLatin1String("AXFocusedWindow")) {
        if (*role != ATSPI_ROLE_APPLICATION) return std::nullopt;
        return state_->focusedWindow(accessible);
    }
    if (attribute == QLatin1String("AXFocusedUIElement")) {
        if (*role != ATSPI_ROLE_APPLICATION) return std::nullopt;
        return state_->focusedElement(element);
    }
    return std::nullopt;
}

std::optional<bool> AtSpiAccessibility::settable(const AXUIElementRef& ref, const QString& attribute) {
    const AtSpiElement* element = objectOf(ref);
    if (!element) return std::nullopt;
    LiveCall call(*element);
    AtspiAccessible* accessible = state_->resolve(*element);
    if (!accessible || !roleOf(accessible)) return std::nullopt;
    if (attribute == QLatin1String("AXValue")) {
        GRef<AtspiEditableText> editable =
            GRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(accessible));
        return editable && AtSpiRoles::has(statesOf(accessible), ATSPI_STATE_EDITABLE);
    }
    if (attribute == QLatin1String("AXSelectedTextRange")) {
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible));
        return static_cast<bool>(text);
    }
    if (attribute == QLatin1String("AXFocused")) {
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
        return component && AtSpiRoles::has(statesOf(accessible), ATSPI_STATE_FOCUSABLE);
    }
    return false;
}

bool AtSpiAccessibility::set(const AXUIElementRef& ref, const QString& attribute, const AXValue& value) {
    const AtSpiElement* element = objectOf(ref);
    if (!element) return false;
    LiveCall call(*element);
    AtspiAccessible* accessible = state_->resolve(*element);
    if (!accessible) return false;
    if (attribute == QLatin1String("AXValue")) {
        const QString* text = std::get_if<QString>(&value);
        if (!text) return false;
        GRef<AtspiEditableText> editable =
            GRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(accessible));
        if (!editable) return false;
        GErrorSlot error;
        const gboolean done =
            atspi_editable_text_set_text_contents(editable.get(), text->toUtf8().constData(), error.out());
        return done && !error;
    }
    if (attribute == QLatin1String("AXFocused")) {
        const bool* focus = std::get_if<bool>(&value);
        if (!focus || !*focus) return false;
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
        if (!component) return false;
        GErrorSlot error;
        const gboolean done = atspi_component_grab_focus(component.get(), error.out());
        return done && !error;
    }
    if (attribute == QLatin1String("AXSelectedTextRange")) {
        const AXTextRange* range = std::get_if<AXTextRange>(&value);
        if (!range || range->length != 0 || range->location < 0) return false;
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible));
        if (!text) return false;
        const std::optional<QString> whole = textOf(text.get());
        if (!whole || range->location > whole->size()) return false;
        GErrorSlot error;
        const gboolean done = atspi_text_set_caret_offset(
            text.get(), static_cast<gint>(charactersBefore(*whole, range->location)), error.out());
        return done && !error;
    }
    return false;
}

bool AtSpiAccessibility::perform(const AXUIElementRef& ref, const QString& action) {
    const AtSpiElement* element = objectOf(ref);
    if (!element) return false;
    LiveCall call(*element);
    AtspiAccessible* accessible = state_->resolve(*element);
    if (!accessible) return false;
    if (action == QLatin1String("AXPress")) {
        GRef<AtspiAction> actions = GRef<AtspiAction>::adopt(atspi_accessible_get_action_iface(accessible));
        if (!actions) return false;
        GErrorSlot error;
        const gint count = atspi_action_get_n_actions(actions.get(), error.out());
        if (error) return false;
        std::vector<QString> names;
        for (gint i = 0; i < count; ++i)
            names.push_back(takeString(atspi_action_get_action_name(actions.get(), i, nullptr)));
        for (const char* wanted : {"click", "press", "activate", "jump"}) {
            const auto it = std::find(names.begin(), names.end(), QLatin1String(wanted));
            if (it == names.end()) continue;
            const gboolean done =
                atspi_action_do_action(actions.get(), static_cast<gint>(it - names.begin()), error.out());
            return done && !error;
        }
        return false;
    }
    if (action == QLatin1String("AXRaise")) {
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
        if (!component) return false;
        GErrorSlot error;
        const gboolean done = atspi_component_grab_focus(component.get(), error.out());
        return done && !error;
    }
    return false;
}

AXUIElementRef AtSpiAccessibility::elementAt(const AXUIElementRef& root, float x, float y) {
    const AtSpiElement* element = elementOf(root);
    if (!element || !std::isfinite(x) || !std::isfinite(y)) return {};
    // The window to search: the application's focused window, or for the system-wide element that of the
    // application owning the active X window.
    AXUIElementRef application = root;
    if (element->kind == AtSpiElement::Kind::SystemWide) {
        const std::optional<std::int32_t> pid = state_->windows.activePid();
        if (!pid) return {};
        application = this->application(*pid);
        if (!application) return {};
    }
    const std::optional<AXValue> focused = copy(application, QStringLiteral("AXFocusedWindow"));
    const AXUIElementRef* window = focused ? std::get_if<AXUIElementRef>(&*focused) : nullptr;
    if (!window || !*window) return {};
    const AtSpiElement* target = elementOf(*window);

    LiveCall call(*target);
    AtspiAccessible* current = state_->resolve(*target);
    if (!current) return {};
    const std::optional<std::int32_t> pid = state_->pidOf(target->bus, current);
    if (!pid || *pid == getpid()) return {};
    // GTK 4 hit-tests in window coordinates; GTK 3 in screen coordinates but answers only with the direct
    // child, so the search goes down until no deeper child contains the point.
    const bool gtk4 = state_->isGtk4(target->bus);
    QPoint point(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN;
    if (gtk4) {
        point -= state_->offsetFor(*target, current);
        type = ATSPI_COORD_TYPE_WINDOW;
    }
    GRef<AtspiAccessible> hit;
    AtspiAccessible* searched = current;
    for (int depth = 0; depth < hitDepth; ++depth) {
        GRef<AtspiAccessible> deeper = childAt(searched, point, type);
        if (!deeper) deeper = belowFrameless(searched, point, type, gtk4);
        if (!deeper) break;
        hit = std::move(deeper);
        searched = hit.get();
    }
    if (!hit) return {};
    std::shared_ptr<AtSpiElement> found = state_->wrap(hit.release());
    if (found && gtk4) state_->noteToplevel(*found, state_->toplevelOf(*target, current));
    return AXUIElementRef(std::move(found));
}

void AtSpiAccessibility::setTimeout(const AXUIElementRef& ref, double seconds) {
    const AtSpiElement* element = elementOf(ref);
    if (!element) return;
    const double ms = std::isfinite(seconds) && seconds > 0 ? std::min(seconds * 1000.0, 3600000.0) : 0.0;
    element->timeoutMs = static_cast<int>(std::lround(ms));
}

std::unique_ptr<AXObservation> AtSpiAccessibility::observe(std::int32_t pid, const AXUIElementRef& application,
                                                           const std::vector<QString>& notifications,
                                                           std::function<void()> changed) {
    const AtSpiElement* element = objectOf(application);
    if (!element || pid == getpid() || !state_->runtime->ok())
        return nullptr;
    auto observer = std::make_unique<Observer>();
    observer->bus = element->bus;
    for (const QString& name : notifications) {
        if (name == QLatin1String("AXFocusedWindowChanged")) observer->window = true;
        if (name == QLatin1String("AXFocusedUIElementChanged")) observer->focus = true;
    }
    if (!observer->window && !observer->focus) return nullptr;
    observer->changed = std::move(changed);
    observer->alive = std::make_shared<std::atomic<bool>>(true);
    return std::make_unique<Observation>(state_->runtime, std::move(observer));
}

std::unique_ptr<SnapshotScope> AtSpiAccessibility::beginSnapshot(const AXUIElementRef& window) {
    const AtSpiElement* element = objectOf(window);
    if (!element || !state_->bus) return nullptr;
    QPoint offset;
    State::Toolkit toolkit;
    {
        LiveCall call(*element);
        AtspiAccessible* accessible = state_->resolve(*element);
        if (!accessible) return nullptr;
        offset = state_->offsetFor(*element, accessible);
        toolkit = state_->toolkitOf(element->bus);
    }
    AtSpiPrefetch::Limits limits;
    // GTK gives its accessibles no identifiers (GTK 3 never sets ATK's, GTK 4.8 has no way to), so asking
    // every element for one would only double the calls.
    limits.identifiers = !toolkit.gtk;
    if (element->timeoutMs.load() > 0) limits.timeoutMs = element->timeoutMs.load();
    const std::shared_ptr<AtSpiChannel> channel = state_->channel(element->bus);
    if (!channel) return nullptr;
    std::unique_ptr<AtSpiPrefetch> prefetch =
        AtSpiPrefetch::fetch(*channel, element->bus, element->path, offset, toolkit.gtk4, limits);
    if (!prefetch) return nullptr;
    return std::make_unique<Scope>(*state_, std::move(prefetch));
}

}  // namespace Platform::Linux
