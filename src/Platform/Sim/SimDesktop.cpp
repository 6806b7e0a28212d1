#include "Platform/Sim/SimDesktop.h"

#include <QVariant>

#include <algorithm>
#include <stdexcept>

namespace Sim {

namespace {

// A handle names an element by its control block, so identity survives the element's death.
class Handle final : public Platform::ElementImpl {
public:
    explicit Handle(std::weak_ptr<Element> e) : element(std::move(e)) {}
    bool same(const Platform::ElementImpl& other) const override {
        auto* o = dynamic_cast<const Handle*>(&other);
        return o && !element.owner_before(o->element) && !o->element.owner_before(element);
    }
    std::weak_ptr<Element> element;
};

bool isPress(EventType t) {
    return t == EventType::keyDown || t == EventType::leftMouseDown || t == EventType::rightMouseDown ||
           t == EventType::otherMouseDown;
}

bool isRelease(EventType t) {
    return t == EventType::keyUp || t == EventType::leftMouseUp || t == EventType::rightMouseUp ||
           t == EventType::otherMouseUp;
}

bool isKey(EventType t) { return t == EventType::keyDown || t == EventType::keyUp; }

std::shared_ptr<Element> deepestAt(const std::shared_ptr<Element>& e, const QPointF& p) {
    if (!e->alive) return nullptr;
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
        if (auto hit = deepestAt(*it, p)) return hit;
    auto f = e->frame();
    if (f && f->contains(p)) return e;
    return nullptr;
}

}  // namespace

QString Element::role() const { return string(QStringLiteral("AXRole")); }

QString Element::string(const QString& attribute) const {
    auto it = attributes.find(attribute);
    if (it == attributes.end()) return {};
    if (auto* s = std::get_if<QString>(&it->second)) return *s;
    return {};
}

std::shared_ptr<Element> Element::add(std::shared_ptr<Element> child) {
    child->parent = weak_from_this();
    children.push_back(child);
    return child;
}

void Element::setFrame(const QRectF& frame) {
    attributes[QStringLiteral("AXPosition")] = frame.topLeft();
    attributes[QStringLiteral("AXSize")] = frame.size();
}

std::optional<QRectF> Element::frame() const {
    auto p = attributes.find(QStringLiteral("AXPosition"));
    auto s = attributes.find(QStringLiteral("AXSize"));
    if (p == attributes.end() || s == attributes.end()) return std::nullopt;
    auto* point = std::get_if<QPointF>(&p->second);
    auto* size = std::get_if<QSizeF>(&s->second);
    if (!point || !size) return std::nullopt;
    return QRectF(*point, *size);
}

void Element::vanish() {
    alive = false;
    for (auto& c : children) c->vanish();
}

std::int32_t Element::pid() const {
    const Element* e = this;
    while (e) {
        if (e->ownerPid) return e->ownerPid;
        auto p = e->parent.lock();
        e = p.get();
    }
    return 0;
}

AXUIElementRef Element::ref() {
    return AXUIElementRef(std::make_shared<Handle>(weak_from_this()));
}

std::shared_ptr<Element> element(const QString& role, std::map<QString, AXValue> attributes) {
    auto e = std::make_shared<Element>();
    e->attributes = std::move(attributes);
    e->attributes[QStringLiteral("AXRole")] = role;
    return e;
}

Platform::RunningApplication App::info() const { return {pid, bundle, name, policy, location}; }

class SimDesktop::Observation final : public Platform::AXObservation {
public:
    Observation(SimDesktop& d, std::int32_t p, std::function<void()> c) : desk(d), pid(p), changed(std::move(c)) {
        std::lock_guard lock(desk.mutex);
        desk.observations_.insert(this);
    }
    ~Observation() override {
        std::function<void()> ending;
        {
            std::lock_guard lock(desk.mutex);
            desk.observations_.erase(this);
            ending = desk.onObservationEnd;
        }
        if (ending) ending();
    }
    SimDesktop& desk;
    std::int32_t pid;
    std::function<void()> changed;
};

SimDesktop::SimDesktop() : systemWide_(element(QStringLiteral("AXSystemWide"))) {
    displays = {{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055)}};
}

SimDesktop::~SimDesktop() = default;

Platform::Services SimDesktop::services() {
    Platform::Services s = Platform::services();
    s.clock = this;
    s.accessibility = this;
    s.workspace = this;
    s.input = this;
    s.watch = this;
    s.screens = this;
    s.capture = this;
    return s;
}

