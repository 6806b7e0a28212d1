// Snapshots served from the tree kept between them, on real applications changed by real input (and on a
// web page, by its own script): after every action the snapshot reads, node for node and text for text,
// what a live walk of the same window reads, and a window nothing happened to is served from the kept tree
// as it is.

#include "AppSession.h"
#include "AtSpiSuite.h"
#include "ChromiumPage.h"

#include "Platform/Linux/AtSpiCache.h"
#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/X11Connection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace AtSpiTest;
using Platform::Linux::AtSpiServed;

namespace {

QString describe(const std::optional<AXValue>& value) {
    if (!value) return QStringLiteral("-");
    if (const QString* text = std::get_if<QString>(&*value)) return u'"' + *text + u'"';
    if (const bool* flag = std::get_if<bool>(&*value)) return *flag ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral("?");
}

// The walk of a snapshot, element by element as one line each: the same limits (650 elements, 36 levels,
// 650 children) and the same attributes (role and children of every element, the rest for the roles it
// records, and the value of those whose text it reads).
std::vector<QString> snapshotRead(AtSpiAccessibility& ax, const AXUIElementRef& window) {
    std::vector<QString> lines;
    const std::function<void(const AXUIElementRef&, int)> visit = [&](const AXUIElementRef& element, int depth) {
        if (lines.size() >= 650 || depth >= 36) return;
        const QString role = text(ax, element, QStringLiteral("AXRole")).value_or(QString());
        const auto* object = element.as<Platform::Linux::AtSpiElement>();
        QString line = QString::number(depth) + u' ' + QString::fromUtf8(object ? object->path : QByteArray()) +
                       u' ' + role;
        if (Platform::Linux::AtSpiRoles::recorded(role)) {
            for (const char* attribute : {"AXSubrole", "AXTitle", "AXDescription", "AXPlaceholderValue",
                                          "AXDOMIdentifier", "AXIdentifier", "AXFocused", "AXEnabled"})
                line += u' ' + describe(ax.copy(element, QString::fromLatin1(attribute)));
            const std::optional<QRectF> box = frame(ax, element);
            line += box ? QStringLiteral(" %1,%2 %3x%4").arg(box->x()).arg(box->y()).arg(box->width()).arg(box->height())
                        : QStringLiteral(" no frame");
            if (Platform::Linux::AtSpiRoles::textRead(role))
                line += QStringLiteral(" value ") + describe(ax.copy(element, QStringLiteral("AXValue")));
        }
        lines.push_back(line);
        std::vector<AXUIElementRef> kids = children(ax, element);
        if (kids.size() > 650) kids.resize(650);
        for (const AXUIElementRef& kid : kids) visit(kid, depth + 1);
    };
    visit(window, 0);
    return lines;
}

struct Comparison {
    std::vector<std::string> differences;
    std::optional<AtSpiServed> served;
    // What the snapshot read.
    std::vector<QString> read;
};

// Where what a snapshot read differs from what a live walk read, element by element.
std::vector<std::string> differencesBetween(const std::vector<QString>& live, const std::vector<QString>& kept) {
    std::vector<std::string> differences;
    if (kept.size() != live.size())
        differences.push_back(std::to_string(kept.size()) + " elements instead of " + std::to_string(live.size()));
    for (std::size_t i = 0; i < std::min(kept.size(), live.size()); ++i)
        if (kept[i] != live[i])
            differences.push_back("live: " + live[i].toStdString() + "\n   snapshot: " + kept[i].toStdString());
    return differences;
}

// A snapshot of `window` against live walks before and after it; only a window that held still between
// the two live walks counts.
Comparison snapshotAgainstLive(AtSpiAccessibility& ax, const AXUIElementRef& window) {
    for (int attempt = 0; attempt < 6; ++attempt) {
        const std::vector<QString> before = snapshotRead(ax, window);
        Comparison result;
        std::vector<QString> kept;
        {
            const std::unique_ptr<Platform::SnapshotScope> scope = ax.beginSnapshot(window);
            if (!scope) return {{"the snapshot's fetch failed"}, {}};
            result.served = ax.lastSnapshotServed();
            kept = snapshotRead(ax, window);
        }
        if (snapshotRead(ax, window) != before) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        result.read = kept;
        result.differences = differencesBetween(before, kept);
        return result;
    }
    return {{"the window never held still for two live walks"}, {}};
}

const char* servedName(std::optional<AtSpiServed> served) {
    if (!served) return "nothing";
    switch (*served) {
    case AtSpiServed::fetched: return "fetched";
    case AtSpiServed::refreshed: return "refreshed";
    case AtSpiServed::reused: return "reused";
    }
    return "?";
}

struct Step {
    const char* name;
    std::function<void(e2e::UserInput&, AtSpiAccessibility&, const AXUIElementRef& window)> act;
    // Once the step is done, an element of this role reads this text (its title or value), so the step
    // changed a text the comparison covers; empty for a step that need not.
    QString role = {};
    QString text = {};
};

// Whether `read` has an element of `role` that reads `text`.
bool reads(const std::vector<QString>& read, const QString& role, const QString& text) {
    const QString quoted = u'"' + text + u'"';
    return std::any_of(read.begin(), read.end(), [&](const QString& line) {
        return line.contains(u' ' + role + u' ') && line.contains(quoted);
    });
}

// The centre of the first element below `window` with `role` whose title starts with `title`.
std::optional<QPointF> centreOf(AtSpiAccessibility& ax, const AXUIElementRef& window, const QString& role,
                                const QString& title) {
    for (const Found& found : withRole(walk(ax, window, 650), role))
        if (found.title.startsWith(title))
            if (const std::optional<QRectF> box = frame(ax, found.ref); box && !box->isEmpty()) return box->center();
    return std::nullopt;
}

void clickOn(e2e::UserInput& user, AtSpiAccessibility& ax, const AXUIElementRef& window, const QString& role,
             const QString& title) {
    const std::optional<QPointF> at = centreOf(ax, window, role, title);
    ASSERT_TRUE(at) << "no " << role.toStdString() << " " << title.toStdString();
    user.click(*at);
}

void scrollOver(Display* display, QPointF at, int button, int clicks) {
    XTestFakeMotionEvent(display, -1, int(at.x()), int(at.y()), CurrentTime);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, static_cast<unsigned>(button), True, CurrentTime);
        XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
    }
    XSync(display, False);
}

