#pragma once

// The agent's only channel to on-screen feedback.

#include "Core/Tool.h"

#include <QPointF>
#include <QString>

#include <variant>

struct VisualEvent {
    // A banner; the run controller also shows the heading as its status text.
    struct Status {
        QString heading;
        QString detail;
        bool operator==(const Status&) const = default;
    };
    // Fly the virtual pointer to a global point before `tool` acts there.
    struct Pointer {
        QPointF point;
        Tool tool = Tool::move_mouse;
        bool operator==(const Pointer&) const = default;
    };
    // Draw the screen mark a mark_screen call describes.
    struct Mark {
        Call call;
        bool operator==(const Mark&) const = default;
    };
    // Remove all screen marks.
    struct Clear {
        bool operator==(const Clear&) const = default;
    };

    std::variant<Status, Pointer, Mark, Clear> value;

    static VisualEvent status(QString heading, QString detail) { return {Status{std::move(heading), std::move(detail)}}; }
    static VisualEvent pointer(QPointF point, Tool tool) { return {Pointer{point, tool}}; }
    static VisualEvent mark(Call call) { return {Mark{std::move(call)}}; }
    static VisualEvent clear() { return {Clear{}}; }

    bool operator==(const VisualEvent&) const = default;
};