App& SimDesktop::addApp(std::int32_t pid, const QString& bundle, const QString& name) {
    std::lock_guard lock(mutex);
    auto a = std::make_shared<App>();
    a->pid = pid;
    a->bundle = bundle;
    a->name = name;
    a->element = element(QStringLiteral("AXApplication"), {{QStringLiteral("AXTitle"), name}});
    a->element->ownerPid = pid;
    apps_.push_back(a);
    return *a;
}

App* SimDesktop::app(std::int32_t pid) {
    std::lock_guard lock(mutex);
    for (auto& a : apps_)
        if (a->pid == pid) return a.get();
    return nullptr;
}

std::shared_ptr<Element> SimDesktop::addWindow(App& app, const QString& title, const QRectF& frame) {
    std::lock_guard lock(mutex);
    auto w = element(QStringLiteral("AXWindow"), {{QStringLiteral("AXTitle"), title}});
    w->setFrame(frame);
    w->ownerPid = app.pid;
    w->parent = app.element;
    app.windows.push_back(w);
    if (!app.focusedWindow.lock()) app.focusedWindow = w;
    return w;
}

void SimDesktop::setFrontmost(std::int32_t pid) {
    std::lock_guard lock(mutex);
    front_ = pid;
}

void SimDesktop::focus(const std::shared_ptr<Element>& e) {
    std::lock_guard lock(mutex);
    if (App* a = app(e->pid())) a->focusedElement = e;
}

void SimDesktop::focusWindow(const std::shared_ptr<Element>& window) {
    std::lock_guard lock(mutex);
    if (App* a = app(window->pid())) a->focusedWindow = window;
}

void SimDesktop::quit(std::int32_t pid) {
    std::lock_guard lock(mutex);
    if (App* a = app(pid)) {
        a->terminated = true;
        a->running = false;
        a->element->vanish();
        for (auto& w : a->windows) w->vanish();
    }
    if (front_ == pid) front_ = 0;
}

std::vector<Posted> SimDesktop::posted() const {
    std::lock_guard lock(mutex);
    return posted_;
}

void SimDesktop::clearPosted() {
    std::lock_guard lock(mutex);
    posted_.clear();
}

std::set<std::pair<bool, std::int64_t>> SimDesktop::held() const {
    std::lock_guard lock(mutex);
    return {held_.begin(), held_.end()};
}

int SimDesktop::observersAlive() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(observations_.size());
}

void SimDesktop::deliver(const InputEvent& event) {
    std::function<void(const InputEvent&)> handler;
    {
        std::lock_guard lock(mutex);
        handler = handler_;
    }
    if (handler) handler(event);
}

void SimDesktop::after(double seconds, std::function<void()> action) {
    std::lock_guard lock(mutex);
    timers_.emplace(virtualMS_ + static_cast<std::int64_t>(seconds * 1000.0 + 0.5), std::move(action));
}

double SimDesktop::now() const {
    std::lock_guard lock(mutex);
    return virtualMS_ / 1000.0;
}

std::shared_ptr<Element> SimDesktop::resolve(const AXUIElementRef& ref) const {
    auto* h = ref.as<Handle>();
    if (!h) return nullptr;
    auto e = h->element.lock();
    if (!e || !e->alive || silent(*e)) return nullptr;
    return e;
}

bool SimDesktop::silent(const Element& element) const {
    for (const auto& a : apps_)
        if (a->pid == element.pid()) return !a->answering;
    return false;
}

bool SimDesktop::answering(const AXUIElementRef& ref) {
    std::lock_guard lock(mutex);
    auto* h = ref.as<Handle>();
    const auto e = h ? h->element.lock() : nullptr;
    return !e || !silent(*e);
}

AXUIElementRef SimDesktop::application(std::int32_t pid) {
    std::lock_guard lock(mutex);
    if (App* a = app(pid)) return a->element->ref();
    // Like the platform, a handle for any pid; it just never answers.
    auto ghost = element(QStringLiteral("AXApplication"));
    ghost->alive = false;
    return AXUIElementRef(std::make_shared<Handle>(std::weak_ptr<Element>(ghost)));
}

AXUIElementRef SimDesktop::systemWide() { return systemWide_->ref(); }

