#include "Core/Doctor.h"
#include "Platform/Sim/SimReadiness.h"
#include "Platform/Sim/SimSpeech.h"

#include <QStringList>

#include <gtest/gtest.h>

using Platform::Authorization;
using Platform::CodeSignature;
using Platform::ProfileKind;

namespace {

class DoctorTest : public ::testing::Test {
protected:
    DoctorReport check(ProfileKind profile = ProfileKind::macOS) {
        return Doctor::check(readiness, {&capture, &recognition, nullptr, profile});
    }
    static const DoctorReport::CheckItem& item(const DoctorReport& report, const char* id) {
        for (const DoctorReport::CheckItem& i : report.items) {
            if (i.id == QLatin1String(id)) return i;
        }
        static const DoctorReport::CheckItem none;
        ADD_FAILURE() << "no item " << id;
        return none;
    }

    static CodeSignature certificate(std::optional<QString> team = std::nullopt) {
        CodeSignature s;
        s.stage = CodeSignature::Stage::read;
        s.flags = 0;
        s.codeDirectoryHash = QByteArray::fromHex("99887766");
        s.certificateName = QStringLiteral("Developer ID Application: Melka Vorren");
        s.team = std::move(team);
        return s;
    }
    static CodeSignature adHoc(std::optional<QByteArray> hash) {
        CodeSignature s;
        s.stage = CodeSignature::Stage::read;
        s.flags = 0x20002;
        s.codeDirectoryHash = std::move(hash);
        s.identifier = QStringLiteral("com.melkavorren.talvorin");
        return s;
    }

