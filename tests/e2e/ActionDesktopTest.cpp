// The executor against a real editor through the Linux backend: launching, typing with read-back, keys,
// the pointer and the safe click, with nothing left held afterwards.

#include "CoreDesktop.h"

#include "Platform/Services.h"

#include <QProcess>

#include <map>

using namespace Qt::StringLiterals;

namespace {

class ActionDesktop : public e2e::CoreDesktop {
protected:
    // Opens the editor through the executor and waits for its text area.
    void launchEditor() {
        // The typed document is never saved: the editor is killed and must not restore it in a later test.
        QProcess::execute(u"gsettings"_s, {u"set"_s, u"org.xfce.mousepad.preferences.file"_s, u"session-restore"_s,
                                           u"never"_s});
        ASSERT_EQ(perform(Call(Tool::open_app, {{u"app"_s, u"org.xfce.mousepad"_s}})),
                  u"已切换至 org.xfce.mousepad"_s);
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
    EXPECT_EQ(perform(Call(Tool::type_text, {{u"target"_s, u"正文"_s}, {u"text"_s, u"Hello 你好"_s}})),
              u"已回读验证 · 新增 8 字"_s);
    const auto area = textArea();
    ASSERT_TRUE(area && area->rect);
    EXPECT_EQ(str(area->ref, u"AXValue"_s), u"Hello 你好"_s);

    const QString key = perform(Call(Tool::press_key, {{u"key"_s, u"cmd+a"_s}}));
    EXPECT_TRUE(key.startsWith(u"已投递快捷键 · "_s)) << key.toStdString();

    const QPoint centre = area->rect->center().toPoint();
    const std::map<QString, QString> point = {{u"x"_s, QString::number(centre.x())},
                                              {u"y"_s, QString::number(centre.y())}};
    EXPECT_EQ(perform(Call(Tool::move_mouse, point)), u"已验证指针位置"_s);
    EXPECT_EQ(perform(Call(Tool::scroll, {{u"lines"_s, u"2"_s}})), u"已投递滚动事件"_s);
    EXPECT_TRUE(e2e::keysDown().empty());
}

TEST_F(ActionDesktop, TextIsAppendedThroughTheKeyboardAfterExistingText) {
    launchEditor();
    ASSERT_EQ(perform(Call(Tool::type_text, {{u"target"_s, u"正文"_s}, {u"text"_s, u"Hello"_s}})),
              u"已回读验证 · 新增 5 字"_s);
    // The focusing click must find the text area under its centre for the keyboard path to start; in GTK 3 the
    // text view sits below a notebook page that reports no frame of its own.
    EXPECT_EQ(perform(Call(Tool::type_text, {{u"target"_s, u"正文"_s}, {u"text"_s, u", 你好 café ✓"_s}})),
              u"已回读验证 · 新增 11 字 · 键盘"_s);
    const auto area = textArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(str(area->ref, u"AXValue"_s), u"Hello, 你好 café ✓"_s);
    EXPECT_TRUE(e2e::keysDown().empty());
}
