#include "Platform/Linux/AtSpiAccessibility.h"

#include "Platform/Linux/AtSpiActions.h"
#include "Platform/Linux/AtSpiAttributes.h"
#include "Platform/Linux/AtSpiCache.h"
#include "Platform/Linux/AtSpiCaller.h"
#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiFocus.h"
#include "Platform/Linux/AtSpiGeometry.h"
#include "Platform/Linux/AtSpiHitTest.h"
#include "Platform/Linux/AtSpiNameWatch.h"
#include "Platform/Linux/AtSpiPrefetch.h"
#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiResolver.h"
#include "Platform/Linux/AtSpiRuntime.h"
#include "Platform/Linux/AtSpiScopes.h"
#include "Platform/Linux/AtSpiSilence.h"
#include "Platform/Linux/AtSpiSources.h"
#include "Platform/Linux/AtSpiStatus.h"
#include "Platform/Linux/AtSpiWindows.h"
#include "Platform/Linux/SessionBus.h"

#include "Core/Task.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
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
    // The trees kept between snapshots, heard of through this connection's bus.
    AtSpiCache cache;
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

    // While a use waits on an application that stopped answering it holds libatspi; the lookups of
    // applications then answer what they found last instead of waiting as long.
    static constexpr std::chrono::milliseconds busyWait{100};

    AXUIElementRef lastApplication(std::int32_t pid) {
        std::lock_guard guard(lastLock);
        const auto known = applications.find(pid);
        return known != applications.end() ? known->second.element : AXUIElementRef();
    }
    // The application last found for `pid` while the registry that listed it is still the one in place: a
    // new registry lists only the applications that join it again.
    AXUIElementRef listedApplication(std::int32_t pid) {
        const std::uint64_t now = registry ? registry->changes() : 0;
        std::lock_guard guard(lastLock);
        const auto known = applications.find(pid);
        if (!registry || known == applications.end() || known->second.registryChanges != now) return {};
        return known->second.element;
    }
    void noteApplication(std::int32_t pid, const AXUIElementRef& application) {
        const std::uint64_t now = registry ? registry->changes() : 0;
        std::lock_guard guard(lastLock);
        if (applications.size() > 64) applications.clear();
        if (application) applications[pid] = {application, now};
        else applications.erase(pid);
    }
    // A read of the application serving `bus` found it gone: the next lookup of its process searches the
    // desktop again.
    void forgetApplication(const QByteArray& bus) {
        std::lock_guard guard(lastLock);
        std::erase_if(applications, [&bus](const auto& entry) {
            const AtSpiElement* element = entry.second.element.template as<AtSpiElement>();
            return !element || element->bus == bus;
        });
    }
    std::vector<std::int32_t> lastProcesses() {
        std::lock_guard guard(lastLock);
        return processes;
    }
    void noteProcesses(const std::vector<std::int32_t>& found) {
        std::lock_guard guard(lastLock);
        processes = found;
    }

private:
    // Who owns the registry's name, heard without a call.
    const std::unique_ptr<AtSpiNameWatch> registry = AtSpiNameWatch::open(busAddress, "org.a11y.atspi.Registry");

    struct Listed {
        AXUIElementRef element;
        std::uint64_t registryChanges = 0;
    };
    std::mutex lastLock;
    std::map<std::int32_t, Listed> applications;
    std::vector<std::int32_t> processes;
};

struct AtSpiAccessibility::State {
    // Held so that every library taking GLib's shared session connection gets this one, which never ends
    // the process when the bus goes.
    GRef<GDBusConnection> session = sessionBus();
    std::shared_ptr<AtSpiRuntime> runtime = AtSpiRuntime::acquire();
    AtSpiWindows windows;
    AtSpiScopes scopes;
    AtSpiStatus status;

