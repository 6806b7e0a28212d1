#pragma once

// One perception snapshot of the frontmost window, and what is derived from it without touching the tree.

#include "Core/Failure.h"
#include "Platform/Accessibility.h"

#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

struct Node {
    AXUIElementRef ref{};
    QString role{};
    QString label{};
    bool web = false;
    bool focus = false;
    std::optional<QRectF> rect{};
    int depth = 0;
    QString domIdentifier{};
    QString identifier{};
    QString title{};
    QString description{};
    QString placeholder{};
    bool enabled = true;
    bool visible = true;
    // A fingerprint of a text-bearing node's AXValue (0: none). Only the executor's change checks compare
    // it: the value itself never reaches the observation or the model.
    std::size_t valueHash = 0;

    bool field() const;          // one of the four text-input roles
    QString summary() const;
    QString locatorHint() const;
    bool operator==(const Node&) const = default;
};

struct SceneState {
    std::int32_t pid = 0;
    QString bundle{};
    QString name{};
    QString title{};
    QString page{};
    std::vector<Node> nodes{};
    std::optional<AXUIElementRef> window{};
    bool sensitive = false;
    QString sensitiveReason{};
    // The application may be read, yet its focused window could not be: it does not answer on the
    // accessibility interface (a restart of the interface left it behind, or it never joined it).
    bool windowUnreadable = false;

    QString summary() const;
    bool browser() const;
    QString observation() const;
    QString digest() const;
    // The one node the target names; throws Failure.
    const Node& locate(const QString& target, bool field = false, bool button = false) const;

    // Whether any text-bearing node's value differs from the same node's in `other` (same node order).
    bool valuesDiffer(const SceneState& other) const;

    static const std::set<QString>& clickableRoles();
    // The roles whose AXValue a snapshot fingerprints: static text, text fields and areas.
    static const std::set<QString>& valueRoles();
    static const std::vector<QString>& textInputRoles();
    bool operator==(const SceneState&) const = default;
};
