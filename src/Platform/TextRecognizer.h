#pragma once

#include "Platform/Error.h"

#include <QImage>
#include <QStringList>

namespace Platform {

// On-device text recognition: an image in, its text lines out in reading order. Throws Platform::Error.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    virtual QStringList recognize(const QImage& image) = 0;
};

}  // namespace Platform
