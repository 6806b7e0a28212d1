#include "Core/ActionEngine.h"

#include "Core/AppCatalog.h"
#include "Core/Attribute.h"
#include "Core/HealthTexts.h"
#include "Core/InputArbiter.h"
#include "Core/LocalOCR.h"
#include "Core/MessagingTimeout.h"
#include "Core/PerceptionEngine.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"
#include "Core/Text.h"
#include "Platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

std::optional<AXUIElementRef> focusedElement(Platform::Accessibility& ax, std::int32_t pid) {
    const auto app = ax.application(pid);
    return patiently(ax, app, [&] { return Attribute::get<AXUIElementRef>(app, QStringLiteral("AXFocusedUIElement")); });
}

std::optional<bool> boolValue(const AXUIElementRef& element) { return Attribute::get<bool>(element, QStringLiteral("AXValue")); }

bool sameWindow(const std::optional<AXUIElementRef>& a, const std::optional<AXUIElementRef>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// Left and top edges inside, right and bottom edges outside.
bool encloses(const QRectF& rect, QPointF p) {
    return p.x() >= rect.left() && p.x() < rect.left() + rect.width() && p.y() >= rect.top() &&
           p.y() < rect.top() + rect.height();
}

std::optional<QPointF> pointArgument(const Call& call) {
    bool okX = false;
    bool okY = false;
    const int x = call[QStringLiteral("x")].toInt(&okX, 10);
    const int y = call[QStringLiteral("y")].toInt(&okY, 10);
    if (!okX || !okY) return std::nullopt;
    return QPointF(x, y);
}

// A snapshot that could not read the window (the application froze or quit meanwhile) proves nothing.
// What a snapshot read while its application did not answer may be part of the window only: it proves no
// change.
bool readable(Platform::Accessibility& ax, const SceneState& before, const SceneState& now) {
    return now.window && (!now.nodes.empty() || before.nodes.empty()) && ax.answering(*now.window);
}

// The window's title, page, elements or the text values of its text-bearing elements differ.
bool treeChanged(const SceneState& before, const SceneState& now) {
    return now.title != before.title || now.digest() != before.digest() || now.page != before.page ||
           now.valuesDiffer(before);
}

[[noreturn]] void refuseClick() { throw Failure(QStringLiteral("坐标未对应安全按钮")); }

// Pointer events go to the window under the pointer, whoever owns it: the window a click at the point
// goes to must be one of the process's.
bool ownsPoint(Platform::WindowCapture* capture, std::int32_t pid, QPointF point) {
    if (!capture) return false;
    try {
        const auto window = capture->windowAt(point);
        return window && window->ownerPid == pid;
    } catch (const Platform::Error&) {
    }
    return false;
}

const std::map<QString, std::uint16_t>& keyTable() {
    static const std::map<QString, std::uint16_t> table = {
        {QStringLiteral("cmd+n"), 45}, {QStringLiteral("cmd+l"), 37}, {QStringLiteral("cmd+f"), 3},    {QStringLiteral("cmd+a"), 0},
        {QStringLiteral("tab"), 48},   {QStringLiteral("escape"), 53}, {QStringLiteral("return"), 36},
    };
    return table;
}

}  // namespace

ActionEngine::ActionEngine(PerceptionEngine& perception, const Platform::Services& services)
    : services_(checked(services)), perception(perception), focus(*services_.workspace) {}

Platform::Services ActionEngine::checked(const Platform::Services& services) {
    services.requireDesktop(true);
    return services;
}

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
        const int ms = call[QStringLiteral("ms")].toInt(&ok, 10);
        pause(ok ? std::max(ms, 0) : 0);
        return QStringLiteral("等待结束");
    }
    case Tool::finish_task:
        return QStringLiteral("结束");
    default:
        break;
    }

    front(state);
    const QString target = call[QStringLiteral("target")];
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
        if (state.sensitive || !Apps::isControllable(state.bundle)) throw Failure(QStringLiteral("当前应用不可输入文字"));
        return type(call[QStringLiteral("text")], state.locate(target, true, false), state);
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
        throw Failure(QStringLiteral("工具不可用"));
    }
}

