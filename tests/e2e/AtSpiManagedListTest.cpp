// Lists whose rows the toolkit manages (GTK 3 tree views: a zenity list, a file chooser's folder view):
// inside a snapshot scope every row, in view or not, must read exactly as a live read of it does, also
// when the view is scrolled to the middle of the list so that rows lie outside it on both sides.

#include "AtSpiDesktop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace AtSpiTest;

namespace {

QStringList listRows(int rows) {
    QStringList arguments = {QStringLiteral("--list"), QStringLiteral("--column=名称"), QStringLiteral("--column=Value")};
    for (int i = 0; i < rows; ++i) arguments << QStringLiteral("行 %1").arg(i) << QStringLiteral("value %1").arg(i);
    return arguments;
}

struct Case {
    const char* name;
    bool chooser;
    // Where to move the list's cursor before reading, as a fraction of its cells; below 0 leaves it.
    double scrollTo;
};

class AtSpiManagedListTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { ax = new AtSpiAccessibility; }
    static void TearDownTestSuite() {
        delete ax;
        ax = nullptr;
    }
    void SetUp() override {
        const QString missing = missingDesktop(*ax);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    }
    static inline AtSpiAccessibility* ax = nullptr;
};

TEST_P(AtSpiManagedListTest, ScopeReadsEveryRowAsTheLiveReadsDo) {
    const Case& c = GetParam();
    QTemporaryDir dir;
    QStringList arguments = listRows(320);
    if (c.chooser) {
        for (int i = 0; i < 400; ++i) {
            QFile file(dir.path() + QStringLiteral("/file-%1.txt").arg(i, 3, 10, QLatin1Char('0')));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        arguments = {QStringLiteral("--file-selection"), QStringLiteral("--filename=") + dir.path() + QLatin1Char('/')};
    }
    App app(*ax, QStringLiteral("zenity"), arguments);
    ASSERT_TRUE(app.ready());
    std::vector<Found> cells;
    ASSERT_TRUE(eventually([&] {
        cells = withRole(walk(*ax, app.window()), QStringLiteral("AXCell"));
        return cells.size() > 300;
    })) << cells.size() << " cells";
    if (c.scrollTo >= 0) {
        const Found& target = cells[static_cast<std::size_t>(c.scrollTo * static_cast<double>(cells.size() - 1))];
        ASSERT_TRUE(ax->set(target.ref, QStringLiteral("AXFocused"), AXValue(true)));
        ASSERT_TRUE(eventually([&] { return frame(*ax, target.ref).has_value(); }, 5)) << "the row never came into view";
    }
    int framed = 0;
    const std::vector<std::string> differences = scopeDifferences(*ax, app.window(), &framed);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    EXPECT_GT(framed, 5);
}

INSTANTIATE_TEST_SUITE_P(Lists, AtSpiManagedListTest,
                         ::testing::Values(Case{"ListAtTop", false, -1}, Case{"ListInTheMiddle", false, 0.5},
                                           Case{"ListAtTheEnd", false, 1.0}, Case{"FileChooser", true, -1},
                                           Case{"FileChooserInTheMiddle", true, 0.5}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
