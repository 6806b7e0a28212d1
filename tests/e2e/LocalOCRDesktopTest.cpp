// Capture and recognition of a real window: mousepad showing known text, read back through X11 capture
// and Tesseract, with the private line dropped.

#include "LinuxSession.h"

#include "Core/Attribute.h"
#include "Core/LocalOCR.h"
#include "Core/PerceptionEngine.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Platform.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>

#include <iostream>

using namespace Platform;
using namespace Platform::Linux;

namespace {

const Node* textArea(const SceneState& s) {
    for (const Node& n : s.nodes)
        if (n.role == QStringLiteral("AXTextArea")) return &n;
    return nullptr;
}

TEST(LocalOCRDesktop, EditorWindowIsReadWithoutItsCodeLineAndScaledForTheModel) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    LinuxDesktop desktop(0x5eed);
    ASSERT_TRUE(desktop.available());
    desktop.install();
    const auto location = services().workspace->urlForApplication(QStringLiteral("org.xfce.mousepad"));
    ASSERT_TRUE(location);
    // The edited document is never saved: the editor is killed and must not restore it in a later test.
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.xfce.mousepad.preferences.file"), QStringLiteral("session-restore"),
                                        QStringLiteral("never")});
    const RunningApplication app = services().workspace->openApplication(*location);
    e2e::Started started(app.pid, SIGKILL);

    PerceptionEngine engine;
    SceneState scene;
    ASSERT_TRUE(e2e::waitFor([&] {
        scene = engine.snapshot();
        return scene.pid == app.pid && textArea(scene);
    }, 10000)) << "mousepad's text area did not appear";

    const QString text = QStringLiteral("Open the settings window\n482913\nSave the draft");
    ASSERT_TRUE(services().accessibility->set(textArea(scene)->ref, QStringLiteral("AXValue"), text));
    ASSERT_TRUE(e2e::waitFor([&] {
        const std::optional<AXValue> shown = services().accessibility->copy(textArea(scene)->ref, QStringLiteral("AXValue"));
        return shown && std::get_if<QString>(&*shown) && *std::get_if<QString>(&*shown) == text;
    }));
    e2e::waitFor([] { return false; }, 300);  // let the editor repaint before the capture
    scene = engine.snapshot();
    ASSERT_FALSE(scene.sensitive);

    // Capture finds the window by its exact frame: the accessibility frame and the listed one must agree.
    const std::optional<QRectF> frame = Attribute::frame(*scene.window);
    ASSERT_TRUE(frame);
    std::optional<WindowInfo> window;
    for (const WindowInfo& w : services().capture->onScreenWindows())
        if (w.ownerPid == app.pid) window = w;
    ASSERT_TRUE(window);
    const std::optional<QRectF> listed = window->frame;
    const auto show = [](const QRectF& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    ASSERT_TRUE(listed->x() == frame->x() && listed->y() == frame->y() && listed->width() == frame->width() &&
                listed->height() == frame->height())
        << "accessibility frame " << show(*frame) << " but listed frame " << show(*listed);

    QElapsedTimer timer;
    timer.start();
    const QString read = LocalOCR::capture(scene);
    std::cout << "[measure] capture and recognition of the editor window: " << timer.elapsed() << " ms: "
              << read.toStdString() << "\n";
    EXPECT_FALSE(read.contains(QStringLiteral("482913"))) << read.toStdString();
    // The result text keeps only the first four lines, and an editor run by root shows a warning bar above
    // the text: the lines themselves are checked on a recognition of the same window.
    const QStringList lines =
        LocalOCR().recognize(services().capture->capture(*window, frame->size().toSize()));
    const auto hasLine = [&](const QString& wanted) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(wanted); });
    };
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^本机 OCR · [1-9]\\d* 行 · ")).match(read).hasMatch()) << read.toStdString();
    EXPECT_TRUE(hasLine(QStringLiteral("Open the settings window"))) << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(hasLine(QStringLiteral("Save the draft"))) << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(hasLine(QStringLiteral("482913"))) << lines.join(QStringLiteral(" | ")).toStdString();

    const std::optional<QString> url = LocalOCR::captureWindowJPEG(scene, 320);
    ASSERT_TRUE(url);
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    ASSERT_TRUE(url->startsWith(prefix));
    QByteArray bytes = QByteArray::fromBase64(url->mid(prefix.size()).toLatin1());
    QBuffer buffer(&bytes);
    const QImage jpeg = QImageReader(&buffer, "jpeg").read();
    const double scale = 320.0 / std::max(frame->width(), frame->height());
    EXPECT_EQ(jpeg.size(), QSize(static_cast<int>(std::round(frame->width() * scale)),
                                 static_cast<int>(std::round(frame->height() * scale))));
}

}  // namespace
