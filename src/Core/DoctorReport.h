#pragma once

#include <QString>

#include <vector>

// The health report: what the agent may do on this machine and whether its copy keeps those grants.
struct DoctorReport {
    struct CheckItem {
        QString id;      // fixed key: "ax", "screen", "input", "speech", "sign"
        QString title;
        bool ok = false;
        QString detail;
        bool operator==(const CheckItem&) const = default;
    };

    std::vector<CheckItem> items;
    bool canOperateControls = false;
    bool canCaptureScreen = false;
    bool canMonitorInput = false;
    QString bundlePath;
    QString codeSignSummary;
    bool isAdHocSigned = false;
    QString cdHashPrefix;     // 8 lower-case hex digits, or empty
    QString signingGuidance;  // lines joined by "；"

    // "4/5 项通过 · " and the signature summary.
    QString summary() const;
    bool operator==(const DoctorReport&) const = default;
};
