// What a fetch takes from an application's announcements: the item of each Cache.AddAccessible as GetItems
// would list it, only those the application sent once the fetch began listening, and what an announcement
// changes of an element the fetch already holds.

#include "Platform/Linux/AtSpiAnnounced.h"
#include "Platform/Linux/AtSpiReplies.h"
#include "Platform/Linux/DBusRefs.h"

#include <atspi/atspi.h>

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using Platform::Linux::AtSpiAnnounced;
using Platform::Linux::AtSpiItem;
using Platform::Linux::DBusMessagePtr;

namespace {

struct Announcement {
    QByteArray path;
    QByteArray parent = "/org/gtk/a11y/parent";
    int index = 2;
    int childCount = 1;
    std::vector<const char*> interfaces = {"org.a11y.atspi.Accessible", "org.a11y.atspi.Component",
                                           "org.a11y.atspi.Text"};
    const char* name = "7";
    std::uint32_t role = ATSPI_ROLE_PUSH_BUTTON;
    const char* description = "seven";
    std::uint32_t states[2] = {(1u << ATSPI_STATE_SHOWING) | (1u << ATSPI_STATE_SENSITIVE), 1u};
};

void appendReference(DBusMessageIter* into, const char* path) {
    DBusMessageIter reference;
    const char* name = ":1.7";
    dbus_message_iter_open_container(into, DBUS_TYPE_STRUCT, nullptr, &reference);
    dbus_message_iter_append_basic(&reference, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(&reference, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(into, &reference);
}

// The signal GTK 4 sends for an accessible it puts on the bus, ((so)(so)(so)iiassusau).
DBusMessagePtr signalOf(const Announcement& item, const char* member = "AddAccessible") {
    DBusMessagePtr signal(dbus_message_new_signal("/org/a11y/atspi/cache", "org.a11y.atspi.Cache", member));
    DBusMessageIter iter, fields, list;
    dbus_message_iter_init_append(signal.get(), &iter);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &fields);
    appendReference(&fields, item.path.constData());
    appendReference(&fields, "/org/a11y/atspi/accessible/root");
    appendReference(&fields, item.parent.constData());
    const dbus_int32_t index = item.index, count = item.childCount;
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_INT32, &index);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_INT32, &count);
    dbus_message_iter_open_container(&fields, DBUS_TYPE_ARRAY, "s", &list);
    for (const char* name : item.interfaces) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &name);
    dbus_message_iter_close_container(&fields, &list);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &item.name);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_UINT32, &item.role);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &item.description);
    dbus_message_iter_open_container(&fields, DBUS_TYPE_ARRAY, "u", &list);
    for (const std::uint32_t word : item.states) dbus_message_iter_append_basic(&list, DBUS_TYPE_UINT32, &word);
    dbus_message_iter_close_container(&fields, &list);
    dbus_message_iter_close_container(&iter, &fields);
    return signal;
}

TEST(AtSpiAnnounced, AnAnnouncementReadsAsGetItemsListsTheItem) {
    const DBusMessagePtr signal = signalOf({"/org/gtk/a11y/button"});
    const std::optional<AtSpiItem> item = Platform::Linux::announcedOf(signal.get());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path, "/org/gtk/a11y/button");
    EXPECT_EQ(item->parent, "/org/gtk/a11y/parent");
    EXPECT_EQ(item->index, 2);
    EXPECT_EQ(item->childCount, 1);
    EXPECT_EQ(item->interfaces, Platform::Linux::InterfaceComponent | Platform::Linux::InterfaceText);
    EXPECT_TRUE(item->interfacesKnown);
    EXPECT_EQ(item->name, QStringLiteral("7"));
    EXPECT_EQ(item->role, ATSPI_ROLE_PUSH_BUTTON);
    EXPECT_EQ(item->description, QStringLiteral("seven"));
    EXPECT_EQ(item->states, (std::uint64_t{1} << ATSPI_STATE_SHOWING) | (std::uint64_t{1} << ATSPI_STATE_SENSITIVE) |
                                (std::uint64_t{1} << 32));
    EXPECT_TRUE(item->listed);
}

