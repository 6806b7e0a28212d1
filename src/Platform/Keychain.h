#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// The three attributes that find one generic-password item: its class is always generic password.
struct KeychainQuery {
    QString service;
    QString account;
    bool operator==(const KeychainQuery&) const = default;
};

// The desktop's secret store, holding generic-password items. The store serialises access itself; every
// operation may run on any thread.
class Keychain {
public:
    enum class Status { ok, notFound, failed };

    struct Lookup {
        Status status = Status::failed;
        QByteArray secret;  // only with Status::ok
    };

    virtual ~Keychain() = default;

    // Replaces the secret of the item `query` finds; notFound when there is no such item.
    virtual Status update(const KeychainQuery& query, const QByteArray& secret) = 0;
    // Adds a new item with exactly the query's attributes and `secret`.
    virtual Status add(const KeychainQuery& query, const QByteArray& secret) = 0;
    // The secret of the one item `query` finds.
    virtual Lookup find(const KeychainQuery& query) = 0;
};

}  // namespace Platform
