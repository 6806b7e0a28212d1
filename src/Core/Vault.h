#pragma once

// API keys in the desktop keychain, one generic-password item per base URL.

#include "Platform/Keychain.h"

#include <QString>

namespace Vault {

// Finds the item of `base`: the account is the base text exactly as given.
Platform::KeychainQuery query(const QString& base);

// Stores or replaces the key of `base`. Throws Failure.
void save(const QString& key, const QString& base);

// The stored, non-empty key of `base`. Throws Failure.
QString load(const QString& base);

}  // namespace Vault
