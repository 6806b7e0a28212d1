#include "Core/Vault.h"

#include "Core/Failure.h"
#include "Platform/Services.h"

#include <QStringDecoder>

namespace Vault {

Platform::KeychainQuery query(const QString& base) {
    return {QStringLiteral("com.melkavorren.talvorin"), base};
}

void save(const QString& key, const QString& base) {
    using Status = Platform::Keychain::Status;
    Platform::Keychain* keychain = Platform::services().keychain;
    const Platform::KeychainQuery item = query(base);
    const QByteArray secret = key.toUtf8();
    Status status = keychain ? keychain->update(item, secret) : Status::failed;
    if (status == Status::notFound) status = keychain->add(item, secret);
    if (status != Status::ok) throw Failure(QStringLiteral("钥匙串写入失败"));
}

QString load(const QString& base) {
    Platform::Keychain* keychain = Platform::services().keychain;
    if (keychain) {
        const Platform::Keychain::Lookup found = keychain->find(query(base));
        if (found.status == Platform::Keychain::Status::ok) {
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString key = utf8.decode(found.secret);
            if (!utf8.hasError() && !key.isEmpty()) return key;
        }
    }
    throw Failure(QStringLiteral("请先在 API 配置中保存此地址的密钥"));
}

}  // namespace Vault
