#pragma once

#include "Platform/TextRecognizer.h"

#include <memory>
#include <mutex>

namespace tesseract {
class TessBaseAPI;
}

namespace Platform::Linux {

// On-device recognition of Simplified Chinese and English with Tesseract 5 ("chi_sim+eng"): one string per
// text line, top to bottom. The engine loads its models on first use and is kept for later images.
class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer();
    ~TesseractRecognizer() override;
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    // Throws Platform::Error when the models cannot be loaded or recognition fails.
    QStringList recognize(const QImage& image) override;

private:
    struct Release {
        void operator()(tesseract::TessBaseAPI* api) const;
    };
    std::mutex mutex_;
    std::unique_ptr<tesseract::TessBaseAPI, Release> api_;
};

}  // namespace Platform::Linux
