#include "Platform/Linux/AtSpiVisibleRows.h"

#include "Platform/Linux/AtSpiBatch.h"
#include "Platform/Linux/AtSpiReplies.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace Platform::Linux {

bool managedRow(int role) {
    return role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_TREE_ITEM ||
           role == ATSPI_ROLE_TABLE_ROW;
}

void requestExtents(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& path, guint32 coordinates,
                    QPoint offset, QSet<QByteArray>* answered) {
    batch.call(path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coordinates), "(iiii)",
               [&all, path, offset, answered](DBusMessage* reply) {
                   all[path].extents = extentsOf(reply, offset);
                   if (answered) answered->insert(path);
               });
}

namespace {

// The first and last of `rows` a view of `box` can show, judged from the row `seed` in view and its
// neighbours measured from `from` to `to`: the rows sharing its top make one line of the view, the next
// line down (or up) gives the line height, and the box holds as many lines as its height allows, the last
// of them reaching past the edge, which shows where the view ends. None when the measured rows do not tell.
std::optional<std::pair<int, int>> rowsInView(const QHash<QByteArray, AtSpiItem>& all,
                                              const std::vector<QByteArray>& rows, int seed, int from, int to,
                                              const QRect& box, QPoint offset) {
    const auto top = [&](int i) -> std::optional<int> {
        const std::optional<QRect>& frame = all.value(rows[static_cast<std::size_t>(i)]).extents;
        if (!frame) return std::nullopt;
        return frame->y() - offset.y();
    };
    const std::optional<int> line = top(seed);
    if (!line || box.height() <= 0) return std::nullopt;
    int first = seed, last = seed;
    while (first > from && top(first - 1) == line) --first;
    while (last < to && top(last + 1) == line) ++last;
    int height = 0;
    if (const std::optional<int> below = last < to ? top(last + 1) : std::nullopt; below && *below > *line)
        height = *below - *line;
    else if (const std::optional<int> above = first > from ? top(first - 1) : std::nullopt; above && *above < *line)
        height = *line - *above;
    if (height <= 0) return std::nullopt;
    const int perLine = last - first + 1;
    const int linesAbove = (std::max(0, *line - box.y()) + height - 1) / height;
    const int linesBelow = (std::max(0, box.y() + box.height() - *line) + height - 1) / height;
    return std::pair{first - linesAbove * perLine, last + linesBelow * perLine};
}

}  // namespace

QSet<QByteArray> hiddenRows(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all,
                            const QHash<QByteArray, std::vector<QByteArray>>& rowsOf, guint32 coordinates,
                            QPoint offset, QSet<QByteArray>& measured) {
    QSet<QByteArray> outside;
    QHash<QByteArray, QRect> boxes;
    for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it) {
        if (it->size() < 16) continue;
        const QByteArray container = it.key();
        batch.call(container, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coordinates), "(iiii)",
                   [&boxes, container](DBusMessage* reply) {
                       if (const std::optional<QRect> box = extentsOf(reply, QPoint())) boxes.insert(container, *box);
                   });
    }
    batch.wait();
    if (batch.ended()) return outside;
    QHash<QByteArray, QByteArray> hits;
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
        const QByteArray container = it.key();
        const QPoint centre = it->center();
        batch.call(container, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                   g_variant_new("(iiu)", centre.x(), centre.y(), coordinates), "(so)",
                   [&hits, container](DBusMessage* reply) {
                       DBusMessageIter iter, reference;
                       if (!dbus_message_iter_init(reply, &iter)) return;
                       dbus_message_iter_recurse(&iter, &reference);
                       dbus_message_iter_next(&reference);
                       const char* path = nullptr;
                       dbus_message_iter_get_basic(&reference, &path);
                       hits.insert(container, QByteArray(path));
                   });
    }
    batch.wait();
    QSet<QByteArray> answered;
    for (auto it = hits.cbegin(); it != hits.cend() && !batch.ended(); ++it) {
        const std::vector<QByteArray>& rows = *rowsOf.constFind(it.key());
        const int count = static_cast<int>(rows.size());
        auto seedAt = [&](const QByteArray& path) {
            for (int i = 0; i < count; ++i)
                if (rows[static_cast<std::size_t>(i)] == path) return i;
            return -1;
        };
        int seed = seedAt(*it);
        if (seed < 0)
            if (const auto hit = all.constFind(*it); hit != all.cend()) seed = seedAt(hit->parent);
        if (seed < 0) continue;
        // [low, high] is measured; widen until the row beyond each end is measured and off screen.
        int low = seed, high = seed;
        std::vector<bool> asked(static_cast<std::size_t>(count), false);
        const auto ask = [&](int from, int to) {
            for (int i = from; i <= to; ++i)
                if (!asked[static_cast<std::size_t>(i)]) {
                    asked[static_cast<std::size_t>(i)] = true;
                    requestExtents(batch, all, rows[static_cast<std::size_t>(i)], coordinates, offset, &answered);
                }
            low = std::min(low, from);
            high = std::max(high, to);
            batch.wait();
        };
        const auto onScreen = [&](int i) { return all[rows[static_cast<std::size_t>(i)]].extents.has_value(); };
        ask(std::max(0, seed - 16), std::min(count - 1, seed + 16));
        // A row the hit test names that is not in view itself tells nothing: measure every row.
        if (!batch.ended() && !onScreen(seed)) ask(0, count - 1);
        bool guessed = false;
        for (int step = 32; !batch.ended();) {
            int first = seed, last = seed;
            while (first > low && onScreen(first - 1)) --first;
            while (last < high && onScreen(last + 1)) ++last;
            const bool lowDone = !onScreen(seed) || first > low || low == 0;
            const bool highDone = !onScreen(seed) || last < high || high == count - 1;
            if (lowDone && highDone) break;
            int from = std::max(0, low - step), to = std::min(count - 1, high + step);
            const auto view = guessed ? std::nullopt : rowsInView(all, rows, seed, low, high, boxes.value(it.key()), offset);
            guessed = true;
            if (view) {
                if (!lowDone) from = std::clamp(view->first, 0, low - 1);
                if (!highDone) to = std::clamp(view->second, high + 1, count - 1);
            } else {
                step *= 2;
            }
            ask(lowDone ? low : from, highDone ? high : to);
        }
        if (batch.ended()) return outside;
        for (int i = 0; i < count; ++i) {
            const QByteArray& row = rows[static_cast<std::size_t>(i)];
            if (asked[static_cast<std::size_t>(i)]) measured.insert(row);
            if (!asked[static_cast<std::size_t>(i)] || (answered.contains(row) && !all[row].extents)) outside.insert(row);
        }
    }
    return outside;
}

}  // namespace Platform::Linux