    // The link of the connection in force, connecting again first when the bus went; a use keeps the link
    // it began with.
    std::shared_ptr<AtSpiLink> link() {
        runtime->connect();
        std::lock_guard guard(linkLock);
        if (!current || current->generation != atspiGeneration())
            current = std::make_shared<AtSpiLink>(*runtime, windows);
        return current;
    }

    // One live use of the element `ref` names: `use(link, element)` on the caller's thread, under the element's
    // messaging timeout. `otherwise` when the application stopped answering or the current task is stopped
    // before the use ends.
    template <class T, class Use>
    T live(const AXUIElementRef& ref, T otherwise, Use use) {
        const AtSpiElement* element = ref.as<AtSpiElement>();
        if (!element || element->kind != AtSpiElement::Kind::Object) return otherwise;
        std::shared_ptr<AtSpiLink> link = this->link();
        if (!link->answering(element->bus)) return otherwise;
        auto answer = std::make_shared<T>(otherwise);
        // The use gives each of its calls only the time left, but one libatspi call may make several.
        const auto deadline = std::chrono::steady_clock::now() + AtSpiLiveCall::budget(*element) + lateness;
        const AtSpiCaller::Ending ending = caller.run(
            [answer, ref, link, use = std::move(use)] {
                const AtSpiElement& target = *ref.as<AtSpiElement>();
                AtSpiLiveCall call(target, link->silence);
                *answer = use(*link, target);
            },
            currentStopToken(), deadline);
        if (ending == AtSpiCaller::Ending::overdue) link->silence.unanswered(element->bus);
        return ending == AtSpiCaller::Ending::done ? std::move(*answer) : otherwise;
    }

    // How long past its budget a use is still waited for.
    static constexpr std::chrono::milliseconds lateness{100};

private:
    std::mutex linkLock;
    std::shared_ptr<AtSpiLink> current;

public:
    // Last: its thread ends, with the use it runs, before anything that use touches goes.
    AtSpiCaller caller;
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

bool AtSpiAccessibility::trusted() { return available() && state_->status.enabled(); }

bool AtSpiAccessibility::sessionBusLost() {
    // GLib replaces a shared connection that closed with a new one, which fails while the bus is gone.
    GRef<GDBusConnection> session = sessionBus();
    return !session || g_dbus_connection_is_closed(session.get());
}

AXUIElementRef AtSpiAccessibility::application(std::int32_t pid) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    if (pid <= 0 || pid == getpid() || !state_->runtime->ok()) return {};
    // Found once, an application stays its process's until the process ends, a read finds it gone or
    // another registry takes over.
    if (AXUIElementRef known = link->listedApplication(pid)) {
        if (::kill(pid, 0) == 0 || errno != ESRCH) return known;
        link->forgetApplication(known.as<AtSpiElement>()->bus);
    }
    std::unique_lock guard(atspiLock(), std::defer_lock);
    if (!guard.try_lock_for(AtSpiLink::busyWait)) return link->lastApplication(pid);
    AtSpiResolver& resolver = link->resolver;
    GRef<AtspiAccessible> app = resolver.findApplication(
        [&](AtspiAccessible* candidate) { return resolver.pidOf(busOf(candidate), candidate) == pid; });
    AXUIElementRef found = app ? AXUIElementRef(resolver.wrap(app.release())) : AXUIElementRef();
    link->noteApplication(pid, found);
    return found;
}

std::vector<std::int32_t> AtSpiAccessibility::applicationProcesses() {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    std::vector<std::int32_t> pids;
    if (!state_->runtime->ok()) return pids;
    std::unique_lock guard(atspiLock(), std::defer_lock);
    if (!guard.try_lock_for(AtSpiLink::busyWait)) return link->lastProcesses();
    AtSpiResolver& resolver = link->resolver;
    resolver.findApplication([&](AtspiAccessible* candidate) {
        const std::optional<std::int32_t> pid = resolver.pidOf(busOf(candidate), candidate);
        if (pid && *pid > 0 && *pid != getpid() && std::find(pids.begin(), pids.end(), *pid) == pids.end())
            pids.push_back(*pid);
        return false;
    });
    link->noteProcesses(pids);
    return pids;
}

