// Snapshots of a real application through the Linux backend: the walk, its privacy rules and the bulk
// prefetch against what AT-SPI really serves.

#include "AtSpiDesktop.h"
#include "ChromiumPage.h"
#include "LinuxSession.h"

#include "support/Printing.h"
#include "Core/PerceptionEngine.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <iostream>
#include <limits>

// Failure messages show text as text.

using namespace Platform;
using namespace Platform::Linux;

namespace {

class PerceptionDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        const QString missing = AtSpiTest::missingDesktop(ax);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        useDirectory(qEnvironmentVariable("XDG_DATA_HOME"), QStringLiteral("zh_CN.UTF-8"));
    }

    // The core sees the applications of these desktop entries, named for `locale`.
    void useDirectory(const QString& dataHome, const QString& locale) {
        scope.reset();
        workspace.reset();
        directory = std::make_unique<DesktopDirectory>(dataHome, QStringList{QStringLiteral("/usr/share")}, locale);
        workspace = std::make_unique<X11Workspace>(openDisplay(), *directory);
        Services s = Platform::services();
        s.accessibility = &ax;
        s.workspace = workspace.get();
        // Its browsers are this desktop's.
        s.profile = ProfileKind::Linux;
        scope = std::make_unique<ScopedServices>(s);
    }

    // Launches the application and waits until a snapshot of it shows nodes.
    SceneState launch(const QString& id, std::optional<e2e::Started>& started) {
        const auto location = workspace->urlForApplication(id);
        if (!location) return {};
        const RunningApplication app = workspace->openApplication(*location);
        started.emplace(app.pid);
        SceneState s;
        AtSpiTest::eventually([&] {
            s = engine.snapshot();
            return s.pid == app.pid && !s.nodes.empty();
        });
        return s;
    }

    AtSpiAccessibility ax;
    std::unique_ptr<DesktopDirectory> directory;
    std::unique_ptr<X11Workspace> workspace;
    std::unique_ptr<ScopedServices> scope;
    PerceptionEngine engine;
};

// The entry's Name for `locale`, read straight from the file: Name[...] for the first of the locale's
// candidates that the entry has, else Name.
QString entryName(const QString& path, const QString& locale) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QHash<QString, QString> names;
    bool main = false;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            main = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (main && equals > 0 && line.startsWith(QStringLiteral("Name")))
            names.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    for (const QString& candidate : DesktopEntries::localeCandidates(locale))
        if (names.contains(QStringLiteral("Name[") + candidate + u']')) return names.value(QStringLiteral("Name[") + candidate + u']');
    return names.value(QStringLiteral("Name"));
}

// The backend with no prefetch: every read of a walk goes to the application.
class LiveReads final : public Accessibility {
public:
    explicit LiveReads(Accessibility& inner) : inner_(inner) {}
    bool trusted() override { return inner_.trusted(); }
    AXUIElementRef application(std::int32_t pid) override { return inner_.application(pid); }
    AXUIElementRef systemWide() override { return inner_.systemWide(); }
    std::optional<AXValue> copy(const AXUIElementRef& element, const QString& attribute) override {
        return inner_.copy(element, attribute);
    }
    bool set(const AXUIElementRef& element, const QString& attribute, const AXValue& value) override {
        return inner_.set(element, attribute, value);
    }
    std::optional<bool> settable(const AXUIElementRef& element, const QString& attribute) override {
        return inner_.settable(element, attribute);
    }
    ActionOutcome perform(const AXUIElementRef& element, const QString& action) override {
        return inner_.perform(element, action);
    }
    AXUIElementRef elementAt(const AXUIElementRef& root, float x, float y) override { return inner_.elementAt(root, x, y); }
    void setTimeout(const AXUIElementRef& element, double seconds) override { inner_.setTimeout(element, seconds); }
    std::unique_ptr<AXObservation> observe(std::int32_t pid, const AXUIElementRef& application,
                                           const std::vector<QString>& notifications,
                                           std::function<void()> changed) override {
        return inner_.observe(pid, application, notifications, std::move(changed));
    }
    bool answering(const AXUIElementRef& element) override { return inner_.answering(element); }

private:
    Accessibility& inner_;
};

