// A list whose rows the toolkit manages (a GTK 3 tree view in a zenity list): inside a snapshot scope every
// row, in view or not, must read exactly as a live read of it does. The list is long enough to leave most
// rows out of view, short enough for several live walks.

#include "AtSpiSuite.h"

#include <gtest/gtest.h>

using namespace AtSpiTest;

namespace {

class AtSpiManagedListTest : public SharedBackend<::testing::Test> {};

TEST_F(AtSpiManagedListTest, ScopeReadsEveryRowAsTheLiveReadsDo) {
    QStringList arguments = {QStringLiteral("--list"), QStringLiteral("--column=名称"), QStringLiteral("--column=Value")};
    for (int i = 0; i < 100; ++i) arguments << QStringLiteral("行 %1").arg(i) << QStringLiteral("value %1").arg(i);
    App app(*ax, QStringLiteral("zenity"), arguments);
    ASSERT_TRUE(app.ready());
    std::vector<Found> cells;
    ASSERT_TRUE(eventually([&] {
        cells = withRole(walk(*ax, app.window()), QStringLiteral("AXCell"));
        return cells.size() >= 200;
    })) << cells.size() << " cells";
    int framed = 0;
    const std::vector<std::string> differences = scopeDifferences(*ax, app.window(), &framed);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    // Some rows are in view and have frames; most are not.
    EXPECT_GT(framed, 5);
    EXPECT_LT(framed, 100);
}

}  // namespace