// One application to act on; `start` starts it, showing `folder` (of `files` files) where it shows a folder.
struct Case {
    const char* name;
    std::function<std::shared_ptr<App>(AtSpiAccessibility& ax, const QString& folder)> start;
    std::function<std::vector<Step>(Display*, const QString& folder)> steps;
    int files = 60;
};

std::function<std::shared_ptr<App>(AtSpiAccessibility&, const QString&)> program(
    const QString& name, std::function<QStringList(const QString& folder)> arguments) {
    return [name, arguments](AtSpiAccessibility& ax, const QString& folder) {
        return std::make_shared<App>(ax, name, arguments(folder));
    };
}

// Chromium on the loopback page; the handle keeps the page's server and profile as long as the browser.
std::shared_ptr<App> chromium(AtSpiAccessibility& ax, const QString&) {
    auto page = std::make_shared<ChromiumPage>(ax);
    if (!page->ready()) return nullptr;
    return std::shared_ptr<App>(page, &page->app());
}

// Clicks the text field `title` and types `text` into it once it holds the focus.
void typeIntoField(e2e::UserInput& user, AtSpiAccessibility& ax, const AXUIElementRef& window, const QString& title,
                   const QString& text) {
    clickOn(user, ax, window, QStringLiteral("AXTextField"), title);
    const auto focused = [&] {
        for (const Found& found : withRole(walk(ax, window, 650), QStringLiteral("AXTextField")))
            if (found.title.startsWith(title)) {
                const std::optional<AXValue> value = ax.copy(found.ref, QStringLiteral("AXFocused"));
                return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
            }
        return false;
    };
    ASSERT_TRUE(eventually(focused, 5)) << "the field " << title.toStdString() << " did not take the focus";
    user.type(text);
}

