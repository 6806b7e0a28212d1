#include "Platform/Linux/AtSpiResolver.h"

#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiRuntime.h"

#include <algorithm>

namespace Platform::Linux {

const QByteArray AtSpiResolver::rootPath = QByteArrayLiteral("/org/a11y/atspi/accessible/root");

std::shared_ptr<AtSpiElement> AtSpiResolver::wrap(AtspiAccessible* accessible, AtSpiAncestry steps) {
    GRef<AtspiAccessible> owned = GRef<AtspiAccessible>::adopt(accessible);
    if (!owned) return nullptr;
    const QByteArray bus = busOf(accessible);
    if (bus.isEmpty()) return nullptr;
    auto element = std::make_shared<AtSpiElement>(bus, pathOf(accessible), std::move(steps));
    element->live = std::move(owned);
    return element;
}

GRef<AtspiAccessible> AtSpiResolver::findApplication(const std::function<bool(AtspiAccessible*)>& matches) {
    if (!atspiConnected()) return {};
    GRef<AtspiAccessible> desktop = GRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
    if (!desktop) return {};
    GErrorSlot error;
    const gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (gint i = 0; i < count; ++i) {
        GRef<AtspiAccessible> app =
            GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        reviveApplication(app.get());
        serveApplication(app.get());
        if (app && matches(app.get())) return app;
    }
    return {};
}

GRef<AtspiAccessible> AtSpiResolver::applicationRoot(const QByteArray& bus) {
    if (const auto known = roots_.find(bus); known != roots_.end()) return GRef<AtspiAccessible>::share(known->second.get());
    GRef<AtspiAccessible> root = findApplication([&](AtspiAccessible* app) { return busOf(app) == bus; });
    if (!root) return {};
    if (roots_.size() > 64) roots_.clear();
    roots_[bus] = GRef<AtspiAccessible>::share(root.get());
    return root;
}

namespace {

// The object libatspi holds for `path` of the application `root` belongs to; null when it holds none.
// libatspi keeps every object it made in its application's table, by path, until the application says the
// object is gone; asked for that path it would hand out the same one.
GRef<AtspiAccessible> heldObject(AtspiAccessible* root, const QByteArray& path) {
    AtspiApplication* app = ATSPI_OBJECT(root)->app;
    if (!app || !app->hash) return {};
    return GRef<AtspiAccessible>::share(static_cast<AtspiAccessible*>(g_hash_table_lookup(app->hash, path.constData())));
}

}  // namespace

GRef<AtspiAccessible> AtSpiResolver::childWithPath(AtspiAccessible* parent, const AtSpiStep& step) {
    if (!AtSpiLiveCall::arm()) return {};
    if (step.index >= 0) {
        GRef<AtspiAccessible> child =
            GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(parent, step.index, nullptr));
        if (child && pathOf(child.get()) == step.path) return child;
    }
    GErrorSlot error;
    const gint count = std::min(atspi_accessible_get_child_count(parent, error.out()), 4 * maxChildren);
    for (gint i = 0; i < count && AtSpiLiveCall::arm(); ++i) {
        GRef<AtspiAccessible> child =
            GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(parent, i, nullptr));
        if (child && pathOf(child.get()) == step.path) return child;
    }
    return {};
}

AtspiAccessible* AtSpiResolver::resolve(const AtSpiElement& element) {
    if (element.kind != AtSpiElement::Kind::Object) return nullptr;
    if (element.generation != atspiGeneration() || !atspiConnected()) return nullptr;
    if (element.live) return element.live.get();
    GRef<AtspiAccessible> root = applicationRoot(element.bus);
    if (!root) return nullptr;
    GRef<AtspiAccessible> current = element.path == rootPath ? std::move(root) : heldObject(root.get(), element.path);
    if (!current) {
        if (!element.ancestry) return nullptr;
        // Down from the deepest ancestor libatspi holds.
        const std::vector<AtSpiStep>& steps = *element.ancestry;
        std::size_t next = steps.size();
        while (next > 0 && !(current = heldObject(root.get(), steps[next - 1].path))) --next;
        if (!current) current = std::move(root);
        for (; next < steps.size(); ++next) {
            current = childWithPath(current.get(), steps[next]);
            if (!current) return nullptr;
        }
        if (pathOf(current.get()) != element.path) return nullptr;
    }
    element.live = std::move(current);
    return element.live.get();
}

std::optional<std::int32_t> AtSpiResolver::pidOf(const QByteArray& bus, AtspiAccessible* any) {
    if (const std::optional<std::int32_t> known = knownPid(bus)) return known;
    GErrorSlot error;
    const guint pid = atspi_accessible_get_process_id(any, error.out());
    if (error || pid == 0) return std::nullopt;
    pids_[bus] = static_cast<std::int32_t>(pid);
    return static_cast<std::int32_t>(pid);
}

std::optional<std::int32_t> AtSpiResolver::knownPid(const QByteArray& bus) const {
    if (const auto known = pids_.find(bus); known != pids_.end()) return known->second;
    return std::nullopt;
}

AtSpiToolkit AtSpiResolver::toolkitOf(const QByteArray& bus) {
    if (const auto known = toolkits_.find(bus); known != toolkits_.end()) return known->second;
    GRef<AtspiAccessible> root = applicationRoot(bus);
    if (!root) return {};
    const QString name = takeString(atspi_accessible_get_toolkit_name(root.get(), nullptr));
    const QString version = takeString(atspi_accessible_get_toolkit_version(root.get(), nullptr));
    AtSpiToolkit toolkit;
    toolkit.gtk = name.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0;
    toolkit.gtk4 = toolkit.gtk && version.startsWith(QLatin1Char('4'));
    toolkits_[bus] = toolkit;
    return toolkit;
}

AtSpiAncestry AtSpiResolver::ancestryIn(const QHash<QByteArray, AtSpiItem>& items, const QByteArray& path) {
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

}  // namespace Platform::Linux
