#include "Platform/Linux/AtSpiAccessibility.h"

#include "Platform/Linux/AtSpiActions.h"
#include "Platform/Linux/AtSpiAttributes.h"
#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiFocus.h"
#include "Platform/Linux/AtSpiGeometry.h"
#include "Platform/Linux/AtSpiHitTest.h"
#include "Platform/Linux/AtSpiPrefetch.h"
#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiResolver.h"
#include "Platform/Linux/AtSpiRuntime.h"
#include "Platform/Linux/AtSpiScopes.h"
#include "Platform/Linux/AtSpiSilence.h"
#include "Platform/Linux/AtSpiSources.h"
#include "Platform/Linux/AtSpiWindows.h"
#include "Platform/Linux/SessionBus.h"

#include "Core/Task.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace Platform::Linux {

// What the backend knows through one connection to the accessibility bus; a new connection starts afresh.
struct AtSpiLink {
    AtSpiLink(AtSpiRuntime& runtime, AtSpiWindows& windows) : geometry(resolver, windows), focus(runtime, resolver, bus.get()) {}

    const std::uint64_t generation = atspiGeneration();
    QByteArray busAddress = accessibilityBusAddress();
    GRef<GDBusConnection> bus = connectAccessibilityBus(busAddress);
    AtSpiSilence silence;

    // Guarded by the libatspi lock.
    AtSpiResolver resolver;
    AtSpiGeometry geometry;
    AtSpiFocus focus;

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

    // False for an application that stopped answering, unless the probe due now finds it answering again.
    bool answering(const QByteArray& name) {
        if (!silence.silent(name)) return true;
        if (!silence.probeDue(name)) return false;
        const std::shared_ptr<AtSpiChannel> probe = channel(name);
        if (!probe || !probe->answers(probeTimeoutMs)) return false;
        silence.answered(name);
        return true;
    }

    static constexpr int probeTimeoutMs = 250;
};

struct AtSpiAccessibility::State {
    // Held so that every library taking GLib's shared session connection gets this one, which never ends
    // the process when the bus goes.
    GRef<GDBusConnection> session = sessionBus();
    std::shared_ptr<AtSpiRuntime> runtime = AtSpiRuntime::acquire();
    AtSpiWindows windows;
    AtSpiScopes scopes;

    // The link of the connection in force, connecting again first when the bus went; a use keeps the link
    // it began with.
    std::shared_ptr<AtSpiLink> link() {
        runtime->connect();
        std::lock_guard guard(linkLock);
        if (!current || current->generation != atspiGeneration())
            current = std::make_shared<AtSpiLink>(*runtime, windows);
        return current;
    }

private:
    std::mutex linkLock;
    std::shared_ptr<AtSpiLink> current;
};

namespace {

const AtSpiElement* elementOf(const AXUIElementRef& ref) { return ref.as<AtSpiElement>(); }

// The element when it names an accessible object, not the system-wide element.
const AtSpiElement* objectOf(const AXUIElementRef& ref) {
    const AtSpiElement* element = elementOf(ref);
    return element && element->kind == AtSpiElement::Kind::Object ? element : nullptr;
}

}  // namespace

AtSpiAccessibility::AtSpiAccessibility() : state_(std::make_unique<State>()) {}

AtSpiAccessibility::~AtSpiAccessibility() = default;

bool AtSpiAccessibility::available() const {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    return atspiConnected() && link->bus && !g_dbus_connection_is_closed(link->bus.get());
}

bool AtSpiAccessibility::trusted() {
    if (!available()) return false;
    GRef<GDBusConnection> session = sessionBus();
    if (!session) return false;
    GErrorSlot error;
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
    const std::shared_ptr<AtSpiLink> link = state_->link();
    if (pid <= 0 || pid == getpid() || !state_->runtime->ok()) return {};
    std::lock_guard guard(atspiLock());
    AtSpiResolver& resolver = link->resolver;
    GRef<AtspiAccessible> app = resolver.findApplication(
        [&](AtspiAccessible* candidate) { return resolver.pidOf(busOf(candidate), candidate) == pid; });
    if (!app) return {};
    return AXUIElementRef(resolver.wrap(app.release()));
}

std::vector<std::int32_t> AtSpiAccessibility::applicationProcesses() {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    std::vector<std::int32_t> pids;
    if (!state_->runtime->ok()) return pids;
    std::lock_guard guard(atspiLock());
    AtSpiResolver& resolver = link->resolver;
    resolver.findApplication([&](AtspiAccessible* candidate) {
        const std::optional<std::int32_t> pid = resolver.pidOf(busOf(candidate), candidate);
        if (pid && *pid > 0 && *pid != getpid() && std::find(pids.begin(), pids.end(), *pid) == pids.end())
            pids.push_back(*pid);
        return false;
    });
    return pids;
}

AXUIElementRef AtSpiAccessibility::systemWide() { return AXUIElementRef(std::make_shared<AtSpiElement>()); }

bool AtSpiAccessibility::answering(const AXUIElementRef& ref) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = objectOf(ref);
    return !element || link->answering(element->bus);
}

std::optional<std::int32_t> AtSpiAccessibility::processOf(const AXUIElementRef& ref) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = objectOf(ref);
    if (!element) return std::nullopt;
    {
        std::lock_guard guard(atspiLock());
        if (const std::optional<std::int32_t> known = link->resolver.knownPid(element->bus)) return known;
    }
    if (!link->answering(element->bus)) return std::nullopt;
    AtSpiLiveCall call(*element, link->silence);
    AtspiAccessible* accessible = link->resolver.resolve(*element);
    if (!accessible) return std::nullopt;
    return link->resolver.pidOf(element->bus, accessible);
}

