#pragma once

// The snapshot scopes in force: while one lives, reads its thread makes of its application are served
// from its bulk fetch.

#include "Platform/Accessibility.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Platform::Linux {

class AtSpiPrefetch;

class AtSpiScopes {
public:
    // A scope for `prefetch` on the calling thread, in force until it is destroyed.
    std::unique_ptr<SnapshotScope> enter(std::unique_ptr<AtSpiPrefetch> prefetch);
    // The innermost fetch of the calling thread for the application `bus`; null when none.
    const AtSpiPrefetch* active(const QByteArray& bus) const;

private:
    class Scope;
    mutable std::mutex lock_;
    std::vector<std::pair<std::thread::id, const AtSpiPrefetch*>> scopes_;
};

}  // namespace Platform::Linux
