#include "Core/Doctor.h"

#include "Core/HealthTexts.h"
#include "Core/LocalSpeechInput.h"

#include <QStringList>

using Platform::CodeSignature;

namespace {

// Copies run from these places are rebuilt or cleaned away, and with them go the grants tied to the copy.
bool volatilePath(const QString& path) {
    static const char* const places[] = {"/DerivedData/", "/tmp/", "/private/tmp/", "/Downloads/", "/var/folders/"};
    for (const char* place : places) {
        if (path.contains(QLatin1String(place), Qt::CaseSensitive)) return true;
    }
    return false;
}

QString hashPrefix(const std::optional<QByteArray>& hash) {
    if (!hash) return {};
    return QString::fromLatin1(hash->left(4).toHex());
}

}  // namespace

Doctor::SignInfo Doctor::inspectCodeSign(const CodeSignature& signature, const QString& bundlePath,
                                         Platform::ProfileKind profile) {
    const HealthTexts& texts = healthTexts(profile);
    SignInfo info;
    info.isVolatilePath = volatilePath(bundlePath);
    switch (signature.stage) {
    case CodeSignature::Stage::noCode:
        info.summary = texts.signUnreadable;
        info.isAdHoc = true;
        info.guidance = texts.signUnreadableGuidance;
        return info;
    case CodeSignature::Stage::noStaticCode:
        info.summary = texts.signAdHocEarly;
        info.isAdHoc = true;
        info.guidance = texts.signAdHocEarlyGuidance;
        return info;
    case CodeSignature::Stage::noSigningInformation:
        info.summary = texts.signInfoUnavailable;
        info.isAdHoc = true;
        info.guidance = texts.signInfoUnavailableGuidance;
        return info;
    case CodeSignature::Stage::read:
        break;
    }

    info.isAdHoc = signature.flags && (*signature.flags & 0x2u);
    info.cdHashPrefix = hashPrefix(signature.codeDirectoryHash);

    QStringList lines;
    if (info.isAdHoc) {
        lines << texts.adHocLine.arg(info.cdHashPrefix.isEmpty() ? QStringLiteral("未知") : info.cdHashPrefix);
    }
    if (info.isVolatilePath) lines << texts.volatileLine;
    info.guidance = lines.join(QStringLiteral("；"));

    if (info.isAdHoc) {
        info.summary = QStringLiteral("临时签名 (ad-hoc") +
                       (info.cdHashPrefix.isEmpty() ? QString() : QStringLiteral(" · ") + info.cdHashPrefix) +
                       QStringLiteral(")");
    } else if (signature.certificateName) {
        info.summary = QStringLiteral("稳定签名 (") + *signature.certificateName +
                       (signature.team ? QStringLiteral(" · ") + *signature.team : QString()) + QStringLiteral(")");
    } else if (signature.identifier) {
        info.summary = QStringLiteral("已签名 (") + *signature.identifier + QStringLiteral(")");
    } else {
        info.summary = QStringLiteral("已签名");
    }
    return info;
}

DoctorReport Doctor::check(Platform::Readiness& readiness, const Platform::SpeechServices& speech) {
    const HealthTexts& texts = healthTexts(speech.profile);
    DoctorReport report;
    report.canOperateControls = readiness.accessibilityUsable();
    report.canCaptureScreen = readiness.screenCaptureUsable();
    report.canMonitorInput = readiness.inputWatchUsable();
    report.bundlePath = readiness.programPath();
    const SignInfo sign = inspectCodeSign(readiness.codeSignature(), report.bundlePath, speech.profile);
    const SpeechPermissionStatus voice = LocalSpeechInput::permissionStatus(speech);

    auto item = [](const char* id, const HealthTexts::Item& text, bool ok) {
        return DoctorReport::CheckItem{QString::fromLatin1(id), text.title, ok, ok ? text.ok : text.notOk};
    };
    report.items.push_back(item("ax", texts.ax, report.canOperateControls));
    if (!report.canOperateControls && readiness.sessionBusLost()) report.items.back().detail = texts.sessionBusGone;
    report.items.push_back(item("screen", texts.screen, report.canCaptureScreen));
    report.items.push_back(item("input", texts.input, report.canMonitorInput));
    report.items.push_back({QStringLiteral("speech"), texts.speechTitle, voice.isReady(), voice.detail()});

    QString signDetail = sign.summary + QStringLiteral(" · ") + report.bundlePath;
    if (!sign.guidance.isEmpty()) signDetail += QStringLiteral(" · ") + sign.guidance;
    const bool signOk = !sign.isAdHoc && !sign.isVolatilePath && !sign.summary.contains(QStringLiteral("无效"));
    report.items.push_back({QStringLiteral("sign"), texts.signTitle, signOk, signDetail});

    report.codeSignSummary = sign.summary;
    report.isAdHocSigned = sign.isAdHoc;
    report.cdHashPrefix = sign.cdHashPrefix;
    report.signingGuidance = sign.guidance;
    return report;
}