// A scene's nodes as one line each.
std::vector<std::string> nodeLines(const SceneState& scene) {
    std::vector<std::string> lines;
    for (const Node& n : scene.nodes) {
        const QRectF box = n.rect.value_or(QRectF());
        lines.push_back(QStringLiteral("%1 %2 \"%3\" \"%4\" \"%5\" \"%6\" web %7 focus %8 enabled %9 visible %10 "
                                       "%11,%12 %13x%14 id %15 %16 value %17")
                            .arg(n.depth).arg(n.role, n.label, n.title, n.description, n.placeholder).arg(int(n.web))
                            .arg(int(n.focus)).arg(int(n.enabled)).arg(int(n.visible)).arg(box.x()).arg(box.y()).arg(box.width())
                            .arg(box.height()).arg(n.domIdentifier, n.identifier).arg(qulonglong(n.valueHash))
                            .toStdString());
    }
    return lines;
}

}  // namespace

TEST_F(PerceptionDesktop, ABrowsersSnapshotRecordsWhatALiveWalkRecords) {
    AtSpiTest::ChromiumPage page(ax);
    ASSERT_TRUE(page.ready());
    const std::int32_t pid = page.app().pid();
    ASSERT_TRUE(AtSpiTest::eventually([&] {
        const std::optional<RunningApplication> front = workspace->frontmost();
        if (front && front->pid == pid) return true;
        workspace->activate(pid);
        return false;
    }, 10.0));
    LiveReads live(ax);
    const auto liveScene = [&] {
        Services s = Platform::services();
        s.accessibility = &live;
        const ScopedServices readLive(s);
        return PerceptionEngine().snapshot();
    };
    // Only a page that held still between the live walks counts.
    for (int attempt = 0; attempt < 6; ++attempt) {
        const SceneState before = liveScene();
        const SceneState fetched = PerceptionEngine().snapshot();
        if (liveScene() != before) continue;
        ASSERT_TRUE(fetched.browser()) << fetched.bundle.toStdString();
        EXPECT_FALSE(fetched.nodes.empty());
        EXPECT_EQ(fetched.page, before.page);
        EXPECT_EQ(nodeLines(fetched), nodeLines(before));
        return;
    }
    FAIL() << "the page never held still for two live walks";
}

