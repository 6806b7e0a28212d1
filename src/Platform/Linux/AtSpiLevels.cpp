#include "Platform/Linux/AtSpiLevels.h"

#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiVisibleRows.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <optional>

namespace Platform::Linux {

namespace {

// Cells of a managed list asked before any of them has told how many children it has: enough rows of a
// few columns to see what a row holds.
constexpr int probeCells = 24;

bool managesDescendants(const AtSpiItem& item) {
    return AtSpiRoles::has(item.states, ATSPI_STATE_MANAGES_DESCENDANTS);
}

bool asked(const AtSpiItem* item) { return item && !item->path.isEmpty() && !item->stale; }

// How many children an element whose list is not known yet brings, as far as its child count tells.
std::optional<int> toldChildren(const AtSpiItem* item, const AtSpiPrefetch::Limits& limits) {
    if (!item) return std::nullopt;
    if (item->childrenKnown) return std::min<int>(static_cast<int>(item->children.size()), limits.maxChildren);
    if (item->childCount >= 0) return std::min(item->childCount, limits.maxChildren);
    return std::nullopt;
}

// The children a cell of the managed list `list` brings on average, from the cells that told it (its
// column headers left out when there are cells); none before any did.
std::optional<double> meanChildren(const QHash<QByteArray, AtSpiItem>& all, const AtSpiItem& list,
                                   const AtSpiPrefetch::Limits& limits) {
    double rows = 0, rowCount = 0, any = 0, anyCount = 0;
    const int keep = std::min<int>(static_cast<int>(list.children.size()), limits.maxChildren);
    for (int i = 0; i < keep; ++i) {
        const auto child = all.constFind(list.children[static_cast<std::size_t>(i)]);
        if (child == all.cend() || !asked(&*child)) continue;
        const std::optional<int> told = toldChildren(&*child, limits);
        if (!told) continue;
        any += *told;
        ++anyCount;
        if (managedRow(child->role)) {
            rows += *told;
            ++rowCount;
        }
    }
    if (rowCount > 0) return rows / rowCount;
    if (anyCount > 0) return any / anyCount;
    return std::nullopt;
}

// The walk's order within its limits. With `guess`, an element whose children are not known takes the
// room its child count says they will, an unasked cell of a managed list the room its asked neighbours
// take on average, and before any of them has told it only the first cells are taken and the walk
// ends there: the elements that order reaches are the ones worth asking for now. `guessed` hears whether
// any of that made the order differ from the plain one.
std::vector<AtSpiReached> walkOrder(const QHash<QByteArray, AtSpiItem>& all, const QByteArray& window,
                                    const AtSpiPrefetch::Limits& limits, bool guess, bool* guessed = nullptr) {
    std::vector<AtSpiReached> order;
    // An entry without a path ends the walk.
    std::vector<AtSpiReached> stack{{window, QByteArray(), -1, 0}};
    QHash<QByteArray, double> means;
    double room = 0;
    while (!stack.empty() && room < limits.maxNodes) {
        AtSpiReached next = std::move(stack.back());
        stack.pop_back();
        if (next.path.isEmpty()) break;
        if (next.depth >= limits.maxDepth) continue;
        order.push_back(next);
        room += 1;
        const auto found = all.constFind(next.path);
        const AtSpiItem* item = found == all.cend() ? nullptr : &*found;
        if (!item || !item->childrenKnown) {
            if (!guess || next.depth + 1 >= limits.maxDepth) continue;
            double more = 0;
            if (const std::optional<int> told = asked(item) ? toldChildren(item, limits) : std::nullopt)
                more = *told;
            else if (const auto mean = means.constFind(next.parent); mean != means.cend())
                more = *mean;
            room += more;
            if (more > 0 && guessed) *guessed = true;
            continue;
        }
        int keep = std::min<int>(static_cast<int>(item->children.size()), limits.maxChildren);
        if (guess && managesDescendants(*item)) {
            if (const std::optional<double> mean = meanChildren(all, *item, limits)) {
                means.insert(next.path, *mean);
            } else {
                int unasked = 0;
                for (int i = 0; i < keep; ++i) {
                    const auto child = all.constFind(item->children[static_cast<std::size_t>(i)]);
                    if (child != all.cend() && asked(&*child)) continue;
                    if (++unasked == probeCells) {
                        if (i + 1 < keep) {
                            keep = i + 1;
                            stack.push_back({});
                            if (guessed) *guessed = true;
                        }
                        break;
                    }
                }
            }
        }
        for (int i = keep - 1; i >= 0; --i)
            stack.push_back({item->children[static_cast<std::size_t>(i)], next.path, i, next.depth + 1});
    }
    return order;
}

}  // namespace

std::vector<AtSpiReached> reachable(const QHash<QByteArray, AtSpiItem>& all, const QByteArray& window,
                                    const AtSpiPrefetch::Limits& limits) {
    return walkOrder(all, window, limits, false);
}

bool fillLevels(QHash<QByteArray, AtSpiItem>& all, const QByteArray& window, const AtSpiPrefetch::Limits& limits,
                const AtSpiLevelCalls& calls) {
    // Each list twice at the most: once more when an answer left it unknown (it failed, or an announcement
    // of the element said its count no longer matches), not round after round.
    QHash<QByteArray, int> listsAsked;
    const auto askChildren = [&](const QByteArray& path) {
        int& asked = listsAsked[path];
        if (asked >= 2) return false;
        ++asked;
        calls.children(path);
        return true;
    };
    const auto askElement = [&](const QByteArray& path) {
        AtSpiItem& item = all[path];
        item.path = path;
        item.stale = false;
        calls.element(path);
    };
    if (all[window].stale) askElement(window);
    if (!all[window].childrenKnown) askChildren(window);
    if (!calls.wait()) return false;

    // Elements inside a managed list are hardly ever anything but leaves: their children lists are asked
    // only once their counts say they have children, a round trip later. Elsewhere an element's list is
    // asked together with the element.
    QSet<QByteArray> inManaged;
    for (int depth = 1; depth < limits.maxDepth; ++depth) {
        bool any = false;
        for (;;) {
            // What the guessed order reaches first; once that holds nothing to ask, the order that counts
            // every unknown as a leaf, so that nothing the walk reaches is left out.
            bool more = false, guessed = false;
            for (const bool guess : {true, false}) {
                // A guess that changed nothing was the plain order already.
                if (!guess && !guessed) break;
                for (const AtSpiReached& reached : walkOrder(all, window, limits, guess, &guessed)) {
                    if (reached.depth != depth) continue;
                    any = true;
                    const bool inside = managesDescendants(all[reached.parent]) || inManaged.contains(reached.parent);
                    if (inside) inManaged.insert(reached.path);
                    AtSpiItem& item = all[reached.path];
                    item.parent = reached.parent;
                    item.index = reached.index;
                    if (item.path.isEmpty() || item.stale) {
                        askElement(reached.path);
                        if (!item.childrenKnown && !inside) askChildren(reached.path);
                        more = true;
                    } else if (!item.childrenKnown && item.childCount != 0) {
                        more = askChildren(reached.path) || more;
                    }
                }
                if (more) break;
            }
            if (!more) break;
            if (!calls.wait()) return false;
        }
        if (!any) break;
    }
    return true;
}

}  // namespace Platform::Linux