QStringList rows(int count) {
    QStringList arguments = {QStringLiteral("--list"), QStringLiteral("--column=名称"), QStringLiteral("--column=Value")};
    for (int i = 0; i < count; ++i) arguments << QStringLiteral("行 %1").arg(i) << QStringLiteral("value %1").arg(i);
    return arguments;
}

// The middle of the window, where each of these windows has its list or its text.
QPointF middleOf(AtSpiAccessibility& ax, const AXUIElementRef& window) {
    return frame(ax, window).value_or(QRectF(0, 0, 400, 400)).center();
}

std::vector<Case> cases() {
    const auto none = [](const QString&) { return QStringList(); };
    const auto fileChooser = program(QStringLiteral("zenity"), [](const QString& folder) {
        return QStringList{QStringLiteral("--file-selection"), QStringLiteral("--filename=") + folder + u'/'};
    });
    // Another program renames the file `from` to `to`, which moves its row.
    const auto fileChooserSteps = [](const QString& from, const QString& to) {
        return [from, to](Display* display, const QString& folder) {
            return std::vector<Step>{
                {"click a file", [](auto& user, auto& ax, auto& w) { user.click(middleOf(ax, w)); }},
                {"scroll the files", [display](auto&, auto& ax, auto& w) { scrollOver(display, middleOf(ax, w), 5, 4); }},
                {"rename a file", [folder, from, to](auto&, auto&, auto&) {
                     ASSERT_TRUE(QFile::rename(folder + u'/' + from, folder + u'/' + to));
                 },
                 QStringLiteral("AXCell"), to},
                {"type a name", [](auto& user, auto&, auto&) { user.type(QStringLiteral("file-01")); }},
            };
        };
    };
    return {
        {"Calculator", program(QStringLiteral("gnome-calculator"), none),
         [](Display*, const QString&) {
             return std::vector<Step>{
                 {"click 7", [](auto& user, auto& ax, auto& w) { clickOn(user, ax, w, QStringLiteral("AXButton"), QStringLiteral("7")); },
                  QStringLiteral("AXTextArea"), QStringLiteral("7")},
                 {"click +", [](auto& user, auto& ax, auto& w) { clickOn(user, ax, w, QStringLiteral("AXButton"), QStringLiteral("+")); },
                  QStringLiteral("AXTextArea"), QStringLiteral("7+")},
                 {"type 2", [](auto& user, auto&, auto&) { user.type(QStringLiteral("2")); },
                  QStringLiteral("AXTextArea"), QStringLiteral("7+2")},
                 {"press Return", [](auto& user, auto&, auto&) { user.key(XK_Return); },
                  QStringLiteral("AXTextArea"), QStringLiteral("9")},
                 {"open the main menu", [](auto& user, auto& ax, auto& w) {
                      // The rightmost of the header's menu buttons.
                      std::optional<QPointF> at;
                      for (const Found& found : withRole(walk(ax, w, 650), QStringLiteral("AXButton")))
                          if (found.title == QLatin1String("GtkMenuButton"))
                              if (const auto box = frame(ax, found.ref); box && !box->isEmpty() && (!at || box->center().x() > at->x()))
                                  at = box->center();
                      ASSERT_TRUE(at) << "no menu button";
                      user.click(*at);
                  }},
                 {"close the menu", [](auto& user, auto&, auto&) { user.key(XK_Escape); }},
             };
         }},
        {"Editor", program(QStringLiteral("mousepad"), [](const QString&) { return QStringList{QStringLiteral("--disable-server")}; }),
         [](Display*, const QString&) {
             return std::vector<Step>{
                 {"type a line", [](auto& user, auto&, auto&) { user.type(QStringLiteral("hello world")); user.key(XK_Return); },
                  QStringLiteral("AXTextArea"), QStringLiteral("hello world\n")},
                 {"type more", [](auto& user, auto&, auto&) { user.type(QStringLiteral("second line")); },
                  QStringLiteral("AXTextArea"), QStringLiteral("hello world\nsecond line")},
                 {"open the first menu", [](auto& user, auto& ax, auto& w) {
                      std::optional<QPointF> at;
                      for (const Found& found : withRole(walk(ax, w, 650), QStringLiteral("AXMenuButton")))
                          if (const auto box = frame(ax, found.ref); box && !box->isEmpty()) { at = box->center(); break; }
                      ASSERT_TRUE(at) << "no menu";
                      user.click(*at);
                  }},
                 {"close the menu", [](auto& user, auto&, auto&) { user.key(XK_Escape); }},
             };
         }},
        {"List", program(QStringLiteral("zenity"), [](const QString&) { return rows(120); }),
         [](Display* display, const QString&) {
             return std::vector<Step>{
                 {"scroll down", [display](auto&, auto& ax, auto& w) { scrollOver(display, middleOf(ax, w), 5, 6); }},
                 {"click a row", [](auto& user, auto& ax, auto& w) { user.click(middleOf(ax, w)); }},
                 {"move down with the keys", [](auto& user, auto&, auto&) { user.key(XK_Down); user.key(XK_Down); }},
                 {"scroll back up", [display](auto&, auto& ax, auto& w) { scrollOver(display, middleOf(ax, w), 4, 6); }},
             };
         }},
        {"FileChooser", fileChooser, fileChooserSteps(QStringLiteral("file-07.txt"), QStringLiteral("renamed-07.txt"))},
        // More files than a walk visits: the rows beyond its reach are left out, the icons and names of their
        // cells with them, and the last file renamed to come first moves into its reach.
        {"FileChooserBeyondTheCap", fileChooser,
         fileChooserSteps(QStringLiteral("file-399.txt"), QStringLiteral("a-renamed.txt")), 400},
        {"ChromiumPage", chromium,
         [](Display*, const QString&) {
             return std::vector<Step>{
                 {"click Add item", [](auto& user, auto& ax, auto& w) { clickOn(user, ax, w, QStringLiteral("AXButton"), QStringLiteral("Add item")); },
                  QStringLiteral("AXStaticText"), QStringLiteral("Item 2")},
                 {"type a name", [](auto& user, auto& ax, auto& w) { typeIntoField(user, ax, w, QStringLiteral("Name"), QStringLiteral("Ada")); },
                  QStringLiteral("AXTextField"), QStringLiteral("Ada")},
                 {"tick the box", [](auto& user, auto& ax, auto& w) { clickOn(user, ax, w, QStringLiteral("AXCheckBox"), QStringLiteral("I agree")); }},
                 // The page changes its text, its list and its field 300 ms after the click.
                 {"let a timer change the page", [](auto& user, auto& ax, auto& w) { clickOn(user, ax, w, QStringLiteral("AXButton"), QStringLiteral("Change later")); },
                  QStringLiteral("AXTextField"), QStringLiteral("Set by the page")},
             };
         }},
    };
}

