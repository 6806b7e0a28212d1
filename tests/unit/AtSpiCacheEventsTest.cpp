// What each accessibility event makes the kept tree fetch again: exactly the elements, lists or subtrees
// it names, and the whole tree when it names something the cache cannot follow.

#include "Platform/Linux/AtSpiCache.h"

#include <gtest/gtest.h>

using Platform::Linux::AtSpiChanges;
using Platform::Linux::AtSpiEvent;

namespace {

const QByteArray path = "/org/a11y/atspi/accessible/42";

struct Case {
    const char* interface;
    const char* member;
    const char* detail;
    // nullopt: the whole tree is in doubt.
    std::optional<AtSpiChanges> changes;
};

AtSpiChanges elements(bool focus = false) {
    AtSpiChanges changes;
    changes.elements.insert(path);
    changes.focus = focus;
    return changes;
}
AtSpiChanges children() {
    AtSpiChanges changes;
    changes.children.insert(path);
    return changes;
}
AtSpiChanges subtree(bool focus = false) {
    AtSpiChanges changes;
    changes.subtrees.insert(path);
    changes.focus = focus;
    return changes;
}

TEST(AtSpiCacheEvents, EachEventFetchesAgainWhatItNamesOrEverything) {
    constexpr const char* object = "org.a11y.atspi.Event.Object";
    const std::vector<Case> cases = {
        {object, "ChildrenChanged", "add", children()},
        {object, "ChildrenChanged", "remove", children()},
        {object, "PropertyChange", "accessible-name", elements()},
        {object, "PropertyChange", "accessible-description", elements()},
        {object, "PropertyChange", "accessible-parent", std::nullopt},
        {object, "StateChanged", "showing", elements()},
        {object, "StateChanged", "focused", elements(true)},
        {object, "BoundsChanged", "", elements()},
        {object, "TextChanged", "insert", elements()},
        {object, "AttributesChanged", "", elements()},
        {object, "VisibleDataChanged", "", subtree()},
        {object, "ModelChanged", "", subtree()},
        {object, "RowInserted", "", subtree()},
        {object, "SelectionChanged", "", subtree()},
        {object, "ActiveDescendantChanged", "", subtree(true)},
        {object, "SomethingNew", "", std::nullopt},
        {"org.a11y.atspi.Event.Focus", "Focus", "", elements(true)},
        {"org.a11y.atspi.Event.Window", "activate", "", std::nullopt},
        {"org.a11y.atspi.Event.Window", "create", "", std::nullopt},
        {"org.a11y.atspi.Event.Document", "load-complete", "", std::nullopt},
        {"org.a11y.atspi.Cache", "AddAccessible", "", std::nullopt},  // no parent could be read
        {"org.a11y.atspi.Cache", "Unknown", "", std::nullopt},
        {"org.freedesktop.DBus.Properties", "PropertiesChanged", "", std::nullopt},
        {"org.a11y.atspi.Event.Mouse", "Abs", "", AtSpiChanges{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.interface) + "." + c.member + " " + c.detail);
        AtSpiChanges changes;
        const bool followed = noteEvent({":1.7", path, c.interface, c.member, c.detail, ""}, changes);
        ASSERT_EQ(followed, c.changes.has_value());
        if (!followed) continue;
        EXPECT_EQ(changes.elements, c.changes->elements);
        EXPECT_EQ(changes.children, c.changes->children);
        EXPECT_EQ(changes.subtrees, c.changes->subtrees);
        EXPECT_EQ(changes.focus, c.changes->focus);
    }
}

TEST(AtSpiCacheEvents, TheCachesAdditionsAndRemovalsNameTheListsToFetchAgain) {
    AtSpiChanges added;
    ASSERT_TRUE(noteEvent({":1.7", path, "org.a11y.atspi.Cache", "AddAccessible", "", "/parent"}, added));
    EXPECT_EQ(added.listed, QSet<QByteArray>{path});
    EXPECT_EQ(added.elements, QSet<QByteArray>{path});
    EXPECT_EQ(added.children, QSet<QByteArray>{"/parent"});
    AtSpiChanges removed;
    ASSERT_TRUE(noteEvent({":1.7", path, "org.a11y.atspi.Cache", "RemoveAccessible", "", ""}, removed));
    EXPECT_EQ(removed.removed, QSet<QByteArray>{path});
    EXPECT_FALSE(removed.empty());
}

TEST(AtSpiCacheEvents, ChangesAddUpAndOnlyNoneAtAllIsEmpty) {
    AtSpiChanges changes;
    EXPECT_TRUE(changes.empty());
    ASSERT_TRUE(noteEvent({":1.7", "/a", "org.a11y.atspi.Event.Mouse", "Abs", "", ""}, changes));
    EXPECT_TRUE(changes.empty());
    ASSERT_TRUE(noteEvent({":1.7", "/a", "org.a11y.atspi.Event.Object", "StateChanged", "checked", ""}, changes));
    ASSERT_TRUE(noteEvent({":1.7", "/b", "org.a11y.atspi.Event.Object", "ChildrenChanged", "add", ""}, changes));
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(changes.elements, QSet<QByteArray>{"/a"});
    EXPECT_EQ(changes.children, QSet<QByteArray>{"/b"});
    EXPECT_FALSE(changes.focus);
}

}  // namespace
