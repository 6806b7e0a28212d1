#pragma once

// The keychain on the Secret Service (libsecret): one item per query, in the default collection, under a
// schema of our own with the attributes service and account. Without a reachable Secret Service every
// operation fails; secrets are never kept anywhere else.

#include "Platform/Keychain.h"

namespace Platform::Linux {

class SecretKeychain final : public Keychain {
public:
    static constexpr const char* schemaName = "com.melkavorren.talvorin";

    Status update(const KeychainQuery& query, const QByteArray& secret) override;
    Status add(const KeychainQuery& query, const QByteArray& secret) override;
    Lookup find(const KeychainQuery& query) override;
};

}  // namespace Platform::Linux
