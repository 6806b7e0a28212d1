#include "Core/LocalOCR.h"
#include "Platform/Linux/TesseractRecognizer.h"
#include "Platform/Services.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <memory>

namespace {

// Drawing text needs a GUI application; the offscreen platform needs no display.
std::unique_ptr<QGuiApplication> guiApplication() {
    if (QCoreApplication::instance()) return nullptr;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "unit_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

QImage page(const QStringList& lines) {
    QImage image(900, 80 + 90 * lines.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("WenQuanYi Zen Hei"));
    font.setPixelSize(40);
    painter.setFont(font);
    for (int i = 0; i < lines.size(); ++i) painter.drawText(40, 90 + 90 * i, lines[i]);
    return image;
}

}  // namespace

TEST(TesseractRecognizer, ReadsChineseAndEnglishLinesAndLocalOCRDropsTheCode) {
    const auto app = guiApplication();
    const QImage image = page({QStringLiteral("打开设置窗口"), QStringLiteral("Open the settings window"),
                               QStringLiteral("482913")});

    Platform::Linux::TesseractRecognizer tesseract;
    const QStringList raw = tesseract.recognize(image);
    ASSERT_EQ(raw.size(), 3) << raw.join('|').toStdString();
    EXPECT_EQ(raw[0], QStringLiteral("打开设置窗口"));
    EXPECT_EQ(raw[1], QStringLiteral("Open the settings window"));
    EXPECT_EQ(raw[2], QStringLiteral("482913"));

    Platform::Services services = Platform::services();
    services.recognizer = &tesseract;
    Platform::ScopedServices scope(services);
    const QStringList kept = LocalOCR().recognize(image);
    ASSERT_EQ(kept.size(), 2) << kept.join('|').toStdString();
    EXPECT_EQ(kept, (QStringList{raw[0], raw[1]}));

    EXPECT_TRUE(tesseract.recognize(QImage()).isEmpty());
}
