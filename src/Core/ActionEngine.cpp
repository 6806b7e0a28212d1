#include "Core/ActionEngine.h"

#include "Core/AppCatalog.h"
#include "Core/InputArbiter.h"
#include "Core/LocalOCR.h"
#include "Core/PerceptionEngine.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"
#include "Platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace {

Platform::Accessibility& ax() { return *Platform::services().accessibility; }
Platform::Workspace& workspace() { return *Platform::services().workspace; }

// Events are built on the platform's input service; without one none can be made.
bool eventsAvailable() { return Platform::services().input != nullptr; }

std::optional<AXUIElementRef> elementAttribute(const AXUIElementRef& element, const QString& attribute) {
    const auto value = read(element, attribute);
    if (!value) return std::nullopt;
    if (const auto* e = std::get_if<AXUIElementRef>(&*value); e && *e) return *e;
    return std::nullopt;
}

// Reads that may hang get a 3-second messaging timeout, reset to the default afterwards.
template <class Read>
auto patiently(const AXUIElementRef& element, Read read) {
    ax().setTimeout(element, 3.0);
    auto result = read();
    ax().setTimeout(element, 0);
    return result;
}

std::optional<AXUIElementRef> focusedElement(std::int32_t pid) {
    const auto app = ax().application(pid);
    return patiently(app, [&] { return elementAttribute(app, u"AXFocusedUIElement"_s); });
}

std::optional<bool> boolValue(const AXUIElementRef& element) {
    const auto value = read(element, u"AXValue"_s);
    if (!value) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&*value)) return *b;
    return std::nullopt;
}

