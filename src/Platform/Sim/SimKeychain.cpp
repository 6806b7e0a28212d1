#include "Platform/Sim/SimKeychain.h"

namespace Sim {

using Platform::Keychain;
using Platform::KeychainQuery;

Keychain::Status SimKeychain::update(const KeychainQuery& query, const QByteArray& secret) {
    std::lock_guard lock(mutex_);
    if (forced_) return *forced_;
    auto it = items_.find({query.service, query.account});
    if (it == items_.end()) return Status::notFound;
    it->second = secret;
    return Status::ok;
}

Keychain::Status SimKeychain::add(const KeychainQuery& query, const QByteArray& secret) {
    std::lock_guard lock(mutex_);
    if (forced_) return *forced_;
    // A real keychain refuses a duplicate item.
    if (!items_.emplace(Key{query.service, query.account}, secret).second) return Status::failed;
    return Status::ok;
}

Keychain::Lookup SimKeychain::find(const KeychainQuery& query) {
    std::lock_guard lock(mutex_);
    if (forced_) return {*forced_, {}};
    auto it = items_.find({query.service, query.account});
    if (it == items_.end()) return {Status::notFound, {}};
    return {Status::ok, it->second};
}

void SimKeychain::failWith(std::optional<Status> status) {
    std::lock_guard lock(mutex_);
    forced_ = status;
}

std::size_t SimKeychain::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::optional<QByteArray> SimKeychain::stored(const KeychainQuery& query) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({query.service, query.account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

}  // namespace Sim