std::optional<AXValue> SimDesktop::copy(const AXUIElementRef& ref, const QString& attribute) {
    std::lock_guard lock(mutex);
    ++reads;
    if (!trust) return std::nullopt;
    auto e = resolve(ref);
    if (!e) return std::nullopt;
    if (onRead) onRead(*e, attribute);
    if (e->unreadable.count(attribute)) return std::nullopt;
    if (attribute == QLatin1String("AXChildren")) {
        std::vector<AXUIElementRef> list;
        if (e->role() == QLatin1String("AXApplication")) {
            if (App* a = app(e->ownerPid))
                for (auto& w : a->windows)
                    if (w->alive) list.push_back(w->ref());
        }
        for (auto& c : e->children)
            if (c->alive) list.push_back(c->ref());
        return list;
    }
    if (attribute == QLatin1String("AXParent")) {
        auto p = e->parent.lock();
        if (!p || !p->alive) return std::nullopt;
        return p->ref();
    }
    App* owner = app(e->pid());
    if (attribute == QLatin1String("AXFocused")) {
        if (auto it = e->attributes.find(attribute); it != e->attributes.end()) return it->second;
        return owner && owner->focusedElement.lock() == e;
    }
    if (e->role() == QLatin1String("AXApplication") && owner) {
        if (attribute == QLatin1String("AXFocusedWindow")) {
            auto w = owner->focusedWindow.lock();
            if (!w || !w->alive) return std::nullopt;
            return w->ref();
        }
        if (attribute == QLatin1String("AXFocusedUIElement")) {
            auto f = owner->focusedElement.lock();
            if (!f || !f->alive) return std::nullopt;
            return f->ref();
        }
    }
    auto it = e->attributes.find(attribute);
    if (it == e->attributes.end()) return std::nullopt;
    return it->second;
}

bool SimDesktop::set(const AXUIElementRef& ref, const QString& attribute, const AXValue& value) {
    std::lock_guard lock(mutex);
    if (!trust) return false;
    auto e = resolve(ref);
    if (!e) return false;
    if (attribute == QLatin1String("AXFocused")) {
        if (e->refusesFocus) return false;
        if (auto* b = std::get_if<bool>(&value); b && *b) focus(e);
        if (e->onSet) e->onSet(*e, attribute, value);
        return true;
    }
    if (!e->settable.count(attribute)) return false;
    if (!e->ignoresWrites) e->attributes[attribute] = value;
    if (e->onSet) e->onSet(*e, attribute, value);
    return true;
}

std::optional<bool> SimDesktop::settable(const AXUIElementRef& ref, const QString& attribute) {
    std::lock_guard lock(mutex);
    if (!trust) return std::nullopt;
    auto e = resolve(ref);
    if (!e) return std::nullopt;
    if (attribute == QLatin1String("AXFocused")) return !e->refusesFocus;
    return e->settable.count(attribute) > 0;
}

Platform::ActionOutcome SimDesktop::perform(const AXUIElementRef& ref, const QString& action) {
    using Platform::ActionOutcome;
    std::lock_guard lock(mutex);
    if (!trust) return ActionOutcome::refused;
    auto e = resolve(ref);
    if (!e) return ActionOutcome::refused;
    if (action == QLatin1String("AXPress")) {
        if (e->refusesPress) return ActionOutcome::refused;
        if (e->onPress) e->onPress(*e);
        return silent(*e) ? ActionOutcome::unanswered : ActionOutcome::done;
    }
    if (action == QLatin1String("AXRaise")) {
        focusWindow(e);
        return ActionOutcome::done;
    }
    return ActionOutcome::refused;
}

AXUIElementRef SimDesktop::elementAt(const AXUIElementRef& root, float x, float y) {
    std::lock_guard lock(mutex);
    (void)root;
    if (!trust) return {};
    if (hitTest) return hitTest(x, y);
    App* a = app(front_);
    if (!a || !a->answering) return {};
    const QPointF p(x, y);
    for (auto& w : a->windows)
        if (auto hit = deepestAt(w, p)) return hit->ref();
    return {};
}

void SimDesktop::setTimeout(const AXUIElementRef& ref, double seconds) {
    std::lock_guard lock(mutex);
    ++timeoutCalls;
    if (auto* h = ref.as<Handle>())
        if (auto e = h->element.lock()) timeouts[e.get()] = seconds;
}

std::unique_ptr<Platform::AXObservation> SimDesktop::observe(std::int32_t pid, const AXUIElementRef&,
                                                             const std::vector<QString>&,
                                                             std::function<void()> changed) {
    std::lock_guard lock(mutex);
    ++observersMade[pid];
    if (observerFails) return nullptr;
    return std::make_unique<Observation>(*this, pid, std::move(changed));
}

