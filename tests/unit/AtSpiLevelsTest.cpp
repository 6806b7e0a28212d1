// The level fill-in against an application simulated as a table of elements: it asks for exactly what a
// walk within the limits reaches (nothing missing, next to nothing beyond), also where a list the toolkit
// manages holds far more cells than fit under the node cap and its cells' own children push later cells
// out, and it stops when the application fails to answer.

#include "Platform/Linux/AtSpiLevels.h"

#include <atspi/atspi.h>

#include <gtest/gtest.h>

#include <functional>

using Platform::Linux::AtSpiItem;
using Platform::Linux::AtSpiLevelCalls;
using Platform::Linux::AtSpiPrefetch;

namespace {

struct FakeElement {
    int role = ATSPI_ROLE_PANEL;
    bool managed = false;
    std::vector<QByteArray> children;
};

// The application's side: every element it has, and the lists it fails to give.
struct FakeApplication {
    QHash<QByteArray, FakeElement> elements;
    QSet<QByteArray> unreadableLists;
    int next = 0;

    QByteArray add(const QByteArray& parent, int role, bool managed = false) {
        const QByteArray path = "/org/a11y/atspi/accessible/" + QByteArray::number(++next);
        elements.insert(path, {role, managed, {}});
        if (!parent.isEmpty()) elements[parent].children.push_back(path);
        return path;
    }

    // What a walk within `limits` visits, in its order, as "depth path".
    std::vector<QByteArray> walk(const QByteArray& window, const AtSpiPrefetch::Limits& limits) const {
        std::vector<QByteArray> order;
        const std::function<void(const QByteArray&, int)> visit = [&](const QByteArray& path, int depth) {
            if (static_cast<int>(order.size()) >= limits.maxNodes || depth >= limits.maxDepth) return;
            order.push_back(QByteArray::number(depth) + ' ' + path);
            const std::vector<QByteArray>& kids = elements.value(path).children;
            for (int i = 0; i < std::min<int>(static_cast<int>(kids.size()), limits.maxChildren); ++i)
                visit(kids[static_cast<std::size_t>(i)], depth + 1);
        };
        visit(window, 0);
        return order;
    }
};

// The fetch's side: what it asked for, answered at each wait as the application would.
struct Fetch {
    explicit Fetch(const FakeApplication& application) : app(application) {}

    const FakeApplication& app;
    QHash<QByteArray, AtSpiItem> all;
    QSet<QByteArray> elementsAsked, listsAsked;
    QHash<QByteArray, int> listAsks;
    // Elements and lists asked for again.
    int askedTwice = 0;
    int waits = 0;
    std::vector<std::function<void()>> pending;

    AtSpiLevelCalls calls() {
        return {[this](const QByteArray& path) {
                    askedTwice += elementsAsked.contains(path);
                    elementsAsked.insert(path);
                    pending.push_back([this, path] {
                        const auto found = app.elements.constFind(path);
                        if (found == app.elements.cend()) return;
                        AtSpiItem& item = all[path];
                        item.role = found->role;
                        item.states = found->managed ? 1ull << ATSPI_STATE_MANAGES_DESCENDANTS : 0;
                        item.childCount = static_cast<int>(found->children.size());
                        if (item.childCount == 0) {
                            item.children.clear();
                            item.childrenKnown = true;
                        }
                    });
                },
                [this](const QByteArray& path) {
                    askedTwice += listsAsked.contains(path);
                    listsAsked.insert(path);
                    ++listAsks[path];
                    pending.push_back([this, path] {
                        if (app.unreadableLists.contains(path)) return;
                        AtSpiItem& item = all[path];
                        item.children = app.elements.value(path).children;
                        item.childrenKnown = true;
                    });
                },
                [this] {
                    ++waits;
                    for (const auto& answer : std::exchange(pending, {})) answer();
                    return true;
                }};
    }

