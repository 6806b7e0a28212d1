#pragma once

// The health report: what the agent may do on this desktop, item by item.

#include <QString>

#include <vector>

struct DoctorReport {
    struct CheckItem {
        QString id;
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
    QString cdHashPrefix;
    QString signingGuidance;

    bool operator==(const DoctorReport&) const = default;
};
