#pragma once

#include "Platform/Keychain.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace Sim {

// An in-memory keychain. A test can make the next operations answer with a chosen status, as a locked or
// refusing keyring would.
class SimKeychain final : public Platform::Keychain {
public:
    Status update(const Platform::KeychainQuery& query, const QByteArray& secret) override;
    Status add(const Platform::KeychainQuery& query, const QByteArray& secret) override;
    Lookup find(const Platform::KeychainQuery& query) override;

    // Every update, add and find answers `status` (without touching the items) until cleared with nullopt.
    void failWith(std::optional<Status> status);

    std::size_t count() const;
    std::optional<QByteArray> stored(const Platform::KeychainQuery& query) const;

private:
    using Key = std::pair<QString, QString>;
    mutable std::mutex mutex_;
    std::map<Key, QByteArray> items_;
    std::optional<Status> forced_;
};

}  // namespace Sim
