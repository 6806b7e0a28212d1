#pragma once

// Input events as the tests post them.

#include "Platform/Input.h"

#include <QPointF>

#include <cstdint>

inline InputEvent keyEvent(EventType type, std::uint16_t code, std::uint64_t flags = 0) {
    InputEvent event;
    event.type = type;
    event.keyCode = code;
    event.flags = flags;
    return event;
}

inline InputEvent mouseEvent(EventType type, QPointF at, std::int64_t button = 0) {
    InputEvent event;
    event.type = type;
    event.location = at;
    event.button = button;
    return event;
}
