#include "Core/HealthTexts.h"

#include "Platform/Accessibility.h"

namespace {

HealthTexts macTexts() {
    HealthTexts t;
    t.usageMissing = QStringLiteral("缺少麦克风或语音识别用途说明，已禁用听写");
    t.speechOrMicDenied = QStringLiteral("语音识别或麦克风已被拒绝，请在系统设置中开启");
    t.speechMicDenied = t.speechOrMicDenied;
    t.speechReady = QStringLiteral("已授权，支持按需语音输入");
    t.speechUndetermined = QStringLiteral("按需授权（点击麦克风后首次请求）");

    t.startUsageMissing = QStringLiteral("当前构建缺少麦克风或语音识别用途说明，已禁用听写");
    t.startSpeechUnauthorized = QStringLiteral("语音识别未授权，请在系统设置中开启语音识别权限");
    t.startMicRefused = QStringLiteral("麦克风未授权，请在系统设置中开启麦克风权限");
    t.startRecognizerUnavailable = QStringLiteral("本机语音识别服务当前不可用");
    t.startNoMicrophone = QStringLiteral("没有可用的麦克风");
    t.startCaptureFailed = QStringLiteral("无法启动麦克风采集");
    t.startInterrupted = QStringLiteral("听写已中断，请检查麦克风和语音服务");

    t.ax = {QStringLiteral("辅助功能 (Accessibility)"), QStringLiteral("已授权，可读取与操作控件"),
            QStringLiteral("未授权，仅可打开应用与屏幕标记")};
    t.screen = {QStringLiteral("屏幕录制 (Screen Recording)"), QStringLiteral("已授权，可按需截屏与帧门控"),
                QStringLiteral("未授权，按需截图与视觉识别不可用")};
    t.input = {QStringLiteral("输入监控 (Input Monitoring)"), QStringLiteral("已授权，支持物理键鼠抢占与 Esc×2 急停"),
               QStringLiteral("未授权，暂使用全局快捷键 ⇧⌘Esc 急停")};
    t.sessionBusGone = QStringLiteral("桌面会话总线 (D-Bus) 已断开，无法读取或操作其他应用的控件，请重新登录桌面会话");
    t.speechTitle = QStringLiteral("语音与麦克风");
    t.signTitle = QStringLiteral("当前副本与签名");

    t.signUnreadable = QStringLiteral("未签名或无法读取");
    t.signUnreadableGuidance = QStringLiteral("请使用固定代码签名证书并安装到 /Applications");
    t.signAdHocEarly = QStringLiteral("临时签名 (ad-hoc)");
    t.signAdHocEarlyGuidance = QStringLiteral("临时签名每次重编会更换 CDHash 导致 TCC 权限失效");
    t.signInfoUnavailable = QStringLiteral("签名信息不可用");
    t.signInfoUnavailableGuidance = QStringLiteral("签名信息不可用，请检查构建签名");
    t.adHocLine = QStringLiteral("临时签名 (ad-hoc, CDHash %1)：每次重编会更换哈希导致辅助功能/录屏授权失效，请改用固定证书");
    t.volatileLine = QStringLiteral("当前位于易变目录，建议固定安装至 /Applications/Talvorin.app");
    return t;
}

// X11 has no per-application grants: each capability is usable or not, and the texts say what decides it.
HealthTexts linuxTexts() {
    HealthTexts t = macTexts();
    t.speechOrMicDenied = QStringLiteral("未安装本机语音识别模型 (pocketsphinx)，听写不可用");
    t.speechMicDenied = QStringLiteral("声音服务器拒绝了连接，听写不可用");
    t.speechReady = QStringLiteral("本机识别可用（%1 模型），支持按需语音输入");
    t.speechUndetermined = QStringLiteral("声音服务器未响应或没有输入源，点击麦克风时再次检查");

    t.startSpeechUnauthorized = QStringLiteral("未安装本机语音识别模型 (pocketsphinx)，听写不可用");
    t.startMicRefused = QStringLiteral("声音服务器拒绝了连接，无法使用麦克风");

    t.ax = {t.ax.title, QStringLiteral("辅助功能总线可用，可读取与操作控件"),
            QStringLiteral("辅助功能总线未响应或未开启，仅可打开应用与屏幕标记")};
    t.screen = {QStringLiteral("屏幕截取 (X11)"), QStringLiteral("可截取屏幕，可按需截屏与帧门控"),
                QStringLiteral("无法截取屏幕（没有 X11 显示），按需截图与视觉识别不可用")};
    t.input = {QStringLiteral("输入监听 (XInput2)"),
               QStringLiteral("可监听物理键鼠，支持物理键鼠抢占与 Esc×2 急停；XTest 客户端（如远程桌面服务）的输入算作本程序的输入"),
               QStringLiteral("无法监听 XInput2 原始事件，暂使用全局快捷键 Shift+Super+Esc 急停")};

    t.signUnreadableGuidance = QStringLiteral("Linux 程序不带代码签名，各项能力与签名无关；建议固定安装（如 /usr/local/bin）");
    t.signAdHocEarlyGuidance = QStringLiteral("临时签名每次重编会更换 CDHash");
    t.adHocLine = QStringLiteral("临时签名 (ad-hoc, CDHash %1)：每次重编会更换哈希，请改用固定证书");
    t.volatileLine = QStringLiteral("当前位于易变目录，建议固定安装至 /usr/local/bin/talvorin");
    return t;
}

}  // namespace

const HealthTexts& healthTexts(Platform::ProfileKind kind) {
    static const HealthTexts mac = macTexts();
    static const HealthTexts onLinux = linuxTexts();
    return kind == Platform::ProfileKind::Linux ? onLinux : mac;
}

QString accessibilityUnusable(const Platform::Services& services, const QString& withoutGrant) {
    if (services.accessibility && services.accessibility->sessionBusLost()) return healthTexts(services.profile).sessionBusGone;
    return withoutGrant;
}