    std::vector<QByteArray> reached(const QByteArray& window, const AtSpiPrefetch::Limits& limits) const {
        std::vector<QByteArray> order;
        for (const auto& step : Platform::Linux::reachable(all, window, limits))
            order.push_back(QByteArray::number(step.depth) + ' ' + step.path);
        return order;
    }
};

struct Window {
    FakeApplication app;
    QByteArray window;
    // An element outside the managed list.
    QByteArray place;
};

// A file chooser's window: panes, a sidebar of places, a managed table of `files` rows, each row four cells
// of which the first and the last hold an icon and a text (in the first `rich` rows only, when given), and
// buttons after the table.
Window chooser(int files, int rich = -1) {
    Window w;
    w.window = w.app.add({}, ATSPI_ROLE_FILE_CHOOSER);
    QByteArray pane = w.window;
    for (int i = 0; i < 4; ++i) pane = w.app.add(pane, ATSPI_ROLE_FILLER);
    const QByteArray sidebar = w.app.add(pane, ATSPI_ROLE_LIST);
    for (int i = 0; i < 12; ++i) w.place = w.app.add(w.app.add(sidebar, ATSPI_ROLE_LIST_ITEM), ATSPI_ROLE_LABEL);
    const QByteArray table = w.app.add(w.app.add(pane, ATSPI_ROLE_SCROLL_PANE), ATSPI_ROLE_TABLE, true);
    for (int i = 0; i < 4; ++i) w.app.add(table, ATSPI_ROLE_TABLE_COLUMN_HEADER);
    for (int row = 0; row < files; ++row)
        for (int column = 0; column < 4; ++column) {
            const QByteArray cell = w.app.add(table, ATSPI_ROLE_TABLE_CELL);
            if ((column == 0 || column == 3) && (rich < 0 || row < rich))
                for (int part = 0; part < 2; ++part) w.app.add(cell, ATSPI_ROLE_TABLE_CELL);
        }
    for (int i = 0; i < 3; ++i) w.app.add(pane, ATSPI_ROLE_PUSH_BUTTON);
    return w;
}

// A managed list of `rows` single-cell rows, nothing inside the cells.
Window plainList(int rows) {
    Window w;
    w.window = w.app.add({}, ATSPI_ROLE_DIALOG);
    const QByteArray table = w.app.add(w.app.add(w.window, ATSPI_ROLE_SCROLL_PANE), ATSPI_ROLE_TABLE, true);
    for (int i = 0; i < rows; ++i) w.app.add(table, ATSPI_ROLE_TABLE_CELL);
    w.app.add(w.window, ATSPI_ROLE_PUSH_BUTTON);
    return w;
}

AtSpiPrefetch::Limits limits(int nodes, int depth = 36, int children = 650) {
    AtSpiPrefetch::Limits limits;
    limits.maxNodes = nodes;
    limits.maxDepth = depth;
    limits.maxChildren = children;
    return limits;
}

struct Case {
    const char* name;
    std::function<Window()> make;
    AtSpiPrefetch::Limits limits;
    // Elements asked for that the walk does not reach, at the most: those a level reaches before the
    // levels below it push them beyond the cap.
    int overRead;
    // Round trips at the most.
    int waits;
};

TEST(AtSpiLevels, AsksForWhatTheWalkReachesAndNextToNothingElse) {
    const std::vector<Case> cases = {
        // The buttons after the table are asked for at their level, before the cells push them out.
        {"file chooser beyond the cap", [] { return chooser(400); }, limits(650), 3, 14},
        {"file chooser, a small cap", [] { return chooser(400); }, limits(100), 3, 14},
        // The first cells tell of more children than the later ones have.
        {"file chooser, icons in the first rows only", [] { return chooser(400, 10); }, limits(650), 3, 14},
        {"file chooser within the cap", [] { return chooser(20); }, limits(650), 0, 14},
        // The cells' icons and texts lie below the depth limit: they take no room.
        {"file chooser cut at the cells", [] { return chooser(400); }, limits(650, 8), 3, 14},
        {"file chooser, few children kept", [] { return chooser(400); }, limits(650, 36, 50), 0, 14},
        {"list beyond the cap", [] { return plainList(1000); }, limits(650), 1, 6},
        {"list shorter than a probe", [] { return plainList(10); }, limits(650), 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Window w = c.make();
        Fetch fetch(w.app);
        fetch.all[w.window].path = w.window;
        fetch.all[w.window].stale = true;
        ASSERT_TRUE(Platform::Linux::fillLevels(fetch.all, w.window, c.limits, fetch.calls()));

        const std::vector<QByteArray> truth = w.app.walk(w.window, c.limits);
        EXPECT_EQ(fetch.reached(w.window, c.limits), truth);
        int beyond = 0;
        QSet<QByteArray> visited;
        for (const QByteArray& line : truth) visited.insert(line.mid(line.indexOf(' ') + 1));
        for (const QByteArray& path : fetch.elementsAsked) beyond += !visited.contains(path);
        for (const QByteArray& path : visited) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_TRUE(fetch.elementsAsked.contains(path));
            EXPECT_NE(fetch.all.value(path).role, 0);
        }
        EXPECT_LE(beyond, c.overRead);
        EXPECT_LE(fetch.waits, c.waits);
        EXPECT_EQ(fetch.askedTwice, 0);
    }
}

// What the application's cache listed and what an event left stale: the listed elements are not asked for
// again, the stale ones are, and the result is the same walk.
TEST(AtSpiLevels, AsksAgainOnlyForStaleElements) {
    const Window w = chooser(400);
    const AtSpiPrefetch::Limits within = limits(650);
    Fetch first(w.app);
    first.all[w.window].path = w.window;
    first.all[w.window].stale = true;
    ASSERT_TRUE(Platform::Linux::fillLevels(first.all, w.window, within, first.calls()));

    Fetch again(w.app);
    again.all = first.all;
    again.all[w.place].stale = true;
    ASSERT_TRUE(Platform::Linux::fillLevels(again.all, w.window, within, again.calls()));
    EXPECT_EQ(again.elementsAsked, QSet<QByteArray>{w.place});
    EXPECT_TRUE(again.listsAsked.isEmpty());
    EXPECT_EQ(again.reached(w.window, within), w.app.walk(w.window, within));
}

// An application that fails to give some lists: each is asked for twice at the most, the fill-in ends,
// and what the walk then reaches was all asked for.
TEST(AtSpiLevels, EndsWhenListsCannotBeRead) {
    Window w = chooser(400);
    for (auto it = w.app.elements.cbegin(); it != w.app.elements.cend(); ++it)
        if (it->role == ATSPI_ROLE_TABLE_CELL && !it->children.empty()) w.app.unreadableLists.insert(it.key());
    Fetch fetch(w.app);
    fetch.all[w.window].path = w.window;
    fetch.all[w.window].stale = true;
    ASSERT_TRUE(Platform::Linux::fillLevels(fetch.all, w.window, limits(650), fetch.calls()));
    EXPECT_GT(fetch.askedTwice, 0);
    EXPECT_LE(fetch.askedTwice, static_cast<int>(fetch.listsAsked.size()));
    for (auto it = fetch.listAsks.cbegin(); it != fetch.listAsks.cend(); ++it) EXPECT_LE(*it, 2) << it.key().toStdString();
    const std::vector<QByteArray> reached = fetch.reached(w.window, limits(650));
    EXPECT_EQ(reached.size(), 650u);
    for (const QByteArray& line : reached) EXPECT_TRUE(fetch.elementsAsked.contains(line.mid(line.indexOf(' ') + 1)));
}

// A wait that fails ends the fill-in at once.
TEST(AtSpiLevels, StopsWhenAWaitFails) {
    const Window w = chooser(400);
    Fetch fetch(w.app);
    fetch.all[w.window].path = w.window;
    fetch.all[w.window].stale = true;
    AtSpiLevelCalls calls = fetch.calls();
    const auto answer = calls.wait;
    calls.wait = [&] { return answer() && fetch.waits < 3; };
    EXPECT_FALSE(Platform::Linux::fillLevels(fetch.all, w.window, limits(650), calls));
    EXPECT_EQ(fetch.waits, 3);
}

}  // namespace
