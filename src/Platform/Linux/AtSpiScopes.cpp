#include "Platform/Linux/AtSpiScopes.h"

#include "Platform/Linux/AtSpiPrefetch.h"

namespace Platform::Linux {

class AtSpiScopes::Scope final : public SnapshotScope {
public:
    Scope(AtSpiScopes& scopes, std::unique_ptr<AtSpiPrefetch> prefetch)
        : scopes_(scopes), prefetch_(std::move(prefetch)) {
        std::lock_guard guard(scopes_.lock_);
        scopes_.scopes_.emplace_back(std::this_thread::get_id(), prefetch_.get());
    }
    ~Scope() override {
        std::lock_guard guard(scopes_.lock_);
        std::erase_if(scopes_.scopes_, [this](const auto& scope) { return scope.second == prefetch_.get(); });
    }

private:
    AtSpiScopes& scopes_;
    std::unique_ptr<AtSpiPrefetch> prefetch_;
};

std::unique_ptr<SnapshotScope> AtSpiScopes::enter(std::unique_ptr<AtSpiPrefetch> prefetch) {
    return std::make_unique<Scope>(*this, std::move(prefetch));
}

const AtSpiPrefetch* AtSpiScopes::active(const QByteArray& bus) const {
    std::lock_guard guard(lock_);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
        if (it->first == self && it->second->bus() == bus) return it->second;
    return nullptr;
}

}  // namespace Platform::Linux
