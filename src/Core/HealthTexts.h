#pragma once

// The sentences of dictation and the health report. The macOS profile says what a Mac user sees; the
// Linux profile replaces each sentence that would tell a Linux user something untrue (a grant that does not
// exist there, a settings pane, an install path) with the same sentence about the Linux fact.

#include "Platform/Services.h"

#include <QString>

struct HealthTexts {
    // Speech readiness.
    QString usageMissing;
    QString speechOrMicDenied;
    QString speechMicDenied;  // microphone denied or restricted
    QString speechReady;      // "%1" is the dictation locale where the sentence names it
    QString speechUndetermined;

    // Dictation errors, in the order they can occur.
    QString startUsageMissing;
    QString startSpeechUnauthorized;
    QString startMicRefused;
    QString startRecognizerUnavailable;
    QString startNoMicrophone;
    QString startCaptureFailed;
    QString startInterrupted;

    // Health items: title, detail when ok, detail when not.
    struct Item {
        QString title, ok, notOk;
    };
    Item ax, screen, input;
    // The accessibility item's detail, and the sentence of a step that needs accessibility, when the
    // desktop session's message bus is gone.
    QString sessionBusGone;
    QString speechTitle;
    QString signTitle;

    // The signature's summaries and guidance lines.
    QString signUnreadable, signUnreadableGuidance;
    QString signAdHocEarly, signAdHocEarlyGuidance;
    QString signInfoUnavailable, signInfoUnavailableGuidance;
    QString adHocLine;  // "%1" is the hash prefix or "未知"
    QString volatileLine;
};

const HealthTexts& healthTexts(Platform::ProfileKind kind);

// Why the accessibility interface of `services` cannot be used: `withoutGrant` unless the session bus is gone.
QString accessibilityUnusable(const Platform::Services& services, const QString& withoutGrant);