void ActionEngine::front(const SceneState& state) const {
    checkCancellation();
    if (!ax().trusted()) throw Failure(accessibilityUnusable(services_, QStringLiteral("当前应用未获辅助功能权限")));
    const auto app = workspace().frontmost();
    if (!app || app->pid != state.pid) throw Failure(QStringLiteral("前台进程已改变"));
    if (!Apps::isControllable(state.bundle)) throw Failure(QStringLiteral("当前应用不在可操作范围内"));
    const auto focusedWindow = [&] {
        const auto element = ax().application(state.pid);
        return patiently(ax(), element, [&] { return Attribute::get<AXUIElementRef>(element, QStringLiteral("AXFocusedWindow")); });
    };
    if (!state.window || !sameWindow(focusedWindow(), state.window))
        throw Failure(QStringLiteral("当前窗口已改变或无法读取焦点"));
}

QString ActionEngine::verifyState(const Call& call, const SceneState& state) {
    const QString target = call[QStringLiteral("target")];
    if (Text::canonicallyEqual(target, state.title) || Text::canonicallyEqual(target, state.name)) return QStringLiteral("已匹配窗口");
    return state.locate(target, false, false).summary();
}

QString ActionEngine::application(const Call& call, bool launch) {
    const QString name = call[QStringLiteral("app")];
    const auto resolved = Apps::resolveApp(name);
    std::optional<QUrl> location;
    if (resolved) location = resolved->url ? resolved->url : AppCatalog::url(resolved->bundleID);
    if (!location) throw Failure(QStringLiteral("未安装指定应用"));

    Platform::RunningApplication chosen;
    if (launch) {
        chosen = workspace().openApplication(*location);
    } else {
        std::vector<Platform::RunningApplication> instances;
        for (const auto& app : workspace().running())
            if (app.bundle == resolved->bundleID && !workspace().terminated(app.pid)) instances.push_back(app);
        if (instances.empty()) throw Failure(QStringLiteral("目标应用未运行"));
        const auto regular = std::find_if(instances.begin(), instances.end(), [](const auto& app) {
            return app.policy == Platform::ActivationPolicy::regular;
        });
        chosen = regular != instances.end() ? *regular : instances.front();
    }
    if (chosen.bundle != resolved->bundleID) throw Failure(QStringLiteral("启动目标与应用标识不符"));
    focus.activate(chosen, launch ? 4.0 : 1.0);
    return QStringLiteral("已切换至 ") + name;
}

void FocusManager::activate(const Platform::RunningApplication& app, double timeout) {
    // No synthetic key or button stays held across an application switch, however this ends.
    struct ReleaseOnExit {
        ~ReleaseOnExit() { InputArbiter::releaseAll(); }
    } release;
    auto& ws = workspace_;
    const auto inFront = [&] {
        const auto front = ws.frontmost();
        return front && front->pid == app.pid;
    };
    const int attempts = std::max(1, static_cast<int>(std::lround(timeout / 0.1)));
    for (int i = 0; i < attempts; ++i) {
        checkCancellation();
        if (ws.terminated(app.pid)) throw Failure(QStringLiteral("目标应用已退出"));
        if (inFront()) return;
        if (i % 3 == 0) ws.activate(app.pid);
        pause(100);
    }
    if (!inFront()) throw Failure(QStringLiteral("多次激活后前台 PID 仍不匹配"));
}

bool ActionEngine::urlMatchesNavigation(const QUrl& target, const QString& current) {
    const QUrl page(current, QUrl::StrictMode);
    if (!page.isValid() || target.host().isEmpty() || page.host().isEmpty()) return false;
    const auto bare = [](const QUrl& url) {
        QString host = url.host().toLower();
        if (host.startsWith(QStringLiteral("www."))) host.remove(0, 4);
        return host;
    };
    const QString wanted = bare(target);
    const QString shown = bare(page);
    return shown == wanted || shown.endsWith(u'.' + wanted);
}

QString ActionEngine::navigate(const Call& call, const SceneState& state) {
    const QString raw = call[QStringLiteral("url")];
    // The characters a URL fragment may hold stay as they are.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(raw, "!$&'()*+,/:;=?@"));
    QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid()) url = QUrl(encoded, QUrl::StrictMode);
    const auto browser = workspace().frontmost();
    if (!state.browser() || !browser || !browser->location || !url.isValid()) throw Failure(QStringLiteral("请先打开浏览器"));

    workspace().open(url, *browser->location);
    const bool shown = within(8.0, [&] {
        const SceneState now = perception.snapshot(true);
        return now.pid == state.pid && urlMatchesNavigation(url, now.page);
    });
    if (!shown) throw Failure(QStringLiteral("未能验证目标网页"));
    return QStringLiteral("已验证网页 · ") + url.host();
}