class SimDesktop::Snapshot final : public Platform::SnapshotScope {
public:
    explicit Snapshot(SimDesktop& d) : desk(d) {
        std::lock_guard lock(desk.mutex);
        ++desk.snapshotsOpen;
    }
    ~Snapshot() override {
        std::lock_guard lock(desk.mutex);
        --desk.snapshotsOpen;
    }
    SimDesktop& desk;
};

std::unique_ptr<Platform::SnapshotScope> SimDesktop::beginSnapshot(const AXUIElementRef& window, bool browser) {
    std::lock_guard lock(mutex);
    snapshotsBegun.push_back({window, browser});
    return std::make_unique<Snapshot>(*this);
}

void SimDesktop::notifyObservers(std::int32_t pid) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex);
        for (auto* o : observations_)
            if (o->pid == pid) calls.push_back(o->changed);
    }
    for (auto& c : calls) c();
}

std::optional<Platform::RunningApplication> SimDesktop::frontmost() {
    std::lock_guard lock(mutex);
    App* a = app(front_);
    std::optional<Platform::RunningApplication> answer;
    if (a && a->running) answer = a->info();
    if (onFront) onFront(answer ? answer->pid : 0);
    return answer;
}

std::vector<Platform::RunningApplication> SimDesktop::running() {
    std::lock_guard lock(mutex);
    std::vector<Platform::RunningApplication> list;
    for (auto& a : apps_)
        if (a->running) list.push_back(a->info());
    return list;
}

bool SimDesktop::terminated(std::int32_t pid) {
    std::lock_guard lock(mutex);
    App* a = app(pid);
    return !a || a->terminated;
}

bool SimDesktop::activate(std::int32_t pid) {
    std::lock_guard lock(mutex);
    App* a = app(pid);
    if (!a || !a->running) return false;
    ++a->activationRequests;
    if (a->activationsNeeded > 0 && a->activationRequests >= a->activationsNeeded) front_ = pid;
    return true;
}

Platform::RunningApplication SimDesktop::openApplication(const QUrl& location) {
    std::lock_guard lock(mutex);
    if (launchError) throw Platform::Error(launchError->toStdString());
    for (auto& a : apps_) {
        if (a->location != location) continue;
        a->running = true;
        a->terminated = false;
        return a->info();
    }
    throw Platform::Error("no application at " + location.toString().toStdString());
}

void SimDesktop::open(const QUrl& url, const QUrl& application) {
    std::lock_guard lock(mutex);
    if (openError) throw Platform::Error(openError->toStdString());
    opened.emplace_back(url, application);
    if (onOpen) onOpen(url, application);
}

std::optional<QUrl> SimDesktop::urlForApplication(const QString& bundle) {
    std::lock_guard lock(mutex);
    if (!workspaceKnowsLocations) return std::nullopt;
    for (auto& a : apps_)
        if (a->bundle == bundle && a->location) return a->location;
    return std::nullopt;
}

void SimDesktop::record(const InputEvent& event, std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex);
    posted_.push_back({event, pid});
    const std::pair<bool, std::int64_t> key{isKey(event.type), isKey(event.type) ? event.keyCode : event.button};
    if (isPress(event.type)) held_.insert(key);
    if (isRelease(event.type))
        if (auto it = held_.find(key); it != held_.end()) held_.erase(it);

    App* target = app(pid.value_or(front_));
    if (event.type == EventType::keyDown && !event.unicode.isEmpty() && target) {
        auto f = target->focusedElement.lock();
        if (f && f->alive && f->acceptsTyping) {
            auto& value = f->attributes[QStringLiteral("AXValue")];
            if (auto* s = std::get_if<QString>(&value)) *s += event.unicode;
        }
    }
    if (event.type == EventType::leftMouseDown && target) {
        for (auto& w : target->windows)
            if (auto hit = deepestAt(w, event.location); hit && !hit->refusesFocus) {
                target->focusedElement = hit;
                break;
            }
    }
    if (event.type == EventType::mouseMoved && pointerFollowsMoves) pointerLocation = event.location;
    if (onPost) onPost(posted_.back());
}

void SimDesktop::postToProcess(const InputEvent& event, std::int32_t pid) { record(event, pid); }

void SimDesktop::postSystemWide(const InputEvent& event) { record(event, std::nullopt); }

