#pragma once

// The snapshot scopes in force: while one lives, reads its thread makes of its application are served
// from its bulk fetch.

#include "Platform/Accessibility.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform::Linux {

class AtSpiPrefetch;

class AtSpiScopes {
public:
    // A scope for `prefetch` on the calling thread, in force until it is destroyed.
    std::unique_ptr<SnapshotScope> enter(std::shared_ptr<const AtSpiPrefetch> prefetch);
    // The innermost fetch of the calling thread for the application `bus`; null when none.
    const AtSpiPrefetch* active(const QByteArray& bus) const;

private:
    class Scope;
    mutable std::mutex lock_;
    struct Entry {
        std::thread::id thread;
        const Scope* scope;
        const AtSpiPrefetch* prefetch;
    };
    std::vector<Entry> scopes_;
};

}  // namespace Platform::Linux
