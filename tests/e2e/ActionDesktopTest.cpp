// The executor against a real editor through the Linux backend: launching, typing with read-back, keys,
// the pointer and the safe click, with nothing left held afterwards.

#include "CoreDesktop.h"

#include "Core/Attribute.h"
#include "Platform/Services.h"

#include <QProcess>

#include <map>

namespace {

class ActionDesktop : public e2e::CoreDesktop {
protected:
    // Opens the editor through the executor and waits for its text area.
    void launchEditor() {
        // The typed document is never saved: the editor is killed and must not restore it in a later test.
        QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.xfce.mousepad.preferences.file"), QStringLiteral("session-restore"),
                                           QStringLiteral("never")});
        ASSERT_EQ(perform(Call(Tool::open_app, {{QStringLiteral("app"), QStringLiteral("org.xfce.mousepad")}})),
                  QStringLiteral("已切换至 org.xfce.mousepad"));
        const auto front = Platform::services().workspace->frontmost();
        ASSERT_TRUE(front);
        started.emplace(front->pid, SIGKILL);
        ASSERT_TRUE(e2e::waitFor([&] { return textArea().has_value(); })) << "no text area in the editor";
    }

    std::optional<Node> textArea() { return CoreDesktop::textArea(perception.snapshot(true)); }

    std::optional<e2e::Started> started;
};

}  // namespace

TEST_F(ActionDesktop, EditorIsLaunchedFilledAndDriven) {
    launchEditor();
    // An empty text area takes the whole text in one accessibility write.
    EXPECT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral("Hello 你好")}})),
              QStringLiteral("已回读验证 · 新增 8 字"));
    const auto area = textArea();
    ASSERT_TRUE(area && area->rect);
    EXPECT_EQ(Attribute::text(area->ref, QStringLiteral("AXValue")), QStringLiteral("Hello 你好"));

    const QString key = perform(Call(Tool::press_key, {{QStringLiteral("key"), QStringLiteral("cmd+a")}}));
    EXPECT_TRUE(key.startsWith(QStringLiteral("已投递快捷键 · "))) << key.toStdString();

    const QPoint centre = area->rect->center().toPoint();
    const std::map<QString, QString> point = {{QStringLiteral("x"), QString::number(centre.x())},
                                              {QStringLiteral("y"), QString::number(centre.y())}};
    EXPECT_EQ(perform(Call(Tool::move_mouse, point)), QStringLiteral("已验证指针位置"));
    EXPECT_EQ(perform(Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("2")}})), QStringLiteral("已投递滚动事件"));
    EXPECT_TRUE(e2e::keysDown().empty());
}

TEST_F(ActionDesktop, TextIsAppendedThroughTheKeyboardAfterExistingText) {
    launchEditor();
    ASSERT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral("Hello")}})),
              QStringLiteral("已回读验证 · 新增 5 字"));
    // The focusing click must find the text area under its centre for the keyboard path to start; in GTK 3 the
    // text view sits below a notebook page that reports no frame of its own.
    EXPECT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral(", 你好 café ✓")}})),
              QStringLiteral("已回读验证 · 新增 11 字 · 键盘"));
    const auto area = textArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(Attribute::text(area->ref, QStringLiteral("AXValue")), QStringLiteral("Hello, 你好 café ✓"));
    EXPECT_TRUE(e2e::keysDown().empty());
}

