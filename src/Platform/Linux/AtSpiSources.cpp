#include "Platform/Linux/AtSpiSources.h"

#include "Platform/Linux/AtSpiFocus.h"
#include "Platform/Linux/AtSpiGeometry.h"
#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiResolver.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiRuntime.h"

#include <QUrl>

#include <algorithm>

namespace Platform::Linux {

AtSpiPrefetchedSource::AtSpiPrefetchedSource(const AtSpiPrefetch& prefetch, const AtSpiElement& element,
                                             AtSpiResolver& resolver, AtSpiGeometry& geometry)
    : prefetch_(prefetch), element_(element), resolver_(resolver), geometry_(geometry),
      item_(prefetch.find(element.path)) {}

AtSpiFact<int> AtSpiPrefetchedSource::role() { return AtSpiFact<int>::of(item_->role); }
AtSpiFact<std::uint64_t> AtSpiPrefetchedSource::states() { return AtSpiFact<std::uint64_t>::of(item_->states); }
AtSpiFact<QString> AtSpiPrefetchedSource::name() { return AtSpiFact<QString>::of(item_->name); }
AtSpiFact<QString> AtSpiPrefetchedSource::description() { return AtSpiFact<QString>::of(item_->description); }

// Extents, object attributes and identifiers are fetched only for the elements the walk records.
AtSpiFact<QHash<QString, QString>> AtSpiPrefetchedSource::attributes() {
    if (!item_->extras) return AtSpiFact<QHash<QString, QString>>::unknown();
    return AtSpiFact<QHash<QString, QString>>::of(item_->attributes);
}

AtSpiFact<int> AtSpiPrefetchedSource::parentRole() {
    const AtSpiItem* parent = prefetch_.find(item_->parent);
    return parent ? AtSpiFact<int>::of(parent->role) : AtSpiFact<int>::none();
}

AtSpiFact<QRect> AtSpiPrefetchedSource::frame() {
    if (!item_->extras) return AtSpiFact<QRect>::unknown();
    std::optional<QRect> frame = item_->extents;
    if (AtSpiRoles::toplevel(item_->role) && item_->parent == AtSpiResolver::rootPath) {
        std::optional<std::int32_t> pid;
        {
            std::lock_guard guard(atspiLock());
            pid = resolver_.knownPid(element_.bus);
        }
        if (!pid) return AtSpiFact<QRect>::unknown();
        const std::optional<QRect> listed = prefetch_.listedFrame(
            item_->path, [&] { return geometry_.listedFrame(*pid, item_->name, item_->role); });
        if (listed) frame = listed;
    }
    return frame ? AtSpiFact<QRect>::of(*frame) : AtSpiFact<QRect>::none();
}

AtSpiFact<QString> AtSpiPrefetchedSource::accessibleId() {
    if (!item_->extras) return AtSpiFact<QString>::unknown();
    return AtSpiFact<QString>::of(item_->accessibleId);
}

AtSpiFact<QString> AtSpiPrefetchedSource::documentAddress() {
    if (!item_->extras) return AtSpiFact<QString>::unknown();
    return item_->url ? AtSpiFact<QString>::of(*item_->url) : AtSpiFact<QString>::none();
}

AtSpiFact<QString> AtSpiPrefetchedSource::text() {
    if (!item_->textKnown) return AtSpiFact<QString>::unknown();
    return item_->text ? AtSpiFact<QString>::of(*item_->text) : AtSpiFact<QString>::none();
}

AtSpiFact<std::vector<AXUIElementRef>> AtSpiPrefetchedSource::children() {
    using Children = AtSpiFact<std::vector<AXUIElementRef>>;
    if (!item_->childrenKnown) return Children::unknown();
    std::vector<AXUIElementRef> children;
    const std::size_t keep = std::min<std::size_t>(item_->children.size(), AtSpiResolver::maxChildren);
    children.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        const QByteArray& path = item_->children[i];
        // The walk's own route down to this element, one step longer; else the fetch's parent links.
        AtSpiAncestry steps;
        if (element_.ancestry) {
            auto route = std::make_shared<std::vector<AtSpiStep>>(*element_.ancestry);
            route->push_back({path, static_cast<int>(i)});
            steps = std::move(route);
        } else {
            steps = prefetch_.ancestry(path);
        }
        // A child beyond the fetch's limits could not be found again later: read these children live.
        if (!steps) return Children::unknown();
        children.emplace_back(std::make_shared<AtSpiElement>(element_.bus, path, std::move(steps)));
    }
    return Children::of(std::move(children));
}

