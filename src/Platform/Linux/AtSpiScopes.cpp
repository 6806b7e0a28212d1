#include "Platform/Linux/AtSpiScopes.h"

#include "Platform/Linux/AtSpiPrefetch.h"

namespace Platform::Linux {

class AtSpiScopes::Scope final : public SnapshotScope {
public:
    // The same fetch may serve several scopes at once (a tree kept between snapshots).
    Scope(AtSpiScopes& scopes, std::shared_ptr<const AtSpiPrefetch> prefetch)
        : scopes_(scopes), prefetch_(std::move(prefetch)) {
        std::lock_guard guard(scopes_.lock_);
        scopes_.scopes_.push_back({std::this_thread::get_id(), this, prefetch_.get()});
    }
    ~Scope() override {
        std::lock_guard guard(scopes_.lock_);
        std::erase_if(scopes_.scopes_, [this](const Entry& entry) { return entry.scope == this; });
    }

private:
    AtSpiScopes& scopes_;
    std::shared_ptr<const AtSpiPrefetch> prefetch_;
};

std::unique_ptr<SnapshotScope> AtSpiScopes::enter(std::shared_ptr<const AtSpiPrefetch> prefetch) {
    return std::make_unique<Scope>(*this, std::move(prefetch));
}

const AtSpiPrefetch* AtSpiScopes::active(const QByteArray& bus) const {
    std::lock_guard guard(lock_);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
        if (it->thread == self && it->prefetch->bus() == bus) return it->prefetch;
    return nullptr;
}

}  // namespace Platform::Linux
