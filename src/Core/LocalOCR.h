#pragma once

// Screenshots of the window a scene describes: read with on-device text recognition, or encoded as a
// scaled JPEG for the model. Sensitive windows and missing grants are refused.

#include "Core/Scene.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// An image in, the recognised lines out. Throws the recognizer's error.
class VisionAdapter {
public:
    virtual ~VisionAdapter() = default;
    virtual QStringList recognize(const QImage& image) = 0;
};

struct LocalOCR final : VisionAdapter {
    // The installed recognizer's lines, private ones removed.
    QStringList recognize(const QImage& image) override;

    // "本机 OCR · <n> 行 · <text>". Throws Failure, Platform::Error or Cancelled.
    static QString capture(const SceneState& scene);

    // A "data:image/jpeg;base64," URL of the window, longest edge at most `maxEdge`; nullopt on any refusal.
    static std::optional<QString> captureWindowJPEG(const SceneState& scene, int maxEdge = 1280,
                                                    double quality = 0.65);
};
