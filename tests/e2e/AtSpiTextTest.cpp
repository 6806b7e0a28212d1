// Text fields of real GTK 3 applications through the accessibility backend: value writes and read-back,
// the caret, secure fields, focus and its notifications, and elements whose application has gone.

#include "AtSpiDesktop.h"
#include "AtSpiSuite.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

using namespace AtSpiTest;

namespace {

AXUIElementRef firstSettable(AtSpiAccessibility& ax, const AXUIElementRef& window, const QString& role) {
    for (const Found& found : withRole(walk(ax, window), role))
        if (ax.settable(found.ref, QStringLiteral("AXValue")).value_or(false)) return found.ref;
    return {};
}

class AtSpiTextTest : public SharedBackend<::testing::Test> {};

TEST_F(AtSpiTextTest, EditorTextAreaTakesChineseTextAndTheCaret) {
    App editor(*ax, QStringLiteral("mousepad"), {});
    ASSERT_TRUE(editor.ready());
    const AXUIElementRef area = firstSettable(*ax, editor.window(), QStringLiteral("AXTextArea"));
    ASSERT_TRUE(area) << "no writable text area";

    const QString written = QStringLiteral("你好，世界 Talvorin");
    ASSERT_TRUE(ax->set(area, QStringLiteral("AXValue"), AXValue(written)));
    EXPECT_TRUE(eventually([&] { return text(*ax, area, QStringLiteral("AXValue")) == written; }, 3));

    // The caret counts UTF-16 units like the core does; AT-SPI counts characters, so a character outside
    // the basic plane must not shift it.
    const QString mixed = QStringLiteral("a😀b中文");
    ASSERT_TRUE(ax->set(area, QStringLiteral("AXValue"), AXValue(mixed)));
    ASSERT_TRUE(eventually([&] { return text(*ax, area, QStringLiteral("AXValue")) == mixed; }, 3));
    for (qint64 location : {qint64(0), qint64(3), qint64(6)}) {
        ASSERT_TRUE(ax->set(area, QStringLiteral("AXSelectedTextRange"), AXValue(AXTextRange{location, 0})))
            << location;
        EXPECT_EQ(ax->copy(area, QStringLiteral("AXSelectedTextRange")), std::optional<AXValue>(AXTextRange{location, 0}))
            << location;
    }
    EXPECT_FALSE(ax->set(area, QStringLiteral("AXSelectedTextRange"), AXValue(AXTextRange{99, 0})));
    EXPECT_FALSE(ax->set(area, QStringLiteral("AXValue"), AXValue(qint64(5))));
}

TEST_F(AtSpiTextTest, EditorSnapshotScopeAnswersAsTheLiveReadsDo) {
    App editor(*ax, QStringLiteral("mousepad"), {});
    ASSERT_TRUE(editor.ready());
    int framed = 0;
    const std::vector<std::string> differences = scopeDifferences(*ax, editor.window(), &framed);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    EXPECT_GT(framed, 5);
}

TEST_F(AtSpiTextTest, HitTestAtTheEditorTextAreaFindsIt) {
    App editor(*ax, QStringLiteral("mousepad"), {});
    ASSERT_TRUE(editor.ready());
    const AXUIElementRef area = firstSettable(*ax, editor.window(), QStringLiteral("AXTextArea"));
    ASSERT_TRUE(area);
    const std::optional<QRectF> box = frame(*ax, area);
    ASSERT_TRUE(box);
    // GTK 3 answers only with a direct child, and its notebook page answers for no point at all.
    for (const AXUIElementRef& root : {editor.application(), ax->systemWide()}) {
        const AXUIElementRef hit = ax->elementAt(root, box->center().x(), box->center().y());
        EXPECT_TRUE(hit == area) << text(*ax, hit, QStringLiteral("AXRole")).value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(AtSpiTextTest, PasswordEntryIsASecureTextField) {
    struct Case {
        QStringList arguments;
        QString subrole;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--password")}, QStringLiteral("AXSecureTextField")},
        {{QStringLiteral("--entry"), QStringLiteral("--hide-text")}, QStringLiteral("AXSecureTextField")},
        {{QStringLiteral("--entry")}, QString()},
    };
    for (const Case& c : cases) {
        App dialog(*ax, QStringLiteral("zenity"), c.arguments);
        ASSERT_TRUE(dialog.ready()) << c.arguments.join(' ').toStdString();
        const std::vector<Found> fields = withRole(walk(*ax, dialog.window()), QStringLiteral("AXTextField"));
        ASSERT_FALSE(fields.empty()) << c.arguments.join(' ').toStdString();
        const std::optional<QString> subrole = text(*ax, fields.front().ref, QStringLiteral("AXSubrole"));
        EXPECT_EQ(subrole.value_or(QString()), c.subrole) << c.arguments.join(' ').toStdString();
        // The bulk snapshot says the same.
        std::unique_ptr<Platform::SnapshotScope> scope = ax->beginSnapshot(dialog.window());
        ASSERT_TRUE(scope);
        EXPECT_EQ(text(*ax, fields.front().ref, QStringLiteral("AXSubrole")).value_or(QString()), c.subrole);
        EXPECT_EQ(text(*ax, fields.front().ref, QStringLiteral("AXRole")), QStringLiteral("AXTextField"));
    }
}

TEST_F(AtSpiTextTest, FocusMovesAreReadAndObservedOnTheMainThread) {
    int argc = 1;
    char name[] = "e2e";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    App dialog(*ax, QStringLiteral("zenity"), {QStringLiteral("--entry")});
    ASSERT_TRUE(dialog.ready());
    const std::vector<Found> fields = withRole(walk(*ax, dialog.window()), QStringLiteral("AXTextField"));
    ASSERT_FALSE(fields.empty());
    const AXUIElementRef field = fields.front().ref;
    AXUIElementRef ok;
    for (const Found& found : withRole(walk(*ax, dialog.window()), QStringLiteral("AXButton")))
        if (found.title.contains(QLatin1String("OK"))) ok = found.ref;
    ASSERT_TRUE(ok);

    int changes = 0;
    bool onMain = true;
    std::unique_ptr<Platform::AXObservation> observation =
        ax->observe(dialog.pid(), dialog.application(), {QStringLiteral("AXFocusedUIElementChanged")}, [&] {
            ++changes;
            onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    ASSERT_TRUE(observation);

    for (const AXUIElementRef& target : {ok, field}) {
        const int before = changes;
        ax->set(target, QStringLiteral("AXFocused"), AXValue(true));
        EXPECT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return changes > before;
        }, 5));
        EXPECT_TRUE(eventually([&] {
            return ax->copy(dialog.application(), QStringLiteral("AXFocusedUIElement")) == std::optional<AXValue>(target);
        }, 3));
        EXPECT_EQ(ax->copy(target, QStringLiteral("AXFocused")), std::optional<AXValue>(true));
    }
    EXPECT_TRUE(onMain);

    observation.reset();
    const int settled = changes;
    ax->set(ok, QStringLiteral("AXFocused"), AXValue(true));
    eventually([&] {
        QCoreApplication::processEvents();
        return false;
    }, 0.3);
    EXPECT_EQ(changes, settled);
}

TEST_F(AtSpiTextTest, ANewWindowIsObservedAndBecomesTheFocusedWindow) {
    int argc = 1;
    char name[] = "e2e";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    App editor(*ax, QStringLiteral("mousepad"), {});
    ASSERT_TRUE(editor.ready());
    AXUIElementRef newWindow;
    for (const Found& found : withRole(walk(*ax, editor.window()), QStringLiteral("AXMenuItem")))
        if (found.title.trimmed() == QLatin1String("New Window")) newWindow = found.ref;
    ASSERT_TRUE(newWindow);

    int changes = 0;
    std::unique_ptr<Platform::AXObservation> observation = ax->observe(
        editor.pid(), editor.application(), {QStringLiteral("AXFocusedWindowChanged")}, [&] { ++changes; });
    ASSERT_TRUE(observation);
    ASSERT_EQ(ax->perform(newWindow, QStringLiteral("AXPress")), Platform::ActionOutcome::done);
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return changes > 0;
    }, 5));
    EXPECT_TRUE(eventually([&] {
        const std::optional<AXValue> focused = ax->copy(editor.application(), QStringLiteral("AXFocusedWindow"));
        const AXUIElementRef* window = focused ? std::get_if<AXUIElementRef>(&*focused) : nullptr;
        return window && *window && !(*window == editor.window());
    }, 5));
}

