#include "Platform/Linux/AtSpiReads.h"

#include "Platform/Linux/AtSpiItem.h"
#include "Platform/Linux/AtSpiRuntime.h"

#include <memory>

namespace Platform::Linux {

QByteArray busOf(AtspiAccessible* accessible) {
    AtspiObject* object = ATSPI_OBJECT(accessible);
    return object && object->app && object->app->bus_name ? QByteArray(object->app->bus_name) : QByteArray();
}

QByteArray pathOf(AtspiAccessible* accessible) {
    AtspiObject* object = ATSPI_OBJECT(accessible);
    return object && object->path ? QByteArray(object->path) : QByteArray();
}

std::optional<std::uint64_t> statesOf(AtspiAccessible* accessible) {
    if (!AtSpiLiveCall::arm()) return std::nullopt;
    // libatspi gives no set when the call fails, and the defunct state alone for an object it let go of.
    GRef<AtspiStateSet> set = GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(accessible));
    if (!set || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)) return std::nullopt;
    GArrayPtr states(atspi_state_set_get_states(set.get()));
    std::uint64_t bits = 0;
    if (states)
        for (guint i = 0; i < states->len; ++i) {
            const int state = g_array_index(states.get(), AtspiStateType, i);
            if (state >= 0 && state < 64) bits |= std::uint64_t(1) << state;
        }
    return bits;
}

std::optional<int> roleOf(AtspiAccessible* accessible) {
    if (!AtSpiLiveCall::arm()) return std::nullopt;
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    if (error) return std::nullopt;
    return static_cast<int>(role);
}

std::optional<QHash<QString, QString>> attributesOf(AtspiAccessible* accessible) {
    QHash<QString, QString> out;
    if (!AtSpiLiveCall::arm()) return std::nullopt;
    GErrorSlot error;
    GHashTablePtr attributes(atspi_accessible_get_attributes(accessible, error.out()));
    if (error) return std::nullopt;
    if (!attributes) return out;
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, attributes.get());
    while (g_hash_table_iter_next(&it, &key, &value))
        if (key && value)
            out.insert(QString::fromUtf8(static_cast<const gchar*>(key)),
                       QString::fromUtf8(static_cast<const gchar*>(value)));
    return out;
}

std::optional<QRect> extentsOf(AtspiAccessible* accessible, AtspiCoordType type, QPoint offset) {
    if (!AtSpiLiveCall::arm()) return std::nullopt;
    GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
    if (!component) return std::nullopt;
    GErrorSlot error;
    std::unique_ptr<AtspiRect, decltype(&g_free)> rect(atspi_component_get_extents(component.get(), type, error.out()),
                                                       &g_free);
    if (error || !rect) {
        AtSpiLiveCall::failure();
        return std::nullopt;
    }
    return frameFromExtents(rect->x, rect->y, rect->width, rect->height, offset);
}

std::optional<QString> textOf(AtspiText* text) {
    if (!AtSpiLiveCall::arm()) return std::nullopt;
    GErrorSlot error;
    const QString whole = takeString(atspi_text_get_text(text, 0, -1, error.out()));
    if (error) {
        AtSpiLiveCall::failure();
        return std::nullopt;
    }
    return whole;
}

qint64 unitsBefore(const QString& text, qint64 characters) {
    qint64 units = 0;
    for (qint64 seen = 0; seen < characters && units < text.size(); ++seen)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return units;
}

qint64 charactersBefore(const QString& text, qint64 units) {
    qint64 characters = 0;
    for (qint64 i = 0; i < units && i < text.size(); ++i, ++characters)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) ++i;
    return characters;
}

}  // namespace Platform::Linux