AXUIElementRef AtSpiAccessibility::systemWide() { return AXUIElementRef(std::make_shared<AtSpiElement>()); }

std::optional<AtSpiServed> AtSpiAccessibility::lastSnapshotServed() const { return state_->link()->cache.lastServed(); }

void AtSpiAccessibility::forgetKeptTrees() { state_->link()->cache.clear(); }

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
        std::unique_lock guard(atspiLock(), std::defer_lock);
        if (guard.try_lock_for(AtSpiLink::busyWait))
            if (const std::optional<std::int32_t> known = link->resolver.knownPid(element->bus)) return known;
    }
    return state_->live(ref, std::optional<std::int32_t>(), [](AtSpiLink& link, const AtSpiElement& target) {
        AtspiAccessible* accessible = link.resolver.resolve(target);
        return accessible ? link.resolver.pidOf(target.bus, accessible) : std::nullopt;
    });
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
    return state_->live(ref, std::optional<AXValue>(), [attribute](AtSpiLink& link, const AtSpiElement& target) {
        AtspiAccessible* accessible = link.resolver.resolve(target);
        if (!accessible) return std::optional<AXValue>();
        const int calls = AtSpiLiveCall::made(), failures = AtSpiLiveCall::failed();
        // An object keeps its role: read once per element.
        std::optional<int> role;
        if (const int known = target.role.load(); known >= 0) role = known;
        else if ((role = roleOf(accessible))) target.role = *role;
        if (!role) return std::optional<AXValue>();
        // libatspi answers a name or a description from what it holds until it hears that the application
        // went: after a read of the element failed, its states (never held) are asked first.
        if (target.failed.load() && !statesOf(accessible)) return std::optional<AXValue>();
        AtSpiLiveSource source(target, accessible, *role, link.resolver, link.geometry, link.focus);
        std::optional<AXValue> answer = readAttribute(source, attribute).value();
        // A dead element fails every call made for it: an answer is good when the calls it took all
        // succeeded, and one that took none is checked with a role read.
        target.failed = AtSpiLiveCall::failed() != failures;
        if (target.failed.load()) {
            if (*role == ATSPI_ROLE_APPLICATION) link.forgetApplication(target.bus);
            return std::optional<AXValue>();
        }
        if (answer && AtSpiLiveCall::made() == calls && !roleOf(accessible)) return std::optional<AXValue>();
        return answer;
    });
}

std::optional<bool> AtSpiAccessibility::settable(const AXUIElementRef& ref, const QString& attribute) {
    return state_->live(ref, std::optional<bool>(), [attribute](AtSpiLink& link, const AtSpiElement& target) {
        AtspiAccessible* accessible = link.resolver.resolve(target);
        if (!accessible || !roleOf(accessible)) return std::optional<bool>();
        return writable(accessible, attribute);
    });
}

bool AtSpiAccessibility::set(const AXUIElementRef& ref, const QString& attribute, const AXValue& value) {
    return state_->live(ref, false, [attribute, value](AtSpiLink& link, const AtSpiElement& target) {
        AtspiAccessible* accessible = link.resolver.resolve(target);
        return accessible && write(accessible, attribute, value);
    });
}

