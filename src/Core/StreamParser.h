#pragma once

// Reads the server-sent events of one streamed chat-completions reply and accumulates its one tool call.

#include "Core/Planner.h"

#include <QString>

#include <cstdint>

struct StreamParser {
    QString name;                // function name so far
    QString json;                // argument text so far
    std::int64_t tokens = 0;     // the last reported usage total
    bool complete = false;       // the call is finished; no further fragment is accepted
    bool receivedToken = false;  // some model output has arrived

    bool operator==(const StreamParser&) const = default;

    // One line of the body, without its terminator. Throws Failure, or the JSON reader's error.
    void consume(const QString& line);

    // The decoded call once complete. Throws Failure.
    Decision result() const;
};