TEST_F(AtSpiTextTest, ElementsOfAClosedApplicationReadAsAbsent) {
    auto dialog = std::make_unique<App>(*ax, QStringLiteral("zenity"), QStringList{QStringLiteral("--entry")});
    ASSERT_TRUE(dialog->ready());
    const std::vector<Found> fields = withRole(walk(*ax, dialog->window()), QStringLiteral("AXTextField"));
    ASSERT_FALSE(fields.empty());
    const AXUIElementRef field = fields.front().ref;
    const AXUIElementRef window = dialog->window();
    const AXUIElementRef application = dialog->application();
    const std::int32_t pid = dialog->pid();
    ASSERT_TRUE(ax->copy(field, QStringLiteral("AXRole")));

    dialog->stop();
    ASSERT_TRUE(eventually([&] { return !ax->copy(field, QStringLiteral("AXRole")); }, 5));
    for (const char* attribute : {"AXTitle", "AXValue", "AXPosition", "AXChildren", "AXParent", "AXEnabled",
                                  "AXFocused", "AXSelectedTextRange"})
        EXPECT_FALSE(ax->copy(field, QString::fromLatin1(attribute))) << attribute;
    EXPECT_FALSE(ax->copy(application, QStringLiteral("AXFocusedWindow")));
    EXPECT_FALSE(ax->copy(application, QStringLiteral("AXFocusedUIElement")));
    EXPECT_FALSE(ax->settable(field, QStringLiteral("AXValue")));
    EXPECT_FALSE(ax->set(field, QStringLiteral("AXValue"), AXValue(QStringLiteral("x"))));
    EXPECT_EQ(ax->perform(field, QStringLiteral("AXPress")), Platform::ActionOutcome::refused);
    EXPECT_FALSE(ax->elementAt(application, 10, 10));
    EXPECT_FALSE(ax->beginSnapshot(window));
    EXPECT_FALSE(ax->application(pid));
}

}  // namespace
