// Whole runs of the program on gnome-calculator, decided by the loopback model server and used only as a
// person would: the goal typed into the bar, every approval card answered by a click on it (or not at
// all), the program's state read through the accessibility bus, the calculator's display beside it and
// the overlay's pointer on the screen.

#include "Core/Vault.h"
#include "Platform/Linux/SecretKeychain.h"
#include "support/WithService.h"

#include <QDirIterator>
#include <QElapsedTimer>

// X11's macros last.
#include "e2e/AppRun.h"

using nlohmann::json;

namespace {

using e2e::AppRun, e2e::allow, e2e::skip, e2e::mainTitle, e2e::barTitle;

// Each key press is a click that needs the user's approval: the card comes up for every one, and the key
// lands only after "允许" was clicked on it.
TEST_F(AppRun, TheCalculatorAddsTwoAndThreeWithEachPressAllowedOnTheCard) {
    const std::pair<const char*, const char*> presses[] = {{"2 2", "2"}, {"+ +", "2+"}, {"3 3", "2+3"}, {"= =", "5"}};
    for (const auto& [key, shown] : presses) decide("click_element", {{"target", key}});
    decide("finish_task", {{"step", 4}, {"evidence", "显示屏显示 5"}});
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_NO_FATAL_FAILURE(submit(QStringLiteral("add 2 and 3 on the calculator")));

    // The bar gave the keyboard back: the run works on the window the user was in.
    EXPECT_TRUE(e2e::waitFor([&] { return app.focusPid() == calculator->pid(); }, 5000))
        << "the focus stayed with pid " << app.focusPid().value_or(0);

    std::optional<QPointF> pressed;  // the key pressed last, where the overlay's pointer flew
    for (const auto& [key, shown] : presses) {
        SCOPED_TRACE(key);
        const QString before = display().value_or(QString());
        const auto at = cardButton(allow, 20);
        ASSERT_TRUE(at) << "no card; status " << statuses.join(QStringLiteral(" → ")).toStdString();
        sample();
        EXPECT_EQ(statuses.back(), QStringLiteral("等待确认"));
        // The card hangs 10 pixels below the bar in its running layout, the first one too, so the bar's
        // status and stop button stay in sight and take clicks.
        const auto card = windowWith(allow), bar = windowWith(QStringLiteral("停止"));
        ASSERT_TRUE(card && bar) << widgets->dump().toStdString();
        EXPECT_NEAR(card->top() - bar->bottom(), 10, 1.5) << "card from y " << card->top() << ", bar to y " << bar->bottom();
        EXPECT_EQ(display().value_or(QString()), before) << "the key was pressed before it was allowed";
        // Until this step is allowed, the overlay's pointer rests on the key pressed before, not on this one.
        const QImage screen = OverlayDesktop::screenImage();
        if (pressed) EXPECT_GT(arrowPixels(screen, *pressed), 40) << "the pointer did not fly to the key before";
        pressed = keyCentre(QString::fromUtf8(key));
        ASSERT_TRUE(pressed);
        EXPECT_LT(arrowPixels(screen, *pressed), 10) << "the pointer flew before the step was allowed";
        user.click(*at);
        // The card goes once answered, while the key it allowed is pressed; the next one is a new question
        // (a step takes a few milliseconds once the key has landed).
        EXPECT_TRUE(until([&] { return !widgets->shownCenter(barTitle, QStringLiteral("AXButton"), allow); }, 5));
        EXPECT_TRUE(until([&] { return display() == QString::fromUtf8(shown); }, 10))
            << display().value_or(QStringLiteral("<no display>")).toStdString();
    }
    ASSERT_TRUE(until([&] { return statuses.back() == QStringLiteral("已完成"); }, 20))
        << statuses.join(QStringLiteral(" → ")).toStdString() << "\n" << logs().join(u'\n').toStdString();

    // Waiting, then working again after each answer, and done at the end.
    QStringList phases;
    for (const QString& status : statuses)
        if (status == QStringLiteral("等待确认") || status == QStringLiteral("执行中") || status == QStringLiteral("已完成"))
            phases << status;
    if (!phases.isEmpty() && phases.front() == QStringLiteral("执行中")) phases.removeFirst();  // the start's
    QStringList expected;
    for (int i = 0; i < 4; ++i) expected << QStringLiteral("等待确认") << QStringLiteral("执行中");
    expected << QStringLiteral("已完成");
    EXPECT_EQ(phases, expected) << statuses.join(QStringLiteral(" → ")).toStdString();
    EXPECT_EQ(server.requests().size(), 5u);
    EXPECT_TRUE(logs().contains(QStringLiteral("Ollama (本机) · test-model 判断完成 · 显示屏显示 5（记录 4）")))
        << logs().join(u'\n').toStdString();

    // The statistics tab shows the run's five requests of 100 tokens each.
    const auto tab = widgets->shownCenter(mainTitle, QString(), QStringLiteral("性能统计"));
    ASSERT_TRUE(tab) << widgets->dump().toStdString();
    user.click(*tab);
    // Each entry reads as a person reads it: the number on the same row as its name.
    const auto rowValue = [&](const QString& name) {
        const auto all = AtSpiTest::withRole(AtSpiTest::walk(ax, ax.application(app.pid())), QStringLiteral("AXStaticText"));
        std::optional<QRectF> label;
        for (const auto& text : all)
            if (text.title == name) label = AtSpiTest::frame(ax, text.ref);
        if (!label || label->isEmpty()) return QStringLiteral("<%1 not shown>").arg(name);
        for (const auto& text : all) {
            const auto rect = AtSpiTest::frame(ax, text.ref);
            if (rect && !rect->isEmpty() && rect->left() > label->right() && qAbs(rect->center().y() - label->center().y()) < 4)
                return text.title;
        }
        return QStringLiteral("<no value beside %1>").arg(name);
    };
    EXPECT_TRUE(AtSpiTest::eventually([&] { return rowValue(QStringLiteral("请求次数")) == QStringLiteral("5"); }, 5))
        << rowValue(QStringLiteral("请求次数")).toStdString();
    EXPECT_EQ(rowValue(QStringLiteral("总 Token")), QStringLiteral("500"));
    EXPECT_TRUE(e2e::keysDown().empty());
}

// A step the user does not allow is skipped, by a click on "跳过" or by letting the card's 15 seconds run
// out; the key is never pressed, and the model hears of the refusal with its next request.
class AppRunRefusal : public AppRun, public ::testing::WithParamInterface<bool> {};

TEST_P(AppRunRefusal, SkippingOrIgnoringTheCardRefusesTheStep) {
    const bool click = GetParam();
    decide("click_element", {{"target", "7 7"}});
    decide("report_blocked", {{"problem", "用户未授权按键"}});
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const QString before = display().value_or(QString());
    ASSERT_NO_FATAL_FAILURE(submit(QStringLiteral("press 7 on the calculator")));

    const auto at = cardButton(skip, 20);
    ASSERT_TRUE(at) << "no card; status " << statuses.join(QStringLiteral(" → ")).toStdString();
    QElapsedTimer shown;
    shown.start();
    if (click) user.click(*at);
    ASSERT_TRUE(until([&] { return !widgets->shownCenter(barTitle, QStringLiteral("AXButton"), skip); }, 20));
    if (click) {
        EXPECT_LT(shown.elapsed(), 5000);
    } else {
        // The card counts down from 15; it was found a moment after it appeared.
        EXPECT_GE(shown.elapsed(), 13500);
        EXPECT_LE(shown.elapsed(), 17000);
    }
    ASSERT_TRUE(until([&] { return statuses.back() == QStringLiteral("未完成"); }, 10))
        << statuses.join(QStringLiteral(" → ")).toStdString();
    EXPECT_TRUE(logs().contains(QStringLiteral("未授权或等待超时，已跳过 click_element"))) << logs().join(u'\n').toStdString();
    EXPECT_TRUE(logs().contains(QStringLiteral("模型报告阻碍 · 用户未授权按键"))) << logs().join(u'\n').toStdString();
    EXPECT_EQ(display().value_or(QString()), before);

    // The refusal is in the history the model is sent next.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const json context = json::parse(requests[1].json()["messages"][1]["content"].get<std::string>());
    ASSERT_EQ(context["history"].size(), 1u) << context.dump();
    EXPECT_EQ(context["history"][0]["ok"], false) << context.dump();
    EXPECT_EQ(context["history"][0]["action"], "click_element") << context.dump();
    EXPECT_EQ(context["history"][0]["result"], "未授权或等待超时，已跳过") << context.dump();
    EXPECT_TRUE(e2e::keysDown().empty());
}

// The service echoes the key stored for its address, and a key of a known vendor's format, in a call's
// purpose and expectation, the finish's evidence, an error object and a data line that is no JSON. After
// each run no text of the program's windows holds either, and neither does any trace line.
TEST_F(AppRun, NoKeyTheServiceEchoesReachesTheWindowsOrTheTrace) {
    const std::string key = "tvk-Q7x2Wm9rLp4Zh8";  // no pattern of the gate's matches it
    const std::string vendor = "sk-live0123456789abcdef";
    const std::string both = key + " " + vendor;
    Platform::Linux::SecretKeychain keychain;
    {
        const Platform::ScopedServices scope{withService(Platform::services(), &Platform::Services::keychain, &keychain)};
        Vault::save(QString::fromStdString(key), server.base());
    }
    const auto call = [](const std::string& tool, json arguments) {
        return ModelServer::stream(ModelServer::callEvents(tool, arguments, 10));
    };
    server.enqueue(call("get_active_window", {{"purpose", "读取 " + both}, {"expected", "看到 " + both}}));
    server.enqueue(call("finish_task", {{"purpose", "结束"}, {"expected", "完成"}, {"step", 1}, {"evidence", "标题旁是 " + key}}));
    server.enqueue(ModelServer::stream({ModelServer::event({{"error", {{"message", "bad key " + both}}}})}));
    ModelServer::Reply unreadable;
    unreadable.body = {"data: \"" + key + "\n\n"};
    server.enqueue(unreadable);

    const auto traceFiles = [] {
        QStringList paths;
        QDirIterator files(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Talvorin/runs")),
                           {QStringLiteral("*.jsonl")}, QDir::Files);
        while (files.hasNext()) paths << files.next();
        return paths;
    };
    const QStringList tracesBefore = traceFiles();
    ASSERT_NO_FATAL_FAILURE(startBoth(true));
    const struct {
        QString goal, ended, line;
    } runs[] = {
        {QStringLiteral("tell me the window title"), QStringLiteral("已完成"),
         QStringLiteral("Ollama (本机) · test-model 判断完成 · 标题旁是 [已脱敏]（记录 1）")},
        {QStringLiteral("tell me the title again"), QStringLiteral("未完成"),
         QStringLiteral("模型返回错误：bad key [已脱敏] [已脱敏]")},
        {QStringLiteral("and once more"), QStringLiteral("未完成"), QStringLiteral("系统或网络错误，请检查连接和权限")},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.goal.toStdString());
        statuses.clear();
        ASSERT_NO_FATAL_FAILURE(submit(run.goal));
        ASSERT_TRUE(until([&] { return !statuses.isEmpty() && statuses.back() == run.ended && logs().contains(run.line); }, 20))
            << statuses.join(QStringLiteral(" → ")).toStdString() << "\n" << logs().join(u'\n').toStdString();
        const QString shown = everyText();
        EXPECT_FALSE(shown.contains(QString::fromStdString(key).left(6))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("sk-live"))) << shown.toStdString();
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + key);  // the key echoed is the one configured

    // The traces of this test's three runs: the ones written since it began.
    const QStringList written = traceFiles();
    int traces = 0;
    for (const QString& path : written) {
        if (tracesBefore.contains(path)) continue;
        QFile trace(path);
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(trace.readAll());
        traces += text.contains(QStringLiteral("\"start\""));
        EXPECT_FALSE(text.contains(QStringLiteral("tvk-")) || text.contains(QStringLiteral("sk-live"))) << text.toStdString();
    }
    EXPECT_EQ(traces, 3);
}

INSTANTIATE_TEST_SUITE_P(Answers, AppRunRefusal, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Skip" : "Timeout"; });

}  // namespace