QString ActionEngine::clickElement(const Call& call, const SceneState& state) {
    const Node& node = state.locate(call[QStringLiteral("target")], false, true);
    if (state.sensitive || SafetyEngine::risky(node.label) || SafetyEngine::risky(node.description))
        throw Failure(QStringLiteral("敏感操作已阻止"));
    const auto valueBefore = boolValue(node.ref);
    const auto focusBefore = focusedElement(ax(), state.pid);
    front(state);
    checkCancellation();
    // A press the application got and did not answer may still land once it answers again: it counts as
    // made, and no pointer click follows it.
    if (ax().perform(node.ref, QStringLiteral("AXPress")) == Platform::ActionOutcome::refused) {
        if (!node.rect || node.rect->isEmpty()) throw Failure(QStringLiteral("按钮拒绝点击"));
        click(node.rect->center(), state, &node, false);
    }

    // An application that stopped answering shows no change until it answers again; the poll ends rather
    // than wait out its window on it.
    bool silent = false;
    const bool changed = within(3.0, [&] {
        if (state.window && !ax().answering(*state.window)) return silent = true;
        const SceneState now = perception.snapshot(true);
        const auto focusNow = focusedElement(ax(), state.pid);
        const bool focusMoved = focusNow && (!focusBefore || !(*focusNow == *focusBefore));
        if (now.pid != state.pid || !readable(ax(), state, now)) return false;
        if (treeChanged(state, now)) return true;
        return boolValue(node.ref) != valueBefore || focusMoved;
    });
    if (!changed || silent) throw Failure(QStringLiteral("已点击，未观察到变化，停止以免重复"));
    return QStringLiteral("点击后观察到界面变化");
}

QString ActionEngine::clickCoordinate(const Call& call, const SceneState& state) {
    const auto point = pointArgument(call);
    if (!point || !encloses(screens().mainBounds(), *point)) throw Failure(QStringLiteral("超出主屏幕"));
    click(*point, state, nullptr, false);
    const bool changed = within(1.2, [&] {
        const SceneState now = perception.snapshot(true);
        return readable(ax(), state, now) && (now.digest() != state.digest() || now.valuesDiffer(state));
    });
    if (!changed) throw Failure(QStringLiteral("未观察到界面变化"));
    return QStringLiteral("坐标点击后界面已变化");
}

QString ActionEngine::moveMouse(const Call& call, const SceneState& state) {
    (void)state;
    const auto point = pointArgument(call);
    if (!point || !encloses(screens().mainBounds(), *point)) throw Failure(QStringLiteral("超出主屏幕"));
    if (!eventsAvailable()) throw Failure(QStringLiteral("移动失败"));
    InputEvent move;
    move.type = EventType::mouseMoved;
    move.location = *point;
    move.button = 0;
    checkCancellation();
    InputArbiter::post(move, std::nullopt);
    const bool arrived = within(0.6, [&] {
        const auto at = screens().pointer();
        return at && std::abs(at->x() - point->x()) < 2.0 && std::abs(at->y() - point->y()) < 2.0;
    });
    if (!arrived) throw Failure(QStringLiteral("未验证指针位置"));
    return QStringLiteral("已验证指针位置");
}

QString ActionEngine::pressKey(const Call& call, const SceneState& state) {
    const QString key = call[QStringLiteral("key")];
    const auto entry = keyTable().find(key);
    if (state.sensitive || !Apps::isControllable(state.bundle) || entry == keyTable().end())
        throw Failure(QStringLiteral("快捷键不可用"));
    const auto app = ax().application(state.pid);
    const auto focusBefore = Attribute::get<AXUIElementRef>(app, QStringLiteral("AXFocusedUIElement"));
    front(state);
    sendKey(entry->second, key.startsWith(QStringLiteral("cmd+")) ? EventFlags::command : 0, state.pid);

    if (key == QStringLiteral("cmd+n")) {
        const bool opened = within(3.2, [&] {
            const SceneState now = perception.snapshot(true);
            if (now.pid != state.pid || sameWindow(now.window, state.window)) return false;
            if (state.bundle != Apps::editor()) return true;
            return std::any_of(now.nodes.begin(), now.nodes.end(),
                               [](const Node& n) { return n.role == QStringLiteral("AXTextArea"); });
        });
        if (!opened) throw Failure(QStringLiteral("未能验证目标状态"));
        return QStringLiteral("已验证新窗口");
    }

    // The key counts as delivered whether or not anything settles before the deadline.
    within(1.2, [&] {
        const SceneState now = perception.snapshot(false);
        if (now.title != state.title || now.page != state.page) return true;
        const auto focusNow = Attribute::get<AXUIElementRef>(app, QStringLiteral("AXFocusedUIElement"));
        if (focusNow && focusBefore && !(*focusNow == *focusBefore)) return true;
        const auto window = Attribute::get<AXUIElementRef>(app, QStringLiteral("AXFocusedWindow"));
        return window && state.window && !(*window == *state.window);
    });
    return QStringLiteral("已投递快捷键 · ") + perception.snapshot(false).summary();
}

