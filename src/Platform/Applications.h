#pragma once

#include "Platform/Error.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace Platform {

enum class ActivationPolicy { regular, accessory, prohibited };

// A running application as the workspace reports it.
struct RunningApplication {
    std::int32_t pid = 0;
    QString bundle;                 // identifier; empty when it has none
    QString name;                   // localized name; empty when it has none
    ActivationPolicy policy = ActivationPolicy::regular;
    std::optional<QUrl> location;   // where the application lives on disk
    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::optional<RunningApplication> frontmost() = 0;
    // In the workspace's own order.
    virtual std::vector<RunningApplication> running() = 0;
    virtual bool terminated(std::int32_t pid) = 0;
    // Asks the application to come to the front (no options); the answer is whether the request was sent.
    virtual bool activate(std::int32_t pid) = 0;
    // Opens the application at `location` and returns it once it runs. Throws Platform::Error.
    virtual RunningApplication openApplication(const QUrl& location) = 0;
    // Opens `url` with the application at `application`. Throws Platform::Error.
    virtual void open(const QUrl& url, const QUrl& application) = 0;
    // Where the application with this identifier lives, when the workspace knows.
    virtual std::optional<QUrl> urlForApplication(const QString& bundle) = 0;
};

}  // namespace Platform