TEST_F(PerceptionDesktop, CalculatorSnapshotRecordsItsVisibleKeypad) {
    std::optional<e2e::Started> started;
    const SceneState first = launch(QStringLiteral("org.gnome.Calculator"), started);
    ASSERT_FALSE(first.nodes.empty()) << "no snapshot of gnome-calculator";

    SceneState s;
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        s = engine.snapshot();
        fastest = std::min(fastest, timer.elapsed());
    }
    std::cout << "[measure] gnome-calculator snapshot: " << s.nodes.size() << " nodes, fastest of 5 " << fastest
              << " ms\n";

    EXPECT_EQ(s.bundle, QStringLiteral("org.gnome.Calculator"));
    ASSERT_TRUE(s.window);
    EXPECT_FALSE(s.sensitive);
    const std::optional<QRectF> window = AtSpiTest::frame(ax, *s.window);
    ASSERT_TRUE(window);
    int keys = 0;
    for (const Node& n : s.nodes) {
        EXPECT_GE(n.depth, 1);
        EXPECT_LE(n.depth, 35);
        if (n.role != QStringLiteral("AXButton")) continue;
        for (const QString& digit : {QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("9")})
            if (n.label == digit || n.label.startsWith(digit + u' ')) {
                ++keys;
                ASSERT_TRUE(n.rect);
                EXPECT_TRUE(n.visible);
                EXPECT_TRUE(window->intersects(*n.rect));
            }
    }
    EXPECT_EQ(keys, 3);

    const QStringList lines = s.observation().split(u'\n');
    EXPECT_EQ(lines.first(), s.name);
    EXPECT_LE(lines.size(), 65);
    EXPECT_TRUE(lines.size() > 1 && lines[1].contains(QStringLiteral("[x,y,w,h]=["))) << s.observation().toStdString();

    // The scene names the application as its entry does in the directory's locale: under the session's
    // LANG, and under zh_CN, whose name differs from the plain one.
    const std::optional<QUrl> entry = workspace->urlForApplication(QStringLiteral("org.gnome.Calculator"));
    ASSERT_TRUE(entry);
    const QString path = entry->toLocalFile();
    ASSERT_NE(entryName(path, QStringLiteral("zh_CN.UTF-8")), entryName(path, QStringLiteral("C")));
    for (const QString& locale : {DesktopEntries::messagesLocale(), QStringLiteral("zh_CN.UTF-8")}) {
        const QString expected = entryName(path, locale);
        ASSERT_FALSE(expected.isEmpty()) << locale.toStdString();
        useDirectory(qEnvironmentVariable("XDG_DATA_HOME"), locale);
        const SceneState named = engine.snapshot(false);
        EXPECT_EQ(named.pid, s.pid) << locale.toStdString();
        EXPECT_EQ(named.bundle, QStringLiteral("org.gnome.Calculator")) << locale.toStdString();
        EXPECT_EQ(named.name, expected) << locale.toStdString();
    }
}

