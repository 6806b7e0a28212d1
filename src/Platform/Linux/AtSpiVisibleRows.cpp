#include "Platform/Linux/AtSpiVisibleRows.h"

#include "Platform/Linux/AtSpiBatch.h"
#include "Platform/Linux/AtSpiReplies.h"

#include <atspi/atspi.h>

#include <algorithm>

namespace Platform::Linux {

bool managedRow(int role) {
    return role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_TREE_ITEM ||
           role == ATSPI_ROLE_TABLE_ROW;
}

QSet<QByteArray> hiddenRows(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all,
                            const QHash<QByteArray, std::vector<QByteArray>>& rowsOf, guint32 coordinates,
                            QSet<QByteArray>& measured, const std::function<void(const QByteArray&)>& requestExtents) {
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
        int low = seed, high = seed, step = 16;
        std::vector<bool> asked(static_cast<std::size_t>(count), false);
        const auto onScreen = [&](int i) { return all[rows[static_cast<std::size_t>(i)]].extents.has_value(); };
        for (;;) {
            const int from = std::max(0, low - step), to = std::min(count - 1, high + step);
            for (int i = from; i <= to; ++i)
                if (!asked[static_cast<std::size_t>(i)]) {
                    asked[static_cast<std::size_t>(i)] = true;
                    requestExtents(rows[static_cast<std::size_t>(i)]);
                }
            batch.wait();
            if (batch.ended()) return outside;
            // A row the hit test names that is not in view itself tells nothing: measure every row.
            if (!onScreen(seed)) {
                for (int i = 0; i < count; ++i)
                    if (!asked[static_cast<std::size_t>(i)]) {
                        asked[static_cast<std::size_t>(i)] = true;
                        requestExtents(rows[static_cast<std::size_t>(i)]);
                    }
                batch.wait();
                break;
            }
            low = from;
            high = to;
            int first = seed, last = seed;
            while (first > from && onScreen(first - 1)) --first;
            while (last < to && onScreen(last + 1)) ++last;
            const bool lowDone = first > from || from == 0;
            const bool highDone = last < to || to == count - 1;
            if (lowDone && highDone) break;
            step *= 2;
        }
        for (int i = 0; i < count; ++i) {
            const QByteArray& row = rows[static_cast<std::size_t>(i)];
            if (asked[static_cast<std::size_t>(i)]) measured.insert(row);
            else outside.insert(row);
        }
    }
    return outside;
}

}  // namespace Platform::Linux
