#include "Core/Failure.h"
#include "Core/Vault.h"
#include "Platform/Services.h"
#include "Platform/Sim/SimKeychain.h"
#include "support/WithService.h"

#include <gtest/gtest.h>

namespace {

const QString noKey = QStringLiteral("请先在 API 配置中保存此地址的密钥");
const QString writeFailed = QStringLiteral("钥匙串写入失败");

QString failure(const std::function<void()>& op) {
    try {
        op();
    } catch (const Failure& f) {
        return f.errorDescription();
    }
    return QStringLiteral("(no failure)");
}

class VaultTest : public ::testing::Test {
protected:
    Sim::SimKeychain keychain;
    Platform::ScopedServices installed{withService({}, &Platform::Services::keychain, &keychain)};
};

}  // namespace

TEST_F(VaultTest, QueryNamesTheServiceAndTheBaseAsWritten) {
    const Platform::KeychainQuery q = Vault::query(QStringLiteral(" https://api.deepseek.com/ "));
    EXPECT_EQ(q.service, QStringLiteral("com.melkavorren.talvorin"));
    EXPECT_EQ(q.account, QStringLiteral(" https://api.deepseek.com/ "));
}

TEST_F(VaultTest, SavingTwiceUpdatesTheOneItem) {
    const QString base = QStringLiteral("https://api.deepseek.com");
    Vault::save(QStringLiteral("sk-first"), base);
    Vault::save(QStringLiteral("sk-密钥-second"), base);
    EXPECT_EQ(keychain.count(), 1u);
    EXPECT_EQ(keychain.stored(Vault::query(base)), QStringLiteral("sk-密钥-second").toUtf8());
    EXPECT_EQ(Vault::load(base), QStringLiteral("sk-密钥-second"));
}

TEST_F(VaultTest, EachBaseTextIsItsOwnItem) {
    Vault::save(QStringLiteral("sk-slash"), QStringLiteral("https://api.deepseek.com/"));
    EXPECT_EQ(failure([] { Vault::load(QStringLiteral("https://api.deepseek.com")); }), noKey);
    EXPECT_EQ(Vault::load(QStringLiteral("https://api.deepseek.com/")), QStringLiteral("sk-slash"));
}

TEST_F(VaultTest, UnusableStoredDataReadsAsNoKey) {
    Vault::save(QString(), QStringLiteral("https://empty.example"));
    EXPECT_EQ(keychain.count(), 1u);
    EXPECT_EQ(failure([] { Vault::load(QStringLiteral("https://empty.example")); }), noKey);

    keychain.add(Vault::query(QStringLiteral("https://bytes.example")), QByteArray("\xff\xfe", 2));
    EXPECT_EQ(failure([] { Vault::load(QStringLiteral("https://bytes.example")); }), noKey);
}

TEST_F(VaultTest, KeychainRefusalsBecomeTheirSentences) {
    const QString base = QStringLiteral("https://api.openai.com/v1");
    Vault::save(QStringLiteral("sk-kept"), base);

    keychain.failWith(Platform::Keychain::Status::failed);
    EXPECT_EQ(failure([&] { Vault::save(QStringLiteral("sk-new"), base); }), writeFailed);
    EXPECT_EQ(failure([&] { Vault::load(base); }), noKey);

    // The update finds nothing and the add that follows is refused as well.
    keychain.failWith(Platform::Keychain::Status::notFound);
    EXPECT_EQ(failure([&] { Vault::save(QStringLiteral("sk-new"), base); }), writeFailed);

    keychain.failWith(std::nullopt);
    EXPECT_EQ(Vault::load(base), QStringLiteral("sk-kept"));
}

TEST(VaultWithoutKeychain, NothingCanBeSavedOrLoaded) {
    Platform::ScopedServices none{Platform::Services{}};
    EXPECT_EQ(failure([] { Vault::save(QStringLiteral("sk"), QStringLiteral("https://a.example")); }), writeFailed);
    EXPECT_EQ(failure([] { Vault::load(QStringLiteral("https://a.example")); }), noKey);
}