bool sameWindow(const std::optional<AXUIElementRef>& a, const std::optional<AXUIElementRef>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool canonicallyEqual(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// Left and top edges inside, right and bottom edges outside.
bool encloses(const QRectF& rect, QPointF p) {
    return p.x() >= rect.left() && p.x() < rect.left() + rect.width() && p.y() >= rect.top() &&
           p.y() < rect.top() + rect.height();
}

std::optional<QPointF> pointArgument(const Call& call) {
    bool okX = false;
    bool okY = false;
    const int x = call[u"x"_s].toInt(&okX, 10);
    const int y = call[u"y"_s].toInt(&okY, 10);
    if (!okX || !okY) return std::nullopt;
    return QPointF(x, y);
}

[[noreturn]] void refuseClick() { throw Failure(u"坐标未对应安全按钮"_s); }

const std::map<QString, std::uint16_t>& keyTable() {
    static const std::map<QString, std::uint16_t> table = {
        {u"cmd+n"_s, 45}, {u"cmd+l"_s, 37}, {u"cmd+f"_s, 3},    {u"cmd+a"_s, 0},
        {u"tab"_s, 48},   {u"escape"_s, 53}, {u"return"_s, 36},
    };
    return table;
}

}  // namespace

ActionEngine::ActionEngine(PerceptionEngine& perception) : perception(perception) {}

bool ActionEngine::within(double seconds, const std::function<bool()>& seen) {
    const double start = tick();
    for (;;) {
        checkCancellation();
        if (seen()) return true;
        // Tested after the pass's observation, so a change seen on the last pass still counts.
        if (tick() - start >= seconds) return false;
        pause(40);
    }
}

QString ActionEngine::perform(const Call& call, const SceneState& state) {
    checkCancellation();
    switch (call.tool) {
    case Tool::open_app:
        return application(call, true);
    case Tool::activate_app:
        return application(call, false);
    case Tool::get_active_window:
        return state.summary();
    case Tool::wait: {
        // The gate has checked the range; a value it did not check must still not sleep backwards.
        bool ok = false;
        const int ms = call[u"ms"_s].toInt(&ok, 10);
        pause(ok ? std::max(ms, 0) : 0);
        return u"等待结束"_s;
    }
    case Tool::finish_task:
        return u"结束"_s;
    default:
        break;
    }

    front(state);
    const QString target = call[u"target"_s];
    switch (call.tool) {
    case Tool::get_ui_tree:
        return state.digest();
    case Tool::find_element:
        return state.locate(target, false, false).summary();
    case Tool::verify_state:
        return verifyState(call, state);
    case Tool::click_element:
        return clickElement(call, state);
    case Tool::click_coordinate:
        return clickCoordinate(call, state);
    case Tool::type_text:
        if (state.sensitive || !Apps::isControllable(state.bundle)) throw Failure(u"当前应用不可输入文字"_s);
        return type(call[u"text"_s], state.locate(target, true, false), state);
    case Tool::press_key:
        return pressKey(call, state);
    case Tool::scroll:
        return scroll(call, state);
    case Tool::move_mouse:
        return moveMouse(call, state);
    case Tool::navigate_url:
        return navigate(call, state);
    case Tool::capture_screen:
        return LocalOCR::capture(state);
    default:
        // mark_screen, clear_marks and report_blocked belong to the agent loop.
        throw Failure(u"工具不可用"_s);
    }
}

void ActionEngine::front(const SceneState& state) const {
    checkCancellation();
    if (!ax().trusted()) throw Failure(u"当前应用未获辅助功能权限"_s);
    const auto app = workspace().frontmost();
    if (!app || app->pid != state.pid) throw Failure(u"前台进程已改变"_s);
    if (!Apps::isControllable(state.bundle)) throw Failure(u"当前应用不在可操作范围内"_s);
    const auto focusedWindow = [&] {
        const auto element = ax().application(state.pid);
        return patiently(element, [&] { return elementAttribute(element, u"AXFocusedWindow"_s); });
    };
    if (!state.window || !sameWindow(focusedWindow(), state.window))
        throw Failure(u"当前窗口已改变或无法读取焦点"_s);
}

QString ActionEngine::verifyState(const Call& call, const SceneState& state) {
    const QString target = call[u"target"_s];
    if (canonicallyEqual(target, state.title) || canonicallyEqual(target, state.name)) return u"已匹配窗口"_s;
    return state.locate(target, false, false).summary();
}

QString ActionEngine::application(const Call& call, bool launch) {
    const QString name = call[u"app"_s];
    const auto resolved = Apps::resolveApp(name);
    std::optional<QUrl> location;
    if (resolved) location = resolved->url ? resolved->url : AppCatalog::url(resolved->bundleID);
    if (!location) throw Failure(u"未安装指定应用"_s);

    Platform::RunningApplication chosen;
    if (launch) {
        chosen = workspace().openApplication(*location);
    } else {
        std::vector<Platform::RunningApplication> instances;
        for (const auto& app : workspace().running())
            if (app.bundle == resolved->bundleID && !workspace().terminated(app.pid)) instances.push_back(app);
        if (instances.empty()) throw Failure(u"目标应用未运行"_s);
        const auto regular = std::find_if(instances.begin(), instances.end(), [](const auto& app) {
            return app.policy == Platform::ActivationPolicy::regular;
        });
        chosen = regular != instances.end() ? *regular : instances.front();
    }
    if (chosen.bundle != resolved->bundleID) throw Failure(u"启动目标与应用标识不符"_s);
    focus.activate(chosen, launch ? 4.0 : 1.0);
    return u"已切换至 "_s + name;
}

void FocusManager::activate(const Platform::RunningApplication& app, double timeout) {
    // No synthetic key or button stays held across an application switch, however this ends.
    struct ReleaseOnExit {
        ~ReleaseOnExit() { InputArbiter::releaseAll(); }
    } release;
    auto& ws = workspace();
    const auto inFront = [&] {
        const auto front = ws.frontmost();
        return front && front->pid == app.pid;
    };
    const int attempts = std::max(1, static_cast<int>(std::lround(timeout / 0.1)));
    for (int i = 0; i < attempts; ++i) {
        checkCancellation();
        if (ws.terminated(app.pid)) throw Failure(u"目标应用已退出"_s);
        if (inFront()) return;
        if (i % 3 == 0) ws.activate(app.pid);
        pause(100);
    }
    if (!inFront()) throw Failure(u"多次激活后前台 PID 仍不匹配"_s);
}

bool ActionEngine::urlMatchesNavigation(const QUrl& target, const QString& current) {
    const QUrl page(current, QUrl::StrictMode);
    if (!page.isValid() || target.host().isEmpty() || page.host().isEmpty()) return false;
    const auto bare = [](const QUrl& url) {
        QString host = url.host().toLower();
        if (host.startsWith(u"www."_s)) host.remove(0, 4);
        return host;
    };
    const QString wanted = bare(target);
    const QString shown = bare(page);
    return shown == wanted || shown.endsWith(u'.' + wanted);
}

QString ActionEngine::navigate(const Call& call, const SceneState& state) {
    const QString raw = call[u"url"_s];
    // The characters a URL fragment may hold stay as they are.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(raw, "!$&'()*+,/:;=?@"));
    QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid()) url = QUrl(encoded, QUrl::StrictMode);
    const auto browser = workspace().frontmost();
    if (!state.browser() || !browser || !browser->location || !url.isValid()) throw Failure(u"请先打开浏览器"_s);

    workspace().open(url, *browser->location);
    const bool shown = within(8.0, [&] {
        const SceneState now = perception.snapshot(true);
        return now.pid == state.pid && urlMatchesNavigation(url, now.page);
    });
    if (!shown) throw Failure(u"未能验证目标网页"_s);
    return u"已验证网页 · "_s + url.host();
}

