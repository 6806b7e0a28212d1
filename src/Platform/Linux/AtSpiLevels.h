#pragma once

// What the level fill-in of a bulk fetch asks for, round by round: only the elements a walk within its
// limits reaches. No D-Bus here; the caller's callbacks make the calls.

#include "Platform/Linux/AtSpiPrefetch.h"

#include <functional>
#include <vector>

namespace Platform::Linux {

// One element the walk reaches, in the order it reaches them.
struct AtSpiReached {
    QByteArray path;
    QByteArray parent;
    int index;
    int depth;
};

// The elements a walk of `window` visits within its limits, in pre-order, as far as the fetched children
// lists tell: an element whose children are not known yet counts as a leaf, so an element outside this
// list now stays outside once more is known.
std::vector<AtSpiReached> reachable(const QHash<QByteArray, AtSpiItem>& all, const QByteArray& window,
                                    const AtSpiPrefetch::Limits& limits);

struct AtSpiLevelCalls {
    // Asks for an element's role, states and properties, its child count among them (a count of 0 makes
    // its children known).
    std::function<void(const QByteArray& path)> element;
    // Asks for an element's children list.
    std::function<void(const QByteArray& path)> children;
    // Waits for every answer asked for so far; false when they did not all come.
    std::function<bool()> wait;
};

// Fetches, level by level below `window`, what `all` lacks or holds as stale of the elements a walk
// within `limits` reaches, one round trip at a time. The cells of a list the toolkit manages (GTK 3
// creates them on the first ask, and there may be thousands) are asked in chunks: a few first, then as
// many as the sizes those told still fit under the node cap, so that cells pushed beyond the cap by their
// neighbours' children are not asked at all. False when a wait failed.
bool fillLevels(QHash<QByteArray, AtSpiItem>& all, const QByteArray& window, const AtSpiPrefetch::Limits& limits,
                const AtSpiLevelCalls& calls);

}  // namespace Platform::Linux