AtSpiFact<AXUIElementRef> AtSpiPrefetchedSource::parent() {
    if (!prefetch_.find(item_->parent)) return AtSpiFact<AXUIElementRef>::unknown();
    return AtSpiFact<AXUIElementRef>::of(AXUIElementRef(
        std::make_shared<AtSpiElement>(element_.bus, item_->parent, prefetch_.ancestry(item_->parent))));
}

namespace {

// How long a frame read stands for the other half of its pair.
constexpr std::chrono::milliseconds pairWindow{100};

// A fact whose call failed: unknown, and counted against the element's liveness.
template <class T>
AtSpiFact<T> failed() {
    AtSpiLiveCall::failure();
    return AtSpiFact<T>::unknown();
}

}  // namespace

AtSpiFact<std::uint64_t> AtSpiLiveSource::states() {
    const std::optional<std::uint64_t> states = statesOf(accessible_);
    return states ? AtSpiFact<std::uint64_t>::of(*states) : failed<std::uint64_t>();
}

AtSpiFact<QString> AtSpiLiveSource::name() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<QString>::unknown();
    GErrorSlot error;
    const QString name = takeString(atspi_accessible_get_name(accessible_, error.out()));
    return error ? failed<QString>() : AtSpiFact<QString>::of(name);
}

AtSpiFact<QString> AtSpiLiveSource::description() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<QString>::unknown();
    GErrorSlot error;
    const QString description = takeString(atspi_accessible_get_description(accessible_, error.out()));
    return error ? failed<QString>() : AtSpiFact<QString>::of(description);
}

AtSpiFact<QHash<QString, QString>> AtSpiLiveSource::attributes() {
    std::optional<QHash<QString, QString>> attributes = attributesOf(accessible_);
    return attributes ? AtSpiFact<QHash<QString, QString>>::of(std::move(*attributes))
                      : failed<QHash<QString, QString>>();
}

AtSpiFact<int> AtSpiLiveSource::parentRole() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<int>::unknown();
    GErrorSlot error;
    GRef<AtspiAccessible> parent = GRef<AtspiAccessible>::adopt(atspi_accessible_get_parent(accessible_, error.out()));
    if (error) return failed<int>();
    if (!parent) return AtSpiFact<int>::none();
    return AtSpiFact<int>::of(roleOf(parent.get()).value_or(-1));
}

AtSpiFact<QRect> AtSpiLiveSource::frame() {
    // Position and size are read one after the other: one extents call answers both.
    const auto now = std::chrono::steady_clock::now();
    if (element_.lastFrame && now - element_.lastFrameRead < pairWindow) {
        const QRect frame = *element_.lastFrame;
        element_.lastFrame.reset();
        AtSpiLiveCall::vouch();
        return AtSpiFact<QRect>::of(frame);
    }
    const std::optional<QRect> frame = geometry_.frameOf(element_, accessible_, role_);
    element_.lastFrame = frame;
    element_.lastFrameRead = now;
    return frame ? AtSpiFact<QRect>::of(*frame) : AtSpiFact<QRect>::unknown();
}

AtSpiFact<QString> AtSpiLiveSource::accessibleId() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<QString>::unknown();
    GErrorSlot error;
    const QString id = takeString(atspi_accessible_get_accessible_id(accessible_, error.out()));
    return error ? failed<QString>() : AtSpiFact<QString>::of(id);
}

