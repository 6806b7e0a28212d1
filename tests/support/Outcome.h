#pragma once

// How a test reports what an operation ended with: the Failure sentence it raised (none when it returned
// normally), or, for an operation with a result, its text with a failure marked as such. Other errors pass
// through to the test.

#include "Core/Failure.h"

#include <QString>

#include <optional>

template <class Op>
std::optional<QString> failureOf(Op op) {
    try {
        op();
        return std::nullopt;
    } catch (const Failure& failure) {
        return failure.errorDescription();
    }
}

template <class Op>
QString resultOf(Op op) {
    try {
        return op();
    } catch (const Failure& failure) {
        return QStringLiteral("Failure: ") + failure.errorDescription();
    }
}