bool SimDesktop::keysReach(std::int32_t pid) {
    std::lock_guard lock(mutex);
    return !keyboardFocus || *keyboardFocus == pid;
}

void SimDesktop::willType(const QString& text) {
    std::lock_guard lock(mutex);
    announced.push_back(text);
}

bool SimDesktop::canType(const QString& text) {
    std::lock_guard lock(mutex);
    return std::none_of(untypable.begin(), untypable.end(), [&](QChar c) { return text.contains(c); });
}

bool SimDesktop::install(std::function<void(const InputEvent&)> handler) {
    std::lock_guard lock(mutex);
    if (watchFails) return false;
    handler_ = std::move(handler);
    return true;
}

void SimDesktop::remove() {
    std::lock_guard lock(mutex);
    handler_ = nullptr;
    watchEnabled = false;
}

bool SimDesktop::enabled() {
    std::lock_guard lock(mutex);
    return handler_ && watchEnabled;
}

void SimDesktop::enable() {
    std::lock_guard lock(mutex);
    if (handler_) watchEnabled = true;
}

std::vector<Platform::Screen> SimDesktop::screens() {
    std::lock_guard lock(mutex);
    return displays;
}

QRectF SimDesktop::mainBounds() {
    std::lock_guard lock(mutex);
    return displays.empty() ? QRectF() : displays.front().frame;
}

std::optional<QPointF> SimDesktop::pointer() {
    std::lock_guard lock(mutex);
    return pointerLocation;
}

std::vector<Platform::WindowInfo> SimDesktop::onScreenWindows() {
    std::lock_guard lock(mutex);
    if (captureError) throw Platform::Error(captureError->toStdString());
    // Front to back: the extra windows, the frontmost application's, then the others'.
    std::vector<Platform::WindowInfo> list = extraWindows;
    std::vector<App*> order;
    for (auto& a : apps_)
        if (a->pid == front_) order.insert(order.begin(), a.get());
        else order.push_back(a.get());
    for (App* a : order) {
        if (!a->running) continue;
        for (auto& w : a->windows) {
            if (!w->alive) continue;
            auto f = w->frame();
            if (!f) continue;
            auto [it, fresh] = windowIds_.try_emplace(w.get(), nextWindowId_);
            if (fresh) ++nextWindowId_;
            list.push_back({it->second, a->pid, *f});
        }
    }
    return list;
}

std::optional<Platform::WindowInfo> SimDesktop::windowAt(QPointF point) {
    // Left and top edges inside, right and bottom edges outside.
    for (const Platform::WindowInfo& window : onScreenWindows())
        if (point.x() >= window.frame.left() && point.x() < window.frame.right() && point.y() >= window.frame.top() &&
            point.y() < window.frame.bottom())
            return window;
    return std::nullopt;
}

std::shared_ptr<Element> SimDesktop::windowElementFor(std::uint64_t id) const {
    for (auto& a : apps_)
        for (auto& w : a->windows)
            if (auto it = windowIds_.find(w.get()); it != windowIds_.end() && it->second == id) return w;
    return nullptr;
}

QImage SimDesktop::capture(const Platform::WindowInfo& window, QSize size) {
    std::lock_guard lock(mutex);
    if (captureError) throw Platform::Error(captureError->toStdString());
    captureSizes.push_back(size);
    if (onCapture) onCapture();
    auto w = windowElementFor(window.id);
    QImage source = w && !w->image.isNull() ? w->image : QImage(size, QImage::Format_RGB32);
    if (w && w->image.isNull()) source.fill(Qt::white);
    return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

double SimDesktop::uptime() {
    if (!virtualClock) return Platform::systemClock().uptime();
    std::lock_guard lock(mutex);
    return virtualMS_ / 1000.0;
}

void SimDesktop::runTimers() {
    for (;;) {
        std::function<void()> due;
        {
            std::lock_guard lock(mutex);
            auto it = timers_.begin();
            if (it == timers_.end() || it->first > virtualMS_) return;
            due = std::move(it->second);
            timers_.erase(it);
        }
        due();
    }
}

bool SimDesktop::sleep(int ms, std::stop_token token) {
    if (!virtualClock) return Platform::systemClock().sleep(ms, token);
    if (token.stop_requested()) return false;
    {
        std::lock_guard lock(mutex);
        virtualMS_ += ms;
    }
    runTimers();
    return !token.stop_requested();
}

}  // namespace Sim