QString ActionEngine::scroll(const Call& call, const SceneState& state) {
    bool ok = false;
    const int lines = call[QStringLiteral("lines")].toInt(&ok, 10);
    if (!eventsAvailable()) throw Failure(QStringLiteral("无法滚动"));
    InputEvent wheel;
    wheel.type = EventType::scrollWheel;
    wheel.scrollLines = ok ? lines : 0;
    const auto at = screens().pointer();
    if (at) wheel.location = *at;
    front(state);
    if (!at || !ownsPoint(services_.capture, state.pid, *at)) refuseClick();
    checkCancellation();
    InputArbiter::post(wheel, state.pid);
    return QStringLiteral("已投递滚动事件");
}

void ActionEngine::sendKey(std::uint16_t key, std::uint64_t flags, std::int32_t pid) {
    checkCancellation();
    // Keys go where the keyboard focus is: while another process's window holds it (one of the agent's
    // own, say), no key can be made for this one.
    if (!eventsAvailable() || !services_.input->keysReach(pid)) throw Failure(QStringLiteral("无法创建键盘事件"));
    InputArbiter::postKey(key, flags, pid);
}

void ActionEngine::ensureField(const Node& node, const SceneState& state) {
    front(state);
    const auto credential = [&] {
        for (const auto* attribute : {"AXTitle", "AXDescription", "AXPlaceholderValue", "AXIdentifier",
                                      "AXDOMIdentifier"})
            if (SafetyEngine::credentialField(Attribute::text(node.ref, QString::fromLatin1(attribute)))) return true;
        return false;
    };
    const bool safe = node.field() && !state.sensitive && Attribute::text(node.ref, QStringLiteral("AXRole")) == node.role &&
                      !Attribute::text(node.ref, QStringLiteral("AXSubrole")).contains(QStringLiteral("Secure")) && !credential();
    if (!safe) throw Failure(QStringLiteral("输入目标已变化或含敏感信息"));
}

void ActionEngine::click(QPointF point, const SceneState& state, const Node* expected, bool field) {
    if (state.sensitive || !state.window) refuseClick();
    const auto frame = Attribute::frame(*state.window);
    if (!frame || !encloses(*frame, point)) refuseClick();
    // Before the hit test, which searches the scene's tree alone and would vouch for a covered element.
    if (!ownsPoint(services_.capture, state.pid, point)) refuseClick();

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
            return patiently(ax(), hit, [&] { return Attribute::text(hit, QString::fromLatin1(attribute)); });
        };
        const QString role = text("AXRole");
        const QString subrole = text("AXSubrole");
        QString label = text("AXTitle");
        if (label.isEmpty()) label = text("AXDescription");
        if (subrole.contains(QStringLiteral("Secure")) || SafetyEngine::risky(label) || SafetyEngine::credentialField(label) ||
            SafetyEngine::privateText(label))
            throw Failure(QStringLiteral("坐标对应敏感控件，已阻止"));
        target = Node{.ref = hit, .role = role, .label = label};
    } else {
        // A part of the expected element that the snapshot did not record (a label inside a button, say).
        AXUIElementRef element = hit;
        bool inside = false;
        for (int step = 0; step < 4 && !inside; ++step) {
            const auto parent = patiently(ax(), element, [&] { return Attribute::get<AXUIElementRef>(element, QStringLiteral("AXParent")); });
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

    front(state);  // immediately before posting: the window may have changed since the hit test
    if (!ownsPoint(services_.capture, state.pid, point)) refuseClick();
    InputArbiter::postClick(point, state.pid);
}