TEST(AtSpiAnnounced, OtherMessagesAnnounceNothing) {
    DBusMessagePtr removal = signalOf({"/org/gtk/a11y/button"}, "RemoveAccessible");
    DBusMessagePtr bare(dbus_message_new_signal("/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "AddAccessible"));
    {
        DBusMessageIter iter;
        dbus_message_iter_init_append(bare.get(), &iter);
        appendReference(&iter, "/org/gtk/a11y/button");
    }
    DBusMessagePtr call(dbus_message_new_method_call(":1.7", "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems"));
    const struct {
        const char* name;
        DBusMessage* message;
    } cases[] = {{"a removal", removal.get()}, {"a bare reference", bare.get()}, {"a call", call.get()}};
    for (const auto& message : cases) {
        SCOPED_TRACE(message.name);
        EXPECT_FALSE(Platform::Linux::announcedOf(message.message));
    }
}

AtSpiItem announced(int childCount) {
    AtSpiItem item = *Platform::Linux::announcedOf(signalOf({"/e", "/elsewhere", 5, childCount}).get());
    return item;
}

TEST(AtSpiAnnounced, AnAnnouncementGivesTheElementsOwnFactsAndKeepsWhereTheWalkFoundIt) {
    AtSpiItem reached;
    reached.path = "/e";
    reached.parent = "/walked";
    reached.index = 0;
    reached.role = ATSPI_ROLE_LABEL;
    reached.states = 0;
    reached.name = QStringLiteral("old");
    reached.stale = true;
    AtSpiItem withTwo = reached;
    withTwo.stale = false;
    withTwo.childrenKnown = true;
    withTwo.children = {"/e/0", "/e/1"};

    const struct {
        const char* name;
        std::optional<AtSpiItem> held;
        int announcedChildren;
        QByteArray parent;
        int index;
        bool childrenKnown;
        std::vector<QByteArray> children;
    } cases[] = {
        {"new, with children to ask for", std::nullopt, 2, "/elsewhere", 5, false, {}},
        {"new, a leaf", std::nullopt, 0, "/elsewhere", 5, true, {}},
        {"stale where the walk reached it", reached, 1, "/walked", 0, false, {}},
        {"its list still as many", withTwo, 2, "/walked", 0, true, {"/e/0", "/e/1"}},
        {"its list now one short", withTwo, 3, "/walked", 0, false, {}},
        {"now a leaf", withTwo, 0, "/walked", 0, true, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QHash<QByteArray, AtSpiItem> all;
        if (test.held) all.insert(test.held->path, *test.held);
        Platform::Linux::adoptAnnounced(all, announced(test.announcedChildren));
        ASSERT_TRUE(all.contains("/e"));
        const AtSpiItem& item = all["/e"];
        EXPECT_EQ(item.path, "/e");
        EXPECT_EQ(item.role, ATSPI_ROLE_PUSH_BUTTON);
        EXPECT_EQ(item.name, QStringLiteral("7"));
        EXPECT_EQ(item.description, QStringLiteral("seven"));
        EXPECT_TRUE(item.states & (std::uint64_t{1} << ATSPI_STATE_SHOWING));
        EXPECT_EQ(item.childCount, test.announcedChildren);
        EXPECT_TRUE(item.interfacesKnown);
        EXPECT_FALSE(item.stale);
        EXPECT_EQ(item.parent, test.parent);
        EXPECT_EQ(item.index, test.index);
        EXPECT_EQ(item.childrenKnown, test.childrenKnown);
        EXPECT_EQ(item.children, test.children);
    }
}

// A message bus of its own, and connections to it.
class AtSpiAnnouncedOnABus : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_.waitForStarted(5000));
        while (!bus_.canReadLine()) ASSERT_TRUE(bus_.waitForReadyRead(5000));
        address_ = bus_.readLine().trimmed();
    }
    void TearDown() override {
        for (DBusConnection* connection : connections_) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        bus_.kill();
        bus_.waitForFinished(5000);
    }
    DBusConnection* connect() {
        DBusConnection* connection = Platform::Linux::openPrivateConnection(address_.constData(), true);
        if (connection) connections_.push_back(connection);
        return connection;
    }
    // A call to the bus from `connection`, answered after everything it sent before.
    static void roundTrip(DBusConnection* connection) { dbus_bus_name_has_owner(connection, "org.example.none", nullptr); }
    static void announce(DBusConnection* from, const QByteArray& path, const char* member = "AddAccessible") {
        dbus_connection_send(from, signalOf({path}, member).get(), nullptr);
        // Once the bus answers, it has passed the signal on.
        roundTrip(from);
    }
    // Everything the bus passed on to `connection` before, handed to its filters.
    static void hear(DBusConnection* connection) {
        roundTrip(connection);
        while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {}
    }

    QProcess bus_;
    QByteArray address_;
    std::vector<DBusConnection*> connections_;
};

TEST_F(AtSpiAnnouncedOnABus, AFetchKeepsOnlyWhatItsApplicationAnnouncedOnceItOpened) {
    DBusConnection* application = connect();
    DBusConnection* other = connect();
    DBusConnection* fetch = connect();
    ASSERT_TRUE(application && other && fetch);
    AtSpiAnnounced announcements(fetch, dbus_bus_get_unique_name(application));
    hear(fetch);

    // Left over from before: the reply that opens it lists these anyway.
    announce(application, "/early");
    hear(fetch);
    EXPECT_TRUE(announcements.take().isEmpty());

    announcements.open();
    announce(application, "/late");
    announce(other, "/other");
    announce(application, "/removed", "RemoveAccessible");
    announce(application, "/later");
    hear(fetch);
    const QHash<QByteArray, AtSpiItem> heard = announcements.take();
    EXPECT_EQ(heard.size(), 2);
    EXPECT_TRUE(heard.contains("/late"));
    EXPECT_TRUE(heard.contains("/later"));
    // Taken once.
    EXPECT_TRUE(announcements.take().isEmpty());
}

}  // namespace