QString ActionEngine::clickElement(const Call& call, const SceneState& state) {
    const Node& node = state.locate(call[u"target"_s], false, true);
    if (state.sensitive || SafetyEngine::risky(node.label) || SafetyEngine::risky(node.description))
        throw Failure(u"敏感操作已阻止"_s);
    const auto valueBefore = boolValue(node.ref);
    const auto focusBefore = focusedElement(state.pid);
    front(state);
    checkCancellation();
    if (!ax().perform(node.ref, u"AXPress"_s)) {
        if (!node.rect || node.rect->isEmpty()) throw Failure(u"按钮拒绝点击"_s);
        click(node.rect->center(), state, &node, false);
    }

    const bool changed = within(3.0, [&] {
        const SceneState now = perception.snapshot(true);
        const auto focusNow = focusedElement(state.pid);
        const bool focusMoved = focusNow && (!focusBefore || !(*focusNow == *focusBefore));
        if (now.pid != state.pid) return false;
        if (now.title != state.title || now.digest() != state.digest() || now.page != state.page) return true;
        return boolValue(node.ref) != valueBefore || focusMoved;
    });
    if (!changed) throw Failure(u"已点击，未观察到变化，停止以免重复"_s);
    return u"点击后观察到界面变化"_s;
}

QString ActionEngine::clickCoordinate(const Call& call, const SceneState& state) {
    const auto point = pointArgument(call);
    if (!point || !encloses(Platform::services().screens->mainBounds(), *point)) throw Failure(u"超出主屏幕"_s);
    click(*point, state, nullptr, false);
    const bool changed = within(1.2, [&] { return perception.snapshot(true).digest() != state.digest(); });
    if (!changed) throw Failure(u"未观察到界面变化"_s);
    return u"坐标点击后界面已变化"_s;
}

QString ActionEngine::moveMouse(const Call& call, const SceneState& state) {
    (void)state;
    const auto point = pointArgument(call);
    auto& screens = *Platform::services().screens;
    if (!point || !encloses(screens.mainBounds(), *point)) throw Failure(u"超出主屏幕"_s);
    if (!eventsAvailable()) throw Failure(u"移动失败"_s);
    InputEvent move;
    move.type = EventType::mouseMoved;
    move.location = *point;
    move.button = 0;
    checkCancellation();
    InputArbiter::post(move, std::nullopt);
    const bool arrived = within(0.6, [&] {
        const auto at = screens.pointer();
        return at && std::abs(at->x() - point->x()) < 2.0 && std::abs(at->y() - point->y()) < 2.0;
    });
    if (!arrived) throw Failure(u"未验证指针位置"_s);
    return u"已验证指针位置"_s;
}

QString ActionEngine::pressKey(const Call& call, const SceneState& state) {
    const QString key = call[u"key"_s];
    const auto entry = keyTable().find(key);
    if (state.sensitive || !Apps::isControllable(state.bundle) || entry == keyTable().end())
        throw Failure(u"快捷键不可用"_s);
    const auto app = ax().application(state.pid);
    const auto focusBefore = elementAttribute(app, u"AXFocusedUIElement"_s);
    front(state);
    sendKey(entry->second, key.startsWith(u"cmd+"_s) ? EventFlags::command : 0, state.pid);

    if (key == u"cmd+n"_s) {
        const bool opened = within(3.2, [&] {
            const SceneState now = perception.snapshot(true);
            if (now.pid != state.pid || sameWindow(now.window, state.window)) return false;
            if (state.bundle != Apps::editor()) return true;
            return std::any_of(now.nodes.begin(), now.nodes.end(),
                               [](const Node& n) { return n.role == u"AXTextArea"_s; });
        });
        if (!opened) throw Failure(u"未能验证目标状态"_s);
        return u"已验证新窗口"_s;
    }

    // The key counts as delivered whether or not anything settles before the deadline.
    within(1.2, [&] {
        const SceneState now = perception.snapshot(false);
        if (now.title != state.title || now.page != state.page) return true;
        const auto focusNow = elementAttribute(app, u"AXFocusedUIElement"_s);
        if (focusNow && focusBefore && !(*focusNow == *focusBefore)) return true;
        const auto window = elementAttribute(app, u"AXFocusedWindow"_s);
        return window && state.window && !(*window == *state.window);
    });
    return u"已投递快捷键 · "_s + perception.snapshot(false).summary();
}

