#include "Platform/Linux/TesseractRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace Platform::Linux {

namespace {

// Owns a string Tesseract allocated with new[].
struct Text {
    explicit Text(char* t) : text(t) {}
    ~Text() { delete[] text; }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    char* text;
};

}  // namespace

void TesseractRecognizer::Release::operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
}

TesseractRecognizer::TesseractRecognizer() = default;

TesseractRecognizer::~TesseractRecognizer() = default;

QStringList TesseractRecognizer::recognize(const QImage& image) {
    if (image.isNull()) return {};
    std::lock_guard lock(mutex_);
    if (!api_) {
        std::unique_ptr<tesseract::TessBaseAPI, Release> api(new tesseract::TessBaseAPI);
        if (api->Init(nullptr, "chi_sim+eng") != 0)
            throw Error("the Tesseract models chi_sim+eng could not be loaded");
        api_ = std::move(api);
    }

    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    api_->SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()));
    api_->SetSourceResolution(96);  // screen pixels
    if (api_->Recognize(nullptr) != 0) {
        api_->Clear();
        throw Error("Tesseract could not recognise the image");
    }

    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it) {
        do {
            const Text line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!line.text) continue;
            const QString text = QString::fromUtf8(line.text).trimmed();
            if (!text.isEmpty()) lines << text;
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api_->Clear();
    return lines;
}

}  // namespace Platform::Linux