ActionOutcome AtSpiAccessibility::perform(const AXUIElementRef& ref, const QString& action) {
    const AtSpiElement* element = objectOf(ref);
    if (!element) return ActionOutcome::refused;
    auto begun = std::make_shared<std::atomic<bool>>(false);
    const std::optional<ActionOutcome> answer = state_->live(
        ref, std::optional<ActionOutcome>(),
        [action, begun](AtSpiLink& link, const AtSpiElement& target) -> std::optional<ActionOutcome> {
            *begun = true;
            AtspiAccessible* accessible = link.resolver.resolve(target);
            if (!accessible) return ActionOutcome::refused;
            return act(accessible, action);
        });
    // The wait ended first: a use that began goes on unwatched and may still send its request.
    if (!answer) return *begun ? ActionOutcome::unanswered : ActionOutcome::refused;
    // An error that came back before the timeout is the application's answer (an element gone, say); one
    // that took the whole timeout left the application silent.
    if (*answer == ActionOutcome::unanswered && !state_->link()->silence.silent(element->bus)) return ActionOutcome::refused;
    return *answer;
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
    return state_->live(*window, AXUIElementRef(), [x, y](AtSpiLink& link, const AtSpiElement& target) {
        AtspiAccessible* current = link.resolver.resolve(target);
        if (!current) return AXUIElementRef();
        const std::optional<std::int32_t> pid = link.resolver.pidOf(target.bus, current);
        if (!pid || *pid == getpid()) return AXUIElementRef();
        // GTK 4 hit-tests in window coordinates, GTK 3 in screen coordinates.
        const bool gtk4 = link.resolver.isGtk4(target.bus);
        QPoint point(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
        AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN;
        if (gtk4) {
            point -= link.geometry.offsetFor(target, current);
            type = ATSPI_COORD_TYPE_WINDOW;
        }
        GRef<AtspiAccessible> hit = hitTest(current, point, type, gtk4);
        if (!hit) return AXUIElementRef();
        std::shared_ptr<AtSpiElement> found = link.resolver.wrap(hit.release());
        if (found && gtk4) link.geometry.noteToplevel(*found, link.geometry.toplevelOf(target, current));
        return AXUIElementRef(std::move(found));
    });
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

std::unique_ptr<SnapshotScope> AtSpiAccessibility::beginSnapshot(const AXUIElementRef& window, bool browser) {
    const std::shared_ptr<AtSpiLink> link = state_->link();
    const AtSpiElement* element = objectOf(window);
    if (!element || !link->bus) return nullptr;
    struct Window {
        bool found = false;
        QPoint offset;
        AtSpiToolkit toolkit;
    };
    const Window read = state_->live(window, Window(), [](AtSpiLink& link, const AtSpiElement& target) {
        AtspiAccessible* accessible = link.resolver.resolve(target);
        if (!accessible) return Window();
        return Window{true, link.geometry.offsetFor(target, accessible), link.resolver.toolkitOf(target.bus)};
    });
    // The reads above may have found the application silent.
    if (!read.found || !link->answering(element->bus)) return nullptr;
    const QPoint offset = read.offset;
    const AtSpiToolkit toolkit = read.toolkit;
    AtSpiPrefetch::Limits limits;
    // GTK gives its accessibles no identifiers (GTK 3 never sets ATK's, GTK 4.8 has no way to) and object
    // attributes that matter to text inputs only, so asking every element would only double the calls.
    limits.identifiers = !toolkit.gtk;
    limits.everyAttribute = !toolkit.gtk;
    limits.pagesOnly = browser;
    if (element->timeoutMs.load() > 0) limits.timeoutMs = element->timeoutMs.load();
    const std::shared_ptr<AtSpiChannel> channel = link->channel(element->bus);
    if (!channel) return nullptr;
    AtSpiPrefetch::Ending ending = AtSpiPrefetch::Ending::failed;
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<const AtSpiPrefetch> prefetch =
        link->cache.fetch(*channel, link->busAddress, element->bus, element->path, offset, toolkit.gtk4, limits,
                          currentStopToken(), &ending);
    // A fetch that lasted its whole timeout left calls unanswered, whatever else it got.
    if (ending == AtSpiPrefetch::Ending::unanswered ||
        std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(limits.timeoutMs))
        link->silence.unanswered(element->bus);
    if (!prefetch) return nullptr;
    return state_->scopes.enter(std::move(prefetch));
}

}  // namespace Platform::Linux
