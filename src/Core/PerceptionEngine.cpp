#include "Core/PerceptionEngine.h"

#include "Core/AppCatalog.h"
#include "Core/Attribute.h"
#include "Core/MessagingTimeout.h"
#include "Core/NotificationCenter.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"
#include "Core/Text.h"
#include "Platform/Accessibility.h"
#include "Platform/Applications.h"
#include "Platform/Services.h"

#include <algorithm>
#include <set>

namespace {

constexpr int visitBudget = 650;
constexpr int depthLimit = 36;
constexpr double timeBudget = 0.9;
constexpr size_t childBudget = 650;

const std::set<QString>& recordedRoles() {
    static const std::set<QString> roles{
        QStringLiteral("AXTextArea"),    QStringLiteral("AXTextField"),   QStringLiteral("AXComboBox"),
        QStringLiteral("AXSearchField"), QStringLiteral("AXButton"),      QStringLiteral("AXLink"),
        QStringLiteral("AXCheckBox"),    QStringLiteral("AXMenuButton"),  QStringLiteral("AXPopUpButton"),
        QStringLiteral("AXRadioButton"), QStringLiteral("AXTabButton"),   QStringLiteral("AXMenuItem"),
        QStringLiteral("AXRow"),         QStringLiteral("AXCell"),        QStringLiteral("AXStaticText"),
    };
    return roles;
}

// Containers that come first among a browser's children outside the page, so the page is reached early.
const std::set<QString>& containerRoles() {
    static const std::set<QString> roles{QStringLiteral("AXWebArea"), QStringLiteral("AXScrollArea"),
                                         QStringLiteral("AXSplitGroup"), QStringLiteral("AXGroup")};
    return roles;
}

bool isTextInput(const QString& role) {
    const auto& roles = SceneState::textInputRoles();
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace

class PerceptionEngine::Walk {
public:
    Walk(Platform::Accessibility& ax, SceneState& state, std::optional<QRectF> windowFrame, double start)
        : ax_(ax), state_(state), windowFrame_(windowFrame), browser_(state.browser()), start_(start) {}

    void visit(const AXUIElementRef& element, bool inheritedWeb, int depth) {
        if (isCancelled() || visits_ >= visitBudget || depth >= depthLimit || tick() - start_ >= timeBudget) return;
        ++visits_;
        std::optional<MessagingTimeout> timeout;
        if (depth > 0) timeout.emplace(ax_, element);

        const QString role = Attribute::text(element, QStringLiteral("AXRole"));
        const bool web = inheritedWeb || role == QLatin1String("AXWebArea");

        if (role == QLatin1String("AXWebArea") && state_.page.isEmpty()) {
            if (const auto url = Attribute::get<QUrl>(element, QStringLiteral("AXURL")))
                state_.page = url->toString(QUrl::FullyEncoded);
        }

        if (recordedRoles().count(role) && (!browser_ || web)) {
            if (!record(element, role, web, depth)) return;
        }

        std::vector<AXUIElementRef> children =
            Attribute::get<std::vector<AXUIElementRef>>(element, QStringLiteral("AXChildren")).value_or(
                std::vector<AXUIElementRef>());
        if (children.size() > childBudget) children.resize(childBudget);
        if (browser_ && !web) {
            std::vector<std::pair<bool, AXUIElementRef>> keyed;
            keyed.reserve(children.size());
            for (auto& child : children)
                keyed.emplace_back(containerRoles().count(Attribute::text(child, QStringLiteral("AXRole"))) > 0, child);
            std::stable_partition(keyed.begin(), keyed.end(), [](const auto& k) { return k.first; });
            for (size_t i = 0; i < keyed.size(); ++i) children[i] = std::move(keyed[i].second);
        }
        for (const AXUIElementRef& child : children) visit(child, web, depth + 1);
    }

private:
    // Records one element of a recorded role; false when the element and its subtree are left out.
    bool record(const AXUIElementRef& element, const QString& role, bool web, int depth) {
        const QString subrole = Attribute::text(element, QStringLiteral("AXSubrole"));
        const QString title = Attribute::text(element, QStringLiteral("AXTitle"));
        const QString description = Attribute::text(element, QStringLiteral("AXDescription"));
        const QString placeholder = Attribute::text(element, QStringLiteral("AXPlaceholderValue"));
        const QString domID = Attribute::text(element, QStringLiteral("AXDOMIdentifier"));
        const QString identifier = Attribute::text(element, QStringLiteral("AXIdentifier"));
        const std::optional<QRectF> frame = Attribute::frame(element);
        const bool visible = frame && !frame->isEmpty() && (!windowFrame_ || frame->intersects(*windowFrame_));

        const NodeSensitivity verdict =
            classifyNode(role, subrole, title, description, placeholder, domID, identifier, visible);
        if (verdict.kind == NodeSensitivity::Kind::blockWindow) {
            state_.sensitive = true;
            state_.sensitiveReason = verdict.reason;
            return false;
        }
        if (verdict.kind == NodeSensitivity::Kind::dropNode) return false;

        const QString label = !title.isEmpty() ? title : !description.isEmpty() ? description : placeholder;
        if (role == QLatin1String("AXStaticText") && label.isEmpty()) return true;

        Node node;
        node.ref = element;
        node.role = role;
        node.label = Text::prefix(label, 64);
        node.web = web;
        node.focus = Attribute::get<bool>(element, QStringLiteral("AXFocused")).value_or(false);
        node.rect = frame;
        node.depth = depth;
        node.domIdentifier = domID;
        node.identifier = identifier;
        node.title = title;
        node.description = description;
        node.placeholder = placeholder;
        node.enabled = Attribute::get<bool>(element, QStringLiteral("AXEnabled")).value_or(true);
        node.visible = visible;
        if (SceneState::valueRoles().count(role)) {
            // A calculator's digit changes nothing but its display's value.
            if (const auto value = Attribute::get<QString>(element, QStringLiteral("AXValue")))
                node.valueHash = qHash(*value, 1);
        }
        state_.nodes.push_back(std::move(node));
        return true;
    }

    Platform::Accessibility& ax_;
    SceneState& state_;
    const std::optional<QRectF> windowFrame_;
    const bool browser_;
    const double start_;
    int visits_ = 0;
};

PerceptionEngine::PerceptionEngine() = default;

// Dropping the observation detaches the observer from the main run loop.
PerceptionEngine::~PerceptionEngine() = default;

NodeSensitivity PerceptionEngine::classifyNode(const QString& role, const QString& subrole, const QString& title,
                                               const QString& description, const QString& placeholder,
                                               const QString& domID, const QString& identifier, bool visible) {
    if (subrole.contains(QLatin1String("Secure"), Qt::CaseSensitive))
        return visible ? NodeSensitivity::blockWindow(QStringLiteral("可见密码框 (") + role + QLatin1Char(')'))
                       : NodeSensitivity::dropNode();
    if (isTextInput(role)) {
        for (const QString* text : {&title, &description, &placeholder, &domID, &identifier})
            if (SafetyEngine::credentialField(*text))
                return visible ? NodeSensitivity::blockWindow(QStringLiteral("凭据输入框 (") + role + QLatin1Char(')'))
                               : NodeSensitivity::dropNode();
    }
    const QString& label = !title.isEmpty() ? title : !description.isEmpty() ? description : placeholder;
    if (SafetyEngine::privateText(label)) return NodeSensitivity::dropNode();
    return NodeSensitivity::allow();
}

SceneState PerceptionEngine::snapshot(bool tree) {
    const Platform::Services& platform = Platform::services();
    if (!platform.workspace) return SceneState();
    const std::optional<Platform::RunningApplication> front = platform.workspace->frontmost();
    if (!front) return SceneState();

    SceneState state;
    state.pid = front->pid;
    state.bundle = front->bundle;
    state.name = front->name;

    Platform::Accessibility* ax = platform.accessibility;
    if (!ax || !ax->trusted() || !Apps::isControllable(state.bundle)) return state;

    const AXUIElementRef application = ax->application(state.pid);
    MessagingTimeout applicationTimeout(*ax, application);

    if (state.pid != pid) {
        observer.reset();
        pid = state.pid;
        observer = ax->observe(pid, application,
                               {QStringLiteral("AXFocusedWindowChanged"), QStringLiteral("AXFocusedUIElementChanged")},
                               [] { NotificationCenter::defaultCenter().post(axChanged); });
    }

    const std::optional<AXUIElementRef> window = Attribute::get<AXUIElementRef>(application, QStringLiteral("AXFocusedWindow"));
    if (!window) {
        // Said to the model rather than an empty scene; the next snapshot asks the application again.
        state.windowUnreadable = true;
        return state;
    }

    state.window = *window;
    MessagingTimeout windowTimeout(*ax, *window);
    // The walk's time budget includes the bulk fetch. The scope opens before the window's own reads and
    // stays open for the whole walk, so the backend can answer them all from that fetch.
    const double start = tick();
    const std::unique_ptr<Platform::SnapshotScope> prefetch =
        tree ? ax->beginSnapshot(*window, state.browser()) : nullptr;
    const std::optional<QRectF> frame = Attribute::frame(*window);
    const QString title = Attribute::text(*window, QStringLiteral("AXTitle"));
    if (!SafetyEngine::privateText(title)) state.title = Text::prefix(title, 90);

    if (tree) Walk(*ax, state, frame, start).visit(*window, false, 0);
    return state;
}
