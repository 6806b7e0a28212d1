// libsecret's GLib headers use Qt's keyword macros as names: they come first.
#include <libsecret/secret.h>

#include "Core/Failure.h"
#include "Core/Vault.h"
#include "Platform/Linux/SecretKeychain.h"
#include "Platform/Services.h"
#include "support/Outcome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <iostream>

using namespace Platform;
using namespace Platform::Linux;

namespace {

// Another Secret Service client's view of our items: the schema name and both attributes.
int itemsFor(const QString& account) {
    static const SecretSchema schema = {
        SecretKeychain::schemaName,
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    const QByteArray text = account.toUtf8();
    GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               "com.melkavorren.talvorin", "account", text.constData(), nullptr);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

class LinuxKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus: run in the desktop session";
        services.keychain = &keychain;
    }
    // A fresh base per test: the keyring outlives a test.
    QString base = QStringLiteral("https://e2e-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".example/v1");
    SecretKeychain keychain;
    Services services;
};

TEST_F(LinuxKeychain, SavesUpdatesAndLoadsAKeyThroughTheSecretService) {
    ScopedServices scope(services);
    QElapsedTimer timer;
    timer.start();
    Vault::save(QStringLiteral("sk-first"), base);
    std::cout << "[measure] keychain store: " << timer.nsecsElapsed() / 1000 << " us\n";
    timer.restart();
    EXPECT_EQ(Vault::load(base), u"sk-first");
    std::cout << "[measure] keychain lookup: " << timer.nsecsElapsed() / 1000 << " us\n";
    EXPECT_EQ(itemsFor(base), 1);

    Vault::save(QStringLiteral("sk-second 密钥"), base);
    EXPECT_EQ(Vault::load(base), u"sk-second 密钥");
    EXPECT_EQ(itemsFor(base), 1);  // updated in place, not added again

    const Keychain::Lookup raw = keychain.find(Vault::query(base));
    EXPECT_EQ(raw.status, Keychain::Status::ok);
    EXPECT_EQ(raw.secret, QStringLiteral("sk-second 密钥").toUtf8());
}

TEST_F(LinuxKeychain, MissingKeysAreReportedAsMissing) {
    ScopedServices scope(services);
    const QString missing = QStringLiteral("请先在 API 配置中保存此地址的密钥");
    EXPECT_EQ(keychain.find(Vault::query(base)).status, Keychain::Status::notFound);
    EXPECT_EQ(keychain.update(Vault::query(base), "x"), Keychain::Status::notFound);
    EXPECT_EQ(failureOf([&] { Vault::load(base); }), missing);

    // Another account text is another item, a trailing slash included.
    Vault::save(QStringLiteral("sk-slash"), base + QStringLiteral("/"));
    EXPECT_EQ(failureOf([&] { Vault::load(base); }), missing);
    EXPECT_EQ(Vault::load(base + QStringLiteral("/")), u"sk-slash");

    // An empty key is stored, and loads as missing.
    Vault::save(QString(), base);
    EXPECT_EQ(itemsFor(base), 1);
    EXPECT_EQ(keychain.find(Vault::query(base)).status, Keychain::Status::ok);
    EXPECT_EQ(failureOf([&] { Vault::load(base); }), missing);
}

// Run by the test below in a process whose session bus does not exist.
TEST(LinuxKeychainChild, DISABLED_EveryOperationFailsWithoutTheSecretService) {
    SecretKeychain keychain;
    const KeychainQuery query{QStringLiteral("com.melkavorren.talvorin"), QStringLiteral("https://nowhere.example")};
    EXPECT_EQ(keychain.add(query, "k"), Keychain::Status::failed);
    EXPECT_EQ(keychain.update(query, "k"), Keychain::Status::failed);
    EXPECT_EQ(keychain.find(query).status, Keychain::Status::failed);
    Services services;
    services.keychain = &keychain;
    ScopedServices scope(services);
    EXPECT_EQ(failureOf([] { Vault::save(QStringLiteral("k"), QStringLiteral("https://nowhere.example")); }), u"钥匙串写入失败");
}

TEST(LinuxKeychainFallback, NoSecretServiceMeansFailureNotAnotherStore) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/talvorin-bus"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    child.start(self, {QStringLiteral("--gtest_also_run_disabled_tests"),
                       QStringLiteral("--gtest_filter=LinuxKeychainChild.DISABLED_EveryOperationFailsWithoutTheSecretService")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