class AtSpiSnapshotCache : public SharedBackend<::testing::TestWithParam<Case>> {};

TEST_P(AtSpiSnapshotCache, EverySnapshotReadsWhatALiveWalkReadsAfterEachAction) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/files");
    QDir().mkpath(folder);
    for (int i = 0; i < GetParam().files; ++i) {
        QFile file(folder + QStringLiteral("/file-%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        if (file.open(QIODevice::WriteOnly)) file.write("x\n");
    }
    const std::shared_ptr<App> started = GetParam().start(*ax, folder);
    ASSERT_TRUE(started && started->ready());
    App& app = *started;
    // Let the window fill (a file chooser lists its folder after it shows).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Platform::Linux::DisplayHandle display = Platform::Linux::openDisplay();
    ASSERT_TRUE(display);
    e2e::UserInput user(display.get());

    int kept = 0;
    const auto check = [&](const char* after) {
        SCOPED_TRACE(after);
        const Comparison comparison = snapshotAgainstLive(*ax, app.window());
        EXPECT_TRUE(comparison.differences.empty()) << ::testing::PrintToString(comparison.differences);
        if (comparison.served && *comparison.served != AtSpiServed::fetched) ++kept;
        std::printf("%s, after %s: %s\n", GetParam().name, after, servedName(comparison.served));
        return comparison.read;
    };
    check("the first snapshot");
    // Once the application has settled (a file chooser still fills in its icons), the kept tree of the
    // window nothing happens to is used as it is.
    EXPECT_TRUE(eventually([&] {
        const std::unique_ptr<Platform::SnapshotScope> scope = ax->beginSnapshot(app.window());
        return scope && ax->lastSnapshotServed() == AtSpiServed::reused;
    }));
    for (const Step& step : GetParam().steps(display.get(), folder)) {
        step.act(user, *ax, app.window());
        if (::testing::Test::HasFatalFailure()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const std::vector<QString> read = check(step.name);
        if (!step.role.isEmpty())
            EXPECT_TRUE(reads(read, step.role, step.text))
                << step.name << ": no " << step.role.toStdString() << " reads " << step.text.toStdString() << " in\n"
                << QStringList(read.begin(), read.end()).join(u'\n').toStdString();
    }
    // The kept tree served some of the snapshots after actions, or this test proved nothing of it.
    EXPECT_GT(kept, 0);
}

INSTANTIATE_TEST_SUITE_P(Applications, AtSpiSnapshotCache, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A window started a moment ago whose first reader is the snapshot: GTK 4 puts its accessibles on the bus
// only as they are first asked for, so the snapshot's fetch is what makes them, below the few it lists.
struct FreshCase {
    const char* name;
    QString program;
    QStringList arguments;
    // An element of this role with this title is deep in the window, among the ones the fetch made.
    QString role;
    QString title;
};

class AtSpiFreshSnapshot : public SharedBackend<::testing::TestWithParam<FreshCase>> {};

TEST_P(AtSpiFreshSnapshot, TheFirstSnapshotOfANewWindowReadsWhatALiveWalkReads) {
    const FreshCase& fresh = GetParam();
    // A window still changing between the live walks after the snapshot proves nothing: another one is started.
    for (int attempt = 0; attempt < 4; ++attempt) {
        App app(*ax, fresh.program, fresh.arguments);
        ASSERT_TRUE(app.ready());
        // Settled as a window is by the time a user gives a command in it; nothing reads it meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<QString> kept;
        {
            const std::unique_ptr<Platform::SnapshotScope> scope = ax->beginSnapshot(app.window());
            ASSERT_TRUE(scope) << "the snapshot's fetch failed";
            EXPECT_EQ(ax->lastSnapshotServed(), AtSpiServed::fetched);
            kept = snapshotRead(*ax, app.window());
        }
        const std::vector<QString> live = snapshotRead(*ax, app.window());
        if (snapshotRead(*ax, app.window()) != live) continue;
        const std::vector<std::string> differences = differencesBetween(live, kept);
        EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
        EXPECT_TRUE(reads(kept, fresh.role, fresh.title))
            << "no " << fresh.role.toStdString() << " " << fresh.title.toStdString() << " in\n"
            << QStringList(kept.begin(), kept.end()).join(u'\n').toStdString();
        // The next snapshot, from the tree kept with what the first one had put on the bus.
        const Comparison next = snapshotAgainstLive(*ax, app.window());
        EXPECT_TRUE(next.differences.empty()) << ::testing::PrintToString(next.differences);
        EXPECT_NE(next.served, AtSpiServed::fetched);
        return;
    }
    FAIL() << "no window held still for two live walks after its first snapshot";
}

INSTANTIATE_TEST_SUITE_P(Applications, AtSpiFreshSnapshot,
                         ::testing::Values(FreshCase{"Calculator", QStringLiteral("gnome-calculator"), {},
                                                     QStringLiteral("AXStaticText"), QStringLiteral("7")},
                                           FreshCase{"Editor", QStringLiteral("mousepad"),
                                                     {QStringLiteral("--disable-server")},
                                                     QStringLiteral("AXMenuButton"), QStringLiteral("File")}),
                         [](const ::testing::TestParamInfo<FreshCase>& info) { return std::string(info.param.name); });

}  // namespace