QString ActionEngine::scroll(const Call& call, const SceneState& state) {
    bool ok = false;
    const int lines = call[u"lines"_s].toInt(&ok, 10);
    if (!eventsAvailable()) throw Failure(u"无法滚动"_s);
    InputEvent wheel;
    wheel.type = EventType::scrollWheel;
    wheel.scrollLines = ok ? lines : 0;
    if (const auto at = Platform::services().screens->pointer()) wheel.location = *at;
    front(state);
    checkCancellation();
    InputArbiter::post(wheel, state.pid);
    return u"已投递滚动事件"_s;
}

void ActionEngine::sendKey(std::uint16_t key, std::uint64_t flags, std::int32_t pid) {
    checkCancellation();
    if (!eventsAvailable()) throw Failure(u"无法创建键盘事件"_s);
    InputEvent down;
    down.type = EventType::keyDown;
    down.keyCode = key;
    down.flags = flags;
    InputEvent up = down;
    up.type = EventType::keyUp;
    InputArbiter::postPair(down, up, pid);
}

void ActionEngine::ensureField(const Node& node, const SceneState& state) {
    front(state);
    const auto credential = [&] {
        for (const auto* attribute : {"AXTitle", "AXDescription", "AXPlaceholderValue", "AXIdentifier",
                                      "AXDOMIdentifier"})
            if (SafetyEngine::credentialField(str(node.ref, QString::fromLatin1(attribute)))) return true;
        return false;
    };
    const bool safe = node.field() && !state.sensitive && str(node.ref, u"AXRole"_s) == node.role &&
                      !str(node.ref, u"AXSubrole"_s).contains(u"Secure"_s) && !credential();
    if (!safe) throw Failure(u"输入目标已变化或含敏感信息"_s);
}

void ActionEngine::click(QPointF point, const SceneState& state, const Node* expected, bool field) {
    if (state.sensitive || !state.window) refuseClick();
    const auto frame = bounds(*state.window);
    if (!frame || !encloses(*frame, point)) refuseClick();

    const AXUIElementRef hit = ax().elementAt(ax().systemWide(), float(point.x()), float(point.y()));
    if (!hit) refuseClick();

    Node target;
    const auto matched =
        std::find_if(state.nodes.begin(), state.nodes.end(), [&](const Node& n) { return n.ref == hit; });
    if (matched != state.nodes.end()) {
        // Another snapshot element under the point is refused, even one inside the expected element.
        if (expected && !(matched->ref == expected->ref)) refuseClick();
        target = *matched;
    } else if (!expected) {
        const auto text = [&](const char* attribute) {
            return patiently(hit, [&] { return str(hit, QString::fromLatin1(attribute)); });
        };
        const QString role = text("AXRole");
        const QString subrole = text("AXSubrole");
        QString label = text("AXTitle");
        if (label.isEmpty()) label = text("AXDescription");
        if (subrole.contains(u"Secure"_s) || SafetyEngine::risky(label) || SafetyEngine::credentialField(label) ||
            SafetyEngine::privateText(label))
            throw Failure(u"坐标对应敏感控件，已阻止"_s);
        target = Node{.ref = hit, .role = role, .label = label};
    } else {
        // A part of the expected element that the snapshot did not record (a label inside a button, say).
        AXUIElementRef element = hit;
        bool inside = false;
        for (int step = 0; step < 4 && !inside; ++step) {
            const auto parent = patiently(element, [&] { return elementAttribute(element, u"AXParent"_s); });
            if (!parent) refuseClick();
            inside = *parent == expected->ref;
            element = *parent;
        }
        if (!inside) refuseClick();
        target = *expected;
    }

    if (SafetyEngine::risky(target.label)) refuseClick();
    if (field ? !expected || !target.field()
              : expected && !SceneState::clickableRoles().count(target.role))
        refuseClick();
    if (!eventsAvailable()) refuseClick();

    InputEvent down;
    down.type = EventType::leftMouseDown;
    down.location = point;
    down.button = 0;
    down.flags = 0;
    InputEvent up = down;
    up.type = EventType::leftMouseUp;
    front(state);  // immediately before posting: the window may have changed since the hit test
    InputArbiter::postPair(down, up, state.pid);
}