TEST_F(PerceptionDesktop, EditorTextAreaComesFirstInTheObservation) {
    std::optional<e2e::Started> started;
    const SceneState s = launch(QStringLiteral("org.xfce.mousepad"), started);
    ASSERT_FALSE(s.nodes.empty()) << "no snapshot of mousepad";
    const QStringList lines = s.observation().split(u'\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("AXTextArea"))) << s.observation().toStdString();
}

TEST_F(PerceptionDesktop, PasswordDialogMakesTheSceneSensitiveAndNeverShowsItsField) {
    // Debian ships zenity without a desktop entry; with one it is an application the core looks into.
    QTemporaryDir home;
    ASSERT_FALSE(e2e::writeEntry(home.path(), QStringLiteral("zenity"), QStringLiteral("Zenity"), QStringLiteral("zenity")).isEmpty());
    useDirectory(home.path(), QStringLiteral("C.UTF-8"));

    const QString secret = QStringLiteral("tv-4821-密钥");
    struct Case {
        QStringList arguments;
        bool secure;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--password")}, true},
        {{QStringLiteral("--entry"), QStringLiteral("--hide-text"), QStringLiteral("--text=Unlock the archive")}, true},
        {{QStringLiteral("--forms"), QStringLiteral("--add-password=PIN")}, true},
        // The same dialog showing its text: the field is an ordinary node.
        {{QStringLiteral("--entry"), QStringLiteral("--text=Note")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        AtSpiTest::App dialog(ax, QStringLiteral("zenity"), c.arguments);
        ASSERT_TRUE(dialog.ready());
        AXUIElementRef field;
        for (const AtSpiTest::Found& found : AtSpiTest::withRole(AtSpiTest::walk(ax, dialog.window()), QStringLiteral("AXTextField")))
            if (!field) field = found.ref;
        ASSERT_TRUE(field);
        ASSERT_EQ(AtSpiTest::text(ax, field, QStringLiteral("AXSubrole")).value_or(QString()),
                  c.secure ? QStringLiteral("AXSecureTextField") : QString());
        // Typed through the editable-text interface, so a leak of the value would show.
        ASSERT_TRUE(ax.set(field, QStringLiteral("AXValue"), AXValue(secret)));

        SceneState s;
        AtSpiTest::eventually([&] {
            s = engine.snapshot();
            return s.pid == dialog.pid() && !s.nodes.empty();
        });
        ASSERT_EQ(s.pid, dialog.pid());
        EXPECT_EQ(s.bundle, QStringLiteral("zenity"));
        EXPECT_EQ(s.sensitive, c.secure);
        EXPECT_EQ(s.sensitiveReason, c.secure ? QStringLiteral("可见密码框 (AXTextField)") : QString());
        bool fieldIsNode = false;
        for (const Node& n : s.nodes) {
            fieldIsNode = fieldIsNode || n.ref == field;
            if (!c.secure) continue;
            EXPECT_NE(AtSpiTest::text(ax, n.ref, QStringLiteral("AXSubrole")).value_or(QString()), QStringLiteral("AXSecureTextField"))
                << n.summary().toStdString();
            for (const QString* text : {&n.label, &n.title, &n.description, &n.placeholder, &n.identifier, &n.domIdentifier})
                EXPECT_FALSE(text->contains(secret)) << n.summary().toStdString();
        }
        EXPECT_EQ(fieldIsNode, !c.secure);
        if (c.secure) {
            EXPECT_FALSE(s.observation().contains(secret));
            EXPECT_FALSE(s.title.contains(secret));
        }

        // The secret was in the field all along: the dialog hands it over on OK.
        AXUIElementRef ok;
        for (const AtSpiTest::Found& found : AtSpiTest::withRole(AtSpiTest::walk(ax, dialog.window()), QStringLiteral("AXButton")))
            if (found.title.contains(QStringLiteral("OK"))) ok = found.ref;
        ASSERT_TRUE(ok);
        ASSERT_EQ(ax.perform(ok, QStringLiteral("AXPress")), Platform::ActionOutcome::done);
        EXPECT_EQ(dialog.output(5000), std::optional<QString>(secret + u'\n'));
    }
}

TEST_F(PerceptionDesktop, MessageDialogsAndFileChoosersAreWindowsTheSnapshotReads) {
    QTemporaryDir home;
    ASSERT_FALSE(e2e::writeEntry(home.path(), QStringLiteral("zenity"), QStringLiteral("Zenity"), QStringLiteral("zenity")).isEmpty());
    useDirectory(home.path(), QStringLiteral("C.UTF-8"));
    QTemporaryDir files;
    QFile report(files.filePath(QStringLiteral("季度报告-7.txt")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.close();

    struct Case {
        QStringList arguments;
        QString label;  // a node the snapshot must hold
    };
    // GTK 3 gives a message dialog the role "alert" and its file dialog the role "file chooser".
    const std::vector<Case> cases = {
        {{QStringLiteral("--error"), QStringLiteral("--text=磁盘已满")}, QStringLiteral("磁盘已满")},
        {{QStringLiteral("--question"), QStringLiteral("--text=保存更改吗")}, QStringLiteral("保存更改吗")},
        {{QStringLiteral("--file-selection"), QStringLiteral("--filename=") + files.path() + u'/'}, QStringLiteral("季度报告-7.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        AtSpiTest::App dialog(ax, QStringLiteral("zenity"), c.arguments);
        ASSERT_TRUE(dialog.ready()) << "the dialog is no focused window of its application";
        SceneState s;
        const bool found = AtSpiTest::eventually([&] {
            s = engine.snapshot();
            if (s.pid != dialog.pid()) return false;
            for (const Node& n : s.nodes)
                if (n.label.contains(c.label)) return true;
            return false;
        });
        EXPECT_TRUE(found) << s.observation().toStdString();
        EXPECT_TRUE(s.window == dialog.window());
        EXPECT_FALSE(s.sensitive);
        const std::optional<QRectF> frame = AtSpiTest::frame(ax, dialog.window());
        ASSERT_TRUE(frame);
        EXPECT_FALSE(frame->isEmpty());
    }
}