AtSpiFact<QString> AtSpiLiveSource::documentAddress() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<QString>::unknown();
    GRef<AtspiDocument> document = GRef<AtspiDocument>::adopt(atspi_accessible_get_document_iface(accessible_));
    if (!document) return AtSpiFact<QString>::none();
    for (const char* key : {"DocURL", "URI"}) {
        QByteArray name(key);
        const QString text =
            takeString(atspi_document_get_document_attribute_value(document.get(), name.data(), nullptr));
        if (!text.isEmpty() && QUrl(text).isValid()) return AtSpiFact<QString>::of(text);
    }
    return AtSpiFact<QString>::none();
}

AtSpiFact<std::vector<AXUIElementRef>> AtSpiLiveSource::children() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<std::vector<AXUIElementRef>>::unknown();
    GErrorSlot error;
    const gint count = std::min(atspi_accessible_get_child_count(accessible_, error.out()), AtSpiResolver::maxChildren);
    if (error) return failed<std::vector<AXUIElementRef>>();
    // Children lie in the same top-level window as their parent (or in the parent, when it is one); GTK 4
    // needs it to place them.
    const bool noteToplevel = role_ != ATSPI_ROLE_APPLICATION && resolver_.isGtk4(element_.bus);
    const QString toplevel = noteToplevel ? geometry_.toplevelOf(element_, accessible_) : QString();
    std::vector<AXUIElementRef> children;
    children.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (gint i = 0; i < count; ++i) {
        if (!AtSpiLiveCall::arm()) return AtSpiFact<std::vector<AXUIElementRef>>::unknown();
        std::shared_ptr<AtSpiElement> child = resolver_.wrap(atspi_accessible_get_child_at_index(accessible_, i, nullptr));
        if (!child) continue;
        if (noteToplevel) geometry_.noteToplevel(*child, toplevel);
        children.emplace_back(std::move(child));
    }
    return AtSpiFact<std::vector<AXUIElementRef>>::of(std::move(children));
}

AtSpiFact<AXUIElementRef> AtSpiLiveSource::parent() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<AXUIElementRef>::unknown();
    GErrorSlot error;
    std::shared_ptr<AtSpiElement> parent = resolver_.wrap(atspi_accessible_get_parent(accessible_, error.out()));
    if (error) return failed<AXUIElementRef>();
    // The desktop is no element of an application.
    if (!parent || roleOf(parent->live.get()).value_or(ATSPI_ROLE_DESKTOP_FRAME) == ATSPI_ROLE_DESKTOP_FRAME)
        return AtSpiFact<AXUIElementRef>::none();
    return AtSpiFact<AXUIElementRef>::of(AXUIElementRef(std::move(parent)));
}

AtSpiFact<QString> AtSpiLiveSource::text() {
    GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible_));
    if (!text) return AtSpiFact<QString>::none();
    const std::optional<QString> whole = textOf(text.get());
    return whole ? AtSpiFact<QString>::of(*whole) : AtSpiFact<QString>::unknown();
}

AtSpiFact<AXTextRange> AtSpiLiveSource::caret() {
    if (!AtSpiLiveCall::arm()) return AtSpiFact<AXTextRange>::unknown();
    GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible_));
    if (!text) return AtSpiFact<AXTextRange>::none();
    GErrorSlot error;
    const gint caret = atspi_text_get_caret_offset(text.get(), error.out());
    if (error) return failed<AXTextRange>();
    if (caret < 0) return AtSpiFact<AXTextRange>::unknown();
    const std::optional<QString> whole = textOf(text.get());
    if (!whole) return AtSpiFact<AXTextRange>::unknown();
    return AtSpiFact<AXTextRange>::of(AXTextRange{unitsBefore(*whole, caret), 0});
}

AtSpiFact<AXValue> AtSpiLiveSource::focusedWindow() {
    AXUIElementRef window = focus_.focusedWindow(accessible_);
    return window ? AtSpiFact<AXValue>::of(AXValue(std::move(window))) : AtSpiFact<AXValue>::none();
}

AtSpiFact<AXValue> AtSpiLiveSource::focusedElement() {
    AXUIElementRef element = focus_.focusedElement(element_);
    return element ? AtSpiFact<AXValue>::of(AXValue(std::move(element))) : AtSpiFact<AXValue>::none();
}

}  // namespace Platform::Linux
