#include "Core/SafetyEngine.h"

#include "Core/AppCatalog.h"
#include "Core/Scene.h"

#include <QChar>
#include <QRegularExpression>
#include <QUrl>

#include <set>

namespace {

using RE = QRegularExpression;

// Unicode word boundaries, as the platform's regular expressions have them: a Chinese character next to a
// digit is no boundary.
RE pattern(const QString& text, RE::PatternOptions extra = RE::NoPatternOption) {
    RE re(text, RE::UseUnicodePropertiesOption | extra);
    re.optimize();
    return re;
}

const RE& credentialWords() {
    static const RE re = pattern(
        QStringLiteral("密码|口令|验证码|密钥|助记词|私钥|动态码|password|passcode|one.?time|secret|api.?key|"
                       "(?:access|auth|api|bearer|refresh|session)[_-]?token|\\botp\\b"),
        RE::CaseInsensitiveOption);
    return re;
}

// The vendor patterns: OpenAI-style secret keys ("sk-..."), GitHub personal, OAuth, user-to-server,
// server-to-server and refresh tokens ("ghp_", "gho_", "ghu_", "ghs_", "ghr_"), Google Cloud API keys
// ("AIza...").
const QString vendorKey = QStringLiteral("sk-[A-Za-z0-9_-]{8,}");
const QString hostingToken = QStringLiteral("gh[pousr]_[A-Za-z0-9]{20,}");
const QString cloudKey = QStringLiteral("AIza[A-Za-z0-9_-]{20,}");
// Every JSON object header encodes to "eyJ" in base64url.
const QString webToken = QStringLiteral("eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}");
const QString shortCode = QStringLiteral("\\b[0-9]{6,8}\\b");
const QString mixedRun =
    QStringLiteral("\\b(?=[A-Za-z0-9]*[a-z])(?=[A-Za-z0-9]*[A-Z])(?=[A-Za-z0-9]*[0-9])[A-Za-z0-9]{32,}\\b");

const RE& secretTokens() {
    static const RE re = pattern(QStringList{vendorKey, hostingToken, cloudKey, webToken, shortCode, mixedRun}
                                     .join(QLatin1Char('|')));
    return re;
}

const std::vector<RE>& redactions() {
    static const std::vector<RE> list = {
        pattern(vendorKey),
        pattern(hostingToken),
        pattern(cloudKey),
        pattern(webToken),
        pattern(QStringLiteral("(?:api[_-]?key|token|secret|password|passcode)\\s*[:=]\\s*\\S+"),
                RE::CaseInsensitiveOption),
        pattern(mixedRun),
    };
    return list;
}

const RE& sideEffectWords() {
    static const RE re = pattern(QStringLiteral("删除|移到废纸篓|支付|付款|购买|下单|发送|提交|转账|授权|发布|"
                                                "delete|trash|pay|purchase|send|submit|buy|transfer"),
                                 RE::CaseInsensitiveOption);
    return re;
}

const RE& loopbackRoot() {
    static const RE re = pattern(QStringLiteral("^http://127\\.0\\.0\\.1:[0-9]+/$"));
    return re;
}

const RE& colour() {
    static const RE re = pattern(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    return re;
}

const RE& integerText() {
    static const RE re = pattern(QStringLiteral("^[+-]?[0-9]+$"));
    return re;
}

// The platform's control-character set: general categories Cc and Cf.
bool hasControlCharacter(const QString& text) {
    for (char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

[[noreturn]] void refuseContent() { throw Failure(QStringLiteral("已阻止敏感内容或非法参数")); }

void checkValue(const Call& call, const QString& name, const QString& value, const nlohmann::json& fragment) {
    if (value.trimmed().isEmpty() || hasControlCharacter(value)) throw Failure(QStringLiteral("参数无效"));

    if (fragment.contains("minimum")) {
        bool ok = false;
        const qint64 number = integerText().match(value).hasMatch() ? value.toLongLong(&ok, 10) : 0;
        if (!ok || number < fragment.at("minimum").get<qint64>() || number > fragment.at("maximum").get<qint64>() ||
            (name == QLatin1String("lines") && number == 0))
            throw Failure(QStringLiteral("数值越界"));
        return;
    }

    const qint64 limit = fragment.contains("maxLength") ? fragment.at("maxLength").get<qint64>() : 32;
    if (value.size() > limit) refuseContent();
    if (fragment.contains("enum")) {
        const std::string text = value.toStdString();
        bool listed = false;
        for (const auto& option : fragment.at("enum")) listed = listed || option.get<std::string>() == text;
        if (!listed) refuseContent();
    }
    if (call.tool == Tool::mark_screen && name == QLatin1String("color")) return;
    if (SafetyEngine::privateText(value)) {
        if (name == QLatin1String("url") && loopbackRoot().match(value).hasMatch()) return;
        refuseContent();
    }
}

// HTTPS anywhere, or plain HTTP to the loopback address; never with user information.
bool allowedAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    // QUrl lower-cases the scheme and normalises the host, so both are read from the text as written.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || !text.mid(colon).startsWith(QLatin1String("://"))) return false;
    const QString scheme = text.left(colon);
    static const RE authorityEnd = pattern(QStringLiteral("[/?#]"));
    const QString rest = text.mid(colon + 3);
    const QString authority = rest.left(rest.indexOf(authorityEnd));
    if (authority.contains(QLatin1Char('@')) || !url.userInfo().isEmpty()) return false;
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = authority.left(authority.indexOf(QLatin1Char(':')));
    return host == QLatin1String("127.0.0.1");
}

}  // namespace

namespace SafetyEngine {

void check(const Call& call) {
    const ToolFields& known = fields(call.tool);
    std::set<QString> given, expected;
    for (const auto& [name, value] : call.args) given.insert(name);
    for (const auto& [name, fragment] : known) expected.insert(name);
    if (given != expected) throw Failure(QStringLiteral("参数不完整或多余"));

    for (const auto& [name, value] : call.args) checkValue(call, name, value, known.at(name));

    if (call.tool == Tool::navigate_url && !allowedAddress(call[QStringLiteral("url")]))
        throw Failure(QStringLiteral("仅允许 HTTPS 或本机测试页"));
    if (call.tool == Tool::mark_screen && !colour().match(call[QStringLiteral("color")]).hasMatch())
        throw Failure(QStringLiteral("标记颜色无效"));
    if ((call.tool == Tool::open_app || call.tool == Tool::activate_app) &&
        !AppCatalog::resolve(call[QStringLiteral("app")]))
        throw Failure(QStringLiteral("应用不在允许列表中"));
    if (call.tool == Tool::click_element && risky(call[QStringLiteral("target")]))
        throw Failure(QStringLiteral("敏感按钮已拦截，请手动操作"));
}

bool confirmation(const Call& call) {
    switch (call.tool) {
    case Tool::click_element:
    case Tool::click_coordinate:
    case Tool::type_text:
    case Tool::navigate_url:
    case Tool::capture_screen:
        return true;
    case Tool::press_key:
        return call[QStringLiteral("key")] != QLatin1String("cmd+n");
    default:
        return false;
    }
}

bool credentialField(const QString& text) { return credentialWords().match(text).hasMatch(); }

bool privateText(const QString& text) { return credentialField(text) || secretTokens().match(text).hasMatch(); }

bool risky(const QString& text) { return sideEffectWords().match(text).hasMatch(); }

QString redactSensitive(const QString& text) {
    QString result = text;
    for (const RE& re : redactions()) result.replace(re, QStringLiteral("[已脱敏]"));
    return result;
}

SafetyGateLevel evaluate(const Call& call, const Node* node) {
    try {
        check(call);
    } catch (const Failure& failure) {
        return SafetyGateLevel::hardDeny(failure.errorDescription());
    } catch (...) {
        return SafetyGateLevel::hardDeny(QStringLiteral("安全拦截"));
    }
    if (call.tool == Tool::open_app || call.tool == Tool::activate_app || readOnly(call.tool))
        return SafetyGateLevel::fastPath();
    if (call.tool == Tool::click_coordinate || call.tool == Tool::navigate_url || call.tool == Tool::capture_screen)
        return SafetyGateLevel::alwaysConfirm();
    if (call.tool == Tool::press_key &&
        (call[QStringLiteral("key")] == QLatin1String("return") || call[QStringLiteral("key")] == QLatin1String("cmd+a")))
        return SafetyGateLevel::alwaysConfirm();
    static const std::set<QString> plainRoles = {QStringLiteral("AXButton"), QStringLiteral("AXLink"),
                                                 QStringLiteral("AXCheckBox")};
    if (node && call.tool == Tool::click_element && !risky(node->label) && !credentialField(node->label) &&
        !privateText(node->label) && plainRoles.count(node->role))
        return SafetyGateLevel::fastPath();
    return SafetyGateLevel::confirmWithContext();
}

}  // namespace SafetyEngine