    Sim::SimReadiness readiness;
    Sim::SimAudioCapture capture;
    Sim::SimSpeechRecognition recognition;
};

TEST_F(DoctorTest, TheFiveItemsInOrderWithTheirHeadings) {
    const DoctorReport report = check();
    ASSERT_EQ(report.items.size(), 5u);
    const QStringList ids{"ax", "screen", "input", "speech", "sign"};
    const QStringList titles{QStringLiteral("辅助功能 (Accessibility)"), QStringLiteral("屏幕录制 (Screen Recording)"),
                             QStringLiteral("输入监控 (Input Monitoring)"), QStringLiteral("语音与麦克风"),
                             QStringLiteral("当前副本与签名")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(report.items[i].id, ids[i]);
        EXPECT_EQ(report.items[i].title, titles[i]);
    }
}

TEST_F(DoctorTest, ReadinessRowsGiveTheirFlagsAndDetails) {
    struct Case {
        const char* id;
        bool Sim::SimReadiness::*probe;
        bool DoctorReport::*flag;
        QString ok, notOk;
    };
    const Case cases[] = {
        {"ax", &Sim::SimReadiness::accessibility, &DoctorReport::canOperateControls,
         QStringLiteral("已授权，可读取与操作控件"), QStringLiteral("未授权，仅可打开应用与屏幕标记")},
        {"screen", &Sim::SimReadiness::screenCapture, &DoctorReport::canCaptureScreen,
         QStringLiteral("已授权，可按需截屏与帧门控"), QStringLiteral("未授权，按需截图与视觉识别不可用")},
        {"input", &Sim::SimReadiness::inputWatch, &DoctorReport::canMonitorInput,
         QStringLiteral("已授权，支持物理键鼠抢占与 Esc×2 急停"), QStringLiteral("未授权，暂使用全局快捷键 ⇧⌘Esc 急停")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (bool on : {true, false}) {
            readiness.accessibility = readiness.screenCapture = readiness.inputWatch = !on;
            readiness.*c.probe = on;
            const DoctorReport report = check();
            EXPECT_EQ(report.*c.flag, on);
            EXPECT_EQ(item(report, c.id).ok, on);
            EXPECT_EQ(item(report, c.id).detail, on ? c.ok : c.notOk);
        }
    }
}

// A lost session bus leaves accessibility unusable, and the row says that instead of a missing grant.
TEST_F(DoctorTest, TheAccessibilityRowNamesALostSessionBus) {
    const QString gone = QStringLiteral("桌面会话总线 (D-Bus) 已断开，无法读取或操作其他应用的控件，请重新登录桌面会话");
    struct Case {
        bool usable, busLost;
        ProfileKind profile;
        QString detail;
    };
    const Case cases[] = {
        {false, true, ProfileKind::Linux, gone},
        {false, true, ProfileKind::macOS, gone},
        {false, false, ProfileKind::Linux, QStringLiteral("辅助功能总线未响应或未开启，仅可打开应用与屏幕标记")},
        {true, true, ProfileKind::Linux, QStringLiteral("辅助功能总线可用，可读取与操作控件")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.usable) + std::to_string(c.busLost) + std::to_string(int(c.profile)));
        readiness.accessibility = c.usable;
        readiness.busLost = c.busLost;
        const DoctorReport report = check(c.profile);
        EXPECT_EQ(item(report, "ax").ok, c.usable);
        EXPECT_EQ(item(report, "ax").detail, c.detail);
        EXPECT_EQ(report.canOperateControls, c.usable);
    }
}

TEST_F(DoctorTest, TheSpeechRowIsTheDictationReadiness) {
    capture.setStatus(Authorization::notDetermined);
    DoctorReport report = check();
    EXPECT_FALSE(item(report, "speech").ok);
    EXPECT_EQ(item(report, "speech").detail, QStringLiteral("按需授权（点击麦克风后首次请求）"));
    capture.setStatus(Authorization::authorized);
    report = check();
    EXPECT_TRUE(item(report, "speech").ok);
    EXPECT_EQ(item(report, "speech").detail, QStringLiteral("已授权，支持按需语音输入"));
}

TEST_F(DoctorTest, SignatureSummariesGuidanceAndTheSignRow) {
    const QString volatileLine = QStringLiteral("当前位于易变目录，建议固定安装至 /Applications/Talvorin.app");
    struct Case {
        const char* name;
        QString path;
        CodeSignature signature;
        QString summary;
        bool adHoc;
        QString prefix;
        QString guidance;
        bool ok;
    };
    CodeSignature noCode, noStatic, noInfo;
    noStatic.stage = CodeSignature::Stage::noStaticCode;
    noInfo.stage = CodeSignature::Stage::noSigningInformation;
    CodeSignature identified;
    identified.stage = CodeSignature::Stage::read;
    identified.identifier = QStringLiteral("com.melkavorren.talvorin");
    CodeSignature bare;
    bare.stage = CodeSignature::Stage::read;
    const QString apps = QStringLiteral("/Applications/Talvorin.app");
    const QString downloads = QStringLiteral("/Users/li/Downloads/Talvorin.app");
    const Case cases[] = {
        {"stable certificate in Downloads", downloads, certificate(QStringLiteral("TEAM123456")),
         QStringLiteral("稳定签名 (Developer ID Application: Melka Vorren · TEAM123456)"), false,
         QStringLiteral("99887766"), volatileLine, false},
        {"stable certificate installed", apps, certificate(QStringLiteral("TEAM123456")),
         QStringLiteral("稳定签名 (Developer ID Application: Melka Vorren · TEAM123456)"), false,
         QStringLiteral("99887766"), QString(), true},
        {"certificate without a team", apps, certificate(),
         QStringLiteral("稳定签名 (Developer ID Application: Melka Vorren)"), false, QStringLiteral("99887766"),
         QString(), true},
        {"ad hoc with hash 1a2b3c4d", apps, adHoc(QByteArray::fromHex("1a2b3c4d5e6f")),
         QStringLiteral("临时签名 (ad-hoc · 1a2b3c4d)"), true, QStringLiteral("1a2b3c4d"),
         QStringLiteral("临时签名 (ad-hoc, CDHash 1a2b3c4d)：每次重编会更换哈希导致辅助功能/录屏授权失效，请改用固定证书"),
         false},
        {"ad hoc without a hash", apps, adHoc(std::nullopt), QStringLiteral("临时签名 (ad-hoc)"), true, QString(),
         QStringLiteral("临时签名 (ad-hoc, CDHash 未知)：每次重编会更换哈希导致辅助功能/录屏授权失效，请改用固定证书"), false},
        {"ad hoc in DerivedData", QStringLiteral("/Users/li/Library/Developer/Xcode/DerivedData/T/Talvorin.app"),
         adHoc(QByteArray::fromHex("1a2b3c4d")), QStringLiteral("临时签名 (ad-hoc · 1a2b3c4d)"), true,
         QStringLiteral("1a2b3c4d"),
         QStringLiteral("临时签名 (ad-hoc, CDHash 1a2b3c4d)：每次重编会更换哈希导致辅助功能/录屏授权失效，请改用固定证书") +
             QStringLiteral("；") + volatileLine,
         false},
        {"identifier only", apps, identified, QStringLiteral("已签名 (com.melkavorren.talvorin)"), false, QString(),
         QString(), true},
        {"neither certificate nor identifier", apps, bare, QStringLiteral("已签名"), false, QString(), QString(), true},
        {"neither, in /tmp/", QStringLiteral("/tmp/build/Talvorin.app"), bare, QStringLiteral("已签名"), false, QString(),
         volatileLine, false},
        {"the volatile test is case-sensitive", QStringLiteral("/Users/li/downloads/Talvorin.app"), bare,
         QStringLiteral("已签名"), false, QString(), QString(), true},
        {"no code object", downloads, noCode, QStringLiteral("未签名或无法读取"), true, QString(),
         QStringLiteral("请使用固定代码签名证书并安装到 /Applications"), false},
        {"no static code", downloads, noStatic, QStringLiteral("临时签名 (ad-hoc)"), true, QString(),
         QStringLiteral("临时签名每次重编会更换 CDHash 导致 TCC 权限失效"), false},
        {"no signing information", downloads, noInfo, QStringLiteral("签名信息不可用"), true, QString(),
         QStringLiteral("签名信息不可用，请检查构建签名"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readiness.path = c.path;
        readiness.signature = c.signature;
        const DoctorReport report = check();
        EXPECT_EQ(report.bundlePath, c.path);
        EXPECT_EQ(report.codeSignSummary, c.summary);
        EXPECT_EQ(report.isAdHocSigned, c.adHoc);
        EXPECT_EQ(report.cdHashPrefix, c.prefix);
        EXPECT_EQ(report.signingGuidance, c.guidance);
        const DoctorReport::CheckItem& sign = item(report, "sign");
        EXPECT_EQ(sign.ok, c.ok);
        EXPECT_EQ(sign.detail, c.summary + QStringLiteral(" · ") + c.path +
                                   (c.guidance.isEmpty() ? QString() : QStringLiteral(" · ") + c.guidance));
    }
}

TEST_F(DoctorTest, SummaryCountsThePassingItems) {
    readiness.signature.stage = CodeSignature::Stage::noStaticCode;
    const DoctorReport report = check();
    EXPECT_EQ(report.summary(), QStringLiteral("4/5 项通过 · 临时签名 (ad-hoc)"));
    DoctorReport none;
    none.codeSignSummary = QStringLiteral("已签名");
    EXPECT_EQ(none.summary(), QStringLiteral("0/0 项通过 · 已签名"));
}

TEST_F(DoctorTest, TheLinuxProfileStatesTheLinuxFacts) {
    readiness.inputWatch = false;
    readiness.path = QStringLiteral("/usr/local/bin/talvorin");
    recognition.setDictationLocale(QStringLiteral("en-US"));
    const DoctorReport report = check(ProfileKind::Linux);
    EXPECT_EQ(item(report, "ax").detail, QStringLiteral("辅助功能总线可用，可读取与操作控件"));
    EXPECT_EQ(item(report, "input").title, QStringLiteral("输入监听 (XInput2)"));
    EXPECT_EQ(item(report, "input").detail, QStringLiteral("无法监听 XInput2 原始事件，暂使用全局快捷键 Shift+Super+Esc 急停"));
    EXPECT_EQ(item(report, "speech").detail, QStringLiteral("本机识别可用（en-US 模型），支持按需语音输入"));
    EXPECT_EQ(item(report, "sign").detail,
              QStringLiteral("未签名或无法读取 · /usr/local/bin/talvorin · Linux 程序不带代码签名，各项能力与签名无关；建议固定安装（如 /usr/local/bin）"));
    for (const DoctorReport::CheckItem& i : report.items) {
        SCOPED_TRACE(i.id.toStdString());
        EXPECT_FALSE(i.detail.contains(QStringLiteral("系统设置")));
        EXPECT_FALSE(i.detail.contains(QStringLiteral("/Applications")));
        EXPECT_FALSE(i.detail.contains(QStringLiteral("⌘")));
    }
}

}  // namespace
