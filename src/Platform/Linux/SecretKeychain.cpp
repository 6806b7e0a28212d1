// libsecret's GLib headers use Qt's keyword macros as names: they come first.
#include <libsecret/secret.h>

#include "Platform/Linux/SecretKeychain.h"
#include "Platform/Linux/SessionBus.h"

#include <memory>

namespace Platform::Linux {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
struct ErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
struct TableUnref {
    void operator()(GHashTable* table) const {
        if (table) g_hash_table_unref(table);
    }
};
struct ValueUnref {
    void operator()(SecretValue* value) const {
        if (value) secret_value_unref(value);
    }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServiceHandle = std::unique_ptr<SecretService, GObjectUnref>;
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;
using TableHandle = std::unique_ptr<GHashTable, TableUnref>;
using ValueHandle = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

const SecretSchema* schema() {
    static const SecretSchema value = {
        SecretKeychain::schemaName,
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

ValueHandle valueOf(const QByteArray& secret) {
    return ValueHandle(secret_value_new(secret.constData(), secret.size(), "text/plain"));
}

// The items the query finds, unlocked and with their secrets loaded; nullopt when the service fails.
std::optional<ItemList> search(const KeychainQuery& query) {
    sessionBus();
    GError* raw = nullptr;
    ServiceHandle service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorHandle error(raw);
    if (!service || error) return std::nullopt;
    keepProcessOnClose(g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())));
    const QByteArray serviceText = query.service.toUtf8(), account = query.account.toUtf8();
    TableHandle attributes(secret_attributes_build(schema(), "service", serviceText.constData(), "account",
                                                   account.constData(), nullptr));
    raw = nullptr;
    GList* items = secret_service_search_sync(service.get(), schema(), attributes.get(),
                                              SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &raw);
    ItemList list(items);
    error.reset(raw);
    if (error) return std::nullopt;
    return list;
}

}  // namespace

Keychain::Status SecretKeychain::update(const KeychainQuery& query, const QByteArray& secret) {
    const auto items = search(query);
    if (!items) return Status::failed;
    if (!*items) return Status::notFound;
    auto* item = static_cast<SecretItem*>(items->get()->data);
    GError* raw = nullptr;
    const gboolean stored = secret_item_set_secret_sync(item, valueOf(secret).get(), nullptr, &raw);
    ErrorHandle error(raw);
    return stored && !error ? Status::ok : Status::failed;
}

Keychain::Status SecretKeychain::add(const KeychainQuery& query, const QByteArray& secret) {
    const QByteArray serviceText = query.service.toUtf8(), account = query.account.toUtf8();
    sessionBus();
    // The Secret Service wants a label; the service names the item in keyring managers.
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, serviceText.constData(), valueOf(secret).get(), nullptr, &raw,
        "service", serviceText.constData(), "account", account.constData(), nullptr);
    ErrorHandle error(raw);
    return stored && !error ? Status::ok : Status::failed;
}

Keychain::Lookup SecretKeychain::find(const KeychainQuery& query) {
    const auto items = search(query);
    if (!items) return {Status::failed, {}};
    if (!*items) return {Status::notFound, {}};
    ValueHandle value(secret_item_get_secret(static_cast<SecretItem*>(items->get()->data)));
    if (!value) return {Status::failed, {}};
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return {Status::ok, QByteArray(data, qsizetype(length))};
}

}  // namespace Platform::Linux