std::optional<AXValue> AtSpiAccessibility::copy(const AXUIElementRef& ref, const QString& attribute) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = elementOf(ref);
    if (!element) return std::nullopt;
    if (element->kind == AtSpiElement::Kind::SystemWide) {
        if (attribute == QLatin1String("AXRole")) return AXValue(QStringLiteral("AXSystemWide"));
        return std::nullopt;
    }
    if (const AtSpiPrefetch* prefetch = state_->scopes.active(element->bus)) {
        AtSpiPrefetchedSource source(*prefetch, *element, link->resolver, link->geometry);
        if (source.item())
            if (const AtSpiFact<AXValue> answer = readAttribute(source, attribute); answer.told()) return answer.value();
    }
    if (!link->answering(element->bus)) return std::nullopt;
    AtSpiLiveCall call(*element, link->silence);
    AtspiAccessible* accessible = link->resolver.resolve(*element);
    if (!accessible) return std::nullopt;
    // A dead element fails its role read; every rule relies on that answer first.
    const std::optional<int> role = roleOf(accessible);
    if (!role) return std::nullopt;
    AtSpiLiveSource source(*element, accessible, *role, link->resolver, link->geometry, link->focus);
    return readAttribute(source, attribute).value();
}

std::optional<bool> AtSpiAccessibility::settable(const AXUIElementRef& ref, const QString& attribute) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = objectOf(ref);
    if (!element || !link->answering(element->bus)) return std::nullopt;
    AtSpiLiveCall call(*element, link->silence);
    AtspiAccessible* accessible = link->resolver.resolve(*element);
    if (!accessible || !roleOf(accessible)) return std::nullopt;
    return writable(accessible, attribute);
}

bool AtSpiAccessibility::set(const AXUIElementRef& ref, const QString& attribute, const AXValue& value) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = objectOf(ref);
    if (!element || !link->answering(element->bus)) return false;
    AtSpiLiveCall call(*element, link->silence);
    AtspiAccessible* accessible = link->resolver.resolve(*element);
    return accessible && write(accessible, attribute, value);
}

bool AtSpiAccessibility::perform(const AXUIElementRef& ref, const QString& action) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = objectOf(ref);
    if (!element || !link->answering(element->bus)) return false;
    AtSpiLiveCall call(*element, link->silence);
    AtspiAccessible* accessible = link->resolver.resolve(*element);
    return accessible && act(accessible, action);
}

AXUIElementRef AtSpiAccessibility::elementAt(const AXUIElementRef& root, float x, float y) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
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
    if (!target || !link->answering(target->bus)) return {};
    AtSpiLiveCall call(*target, link->silence);
    AtspiAccessible* current = link->resolver.resolve(*target);
    if (!current) return {};
    const std::optional<std::int32_t> pid = link->resolver.pidOf(target->bus, current);
    if (!pid || *pid == getpid()) return {};
    // GTK 4 hit-tests in window coordinates, GTK 3 in screen coordinates.
    const bool gtk4 = link->resolver.isGtk4(target->bus);
    QPoint point(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN;
    if (gtk4) {
        point -= link->geometry.offsetFor(*target, current);
        type = ATSPI_COORD_TYPE_WINDOW;
    }
    GRef<AtspiAccessible> hit = hitTest(current, point, type, gtk4);
    if (!hit) return {};
    std::shared_ptr<AtSpiElement> found = link->resolver.wrap(hit.release());
    if (found && gtk4) link->geometry.noteToplevel(*found, link->geometry.toplevelOf(*target, current));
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
    if (!element || pid == getpid() || !state_->runtime->ok()) return nullptr;
    auto observer = std::make_unique<AtSpiObserver>();
    observer->bus = element->bus;
    for (const QString& name : notifications) {
        if (name == QLatin1String("AXFocusedWindowChanged")) observer->window = true;
        if (name == QLatin1String("AXFocusedUIElementChanged")) observer->focus = true;
    }
    if (!observer->window && !observer->focus) return nullptr;
    observer->changed = std::move(changed);
    observer->alive = std::make_shared<std::atomic<bool>>(true);
    return std::make_unique<AtSpiObservation>(state_->runtime, std::move(observer));
}

std::unique_ptr<SnapshotScope> AtSpiAccessibility::beginSnapshot(const AXUIElementRef& window) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = objectOf(window);
    if (!element || !link->bus || !link->answering(element->bus)) return nullptr;
    QPoint offset;
    AtSpiToolkit toolkit;
    {
        AtSpiLiveCall call(*element, link->silence);
        AtspiAccessible* accessible = link->resolver.resolve(*element);
        if (!accessible) return nullptr;
        offset = link->geometry.offsetFor(*element, accessible);
        toolkit = link->resolver.toolkitOf(element->bus);
    }
    AtSpiPrefetch::Limits limits;
    // GTK gives its accessibles no identifiers (GTK 3 never sets ATK's, GTK 4.8 has no way to), so asking
    // every element for one would only double the calls.
    limits.identifiers = !toolkit.gtk;
    if (element->timeoutMs.load() > 0) limits.timeoutMs = element->timeoutMs.load();
    const std::shared_ptr<AtSpiChannel> channel = link->channel(element->bus);
    if (!channel) return nullptr;
    AtSpiPrefetch::Ending ending = AtSpiPrefetch::Ending::failed;
    std::unique_ptr<AtSpiPrefetch> prefetch = AtSpiPrefetch::fetch(*channel, element->bus, element->path, offset,
                                                                   toolkit.gtk4, limits, currentStopToken(), &ending);
    if (ending == AtSpiPrefetch::Ending::unanswered) link->silence.unanswered(element->bus);
    if (!prefetch) return nullptr;
    return state_->scopes.enter(std::move(prefetch));
}

}  // namespace Platform::Linux
