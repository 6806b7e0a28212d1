#include "App/HUD/Beacon.h"
#include "App/HUD/Bloom.h"
#include "App/HUD/Frost.h"
#include "App/HUD/Glyphs.h"
#include "App/HUD/HUDMaterial.h"
#include "App/HUD/HUDStyle.h"
#include "Platform/Sim/SimAppearance.h"
#include "ui/HudFixtures.h"
#include "ui/UiApp.h"

#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(Bloom, OutlineStartsAtTheRightLobeAndReturnsThere) {
    const QPainterPath path = Bloom::path(QRectF(0, 0, 100, 100));
    ASSERT_EQ(path.elementCount(), 121);
    const QPainterPath::Element start = path.elementAt(0);
    EXPECT_TRUE(start.isMoveTo());
    EXPECT_NEAR(start.x, 50 + 100 * 0.49061401025163853, 1e-9);
    EXPECT_NEAR(start.y, 50, 1e-9);
    const QPainterPath::Element last = path.elementAt(120);
    EXPECT_TRUE(last.isLineTo());
    EXPECT_NEAR(last.x, start.x, 1e-9);
    EXPECT_NEAR(last.y, start.y, 1e-9);
    // Six lobes between 0.419 and 0.499 of the width; only the width scales.
    double low = 1e9, high = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF p = path.elementAt(i);
        const double r = std::hypot(p.x() - 50, p.y() - 50);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_NEAR(low, 41.9, 0.1);
    EXPECT_NEAR(high, 49.9, 0.1);
    EXPECT_EQ(Bloom::path(QRectF(0, 0, 100, 300)).boundingRect().width(), path.boundingRect().width());
}

TEST(HUDStyle, MonospacedDigitsHaveOneWidthAndAFontWhoseDigitsAlreadyDoIsKept) {
    uiApp();
    QFont proportional(QStringLiteral("D050000L"));  // fonts-urw-base35: digits of many widths
    proportional.setPixelSize(10);
    ASSERT_GT(HudTest::digitAdvances(proportional).size(), 1u) << "no font with proportional digits";
    struct Case {
        const char* name;
        QFont font;
        bool kept;
    };
    const Case cases[] = {
        {"the caption font", HUDStyle::caption(), HudTest::digitAdvances(HUDStyle::caption()).size() == 1},
        {"proportional digits", proportional, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFont digits = HUDStyle::monospacedDigits(c.font);
        EXPECT_EQ(HudTest::digitAdvances(digits).size(), 1u);
        EXPECT_EQ(digits.pixelSize(), c.font.pixelSize());
        EXPECT_EQ(digits == c.font, c.kept);
        // Characters the fixed font lacks still come from the font asked for.
        EXPECT_TRUE(digits.families().contains(c.font.family()) || digits.family() == c.font.family());
    }
}

TEST(Beacon, PoseAtRestAndAtFullSwing) {
    EXPECT_EQ(Beacon::pose(0), (Beacon::Pose{0, 1, 0.78}));
    const Beacon::Pose full = Beacon::pose(1);
    EXPECT_DOUBLE_EQ(full.rotation, 5);
    EXPECT_DOUBLE_EQ(full.scale, 1.027);
    EXPECT_DOUBLE_EQ(full.glyphOpacity, 0.99);
    // Reduce Motion holds the phase at 0 whatever the time.
    EXPECT_EQ(Beacon::phase(0.5, true), 0);
    EXPECT_DOUBLE_EQ(Beacon::phase(0.5, false), std::sin(1.5));

    uiApp();
    Sim::SimAppearance appearance;
    appearance.setReduceMotion(true);
    Beacon still(appearance);
    EXPECT_EQ(still.size(), QSize(55, 55));
    EXPECT_EQ(still.currentPhase(), 0);
}

TEST(Frost, ReduceTransparencyFillsOpaqueElseTheMaterialOfTheScheme) {
    uiApp();
    Sim::SimAppearance appearance;
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    EXPECT_EQ(Frost::background(light, appearance).color(), HUDMaterial::fill(HUDMaterial::Material::popover));
    EXPECT_EQ(Frost::background(dark, appearance).color(), HUDMaterial::fill(HUDMaterial::Material::hudWindow));
    EXPECT_LT(Frost::background(dark, appearance).color().alpha(), 255);
    appearance.setReduceTransparency(true);
    EXPECT_EQ(Frost::background(light, appearance).color(), QColor(240, 240, 240));
    EXPECT_EQ(Frost::background(dark, appearance).color(), QColor(30, 30, 30));

    // The rim: white at 0.92 in light, 0.32 in dark, at the top edge.
    const auto topAlpha = [](const QBrush& brush) { return brush.gradient()->stops().front().second.alphaF(); };
    EXPECT_NEAR(topAlpha(Frost::rim(light, QRectF(0, 0, 10, 10))), 0.92, 0.01);
    EXPECT_NEAR(topAlpha(Frost::rim(dark, QRectF(0, 0, 10, 10))), 0.32, 0.01);
}

namespace {

const char* const symbols[] = {"stop.fill", "arrow.down.right.and.arrow.up.left", "arrow.up.left.and.arrow.down.right",
                               "chevron.up", "ellipsis", "stop.circle.fill", "mic", "arrow.up", "xmark",
                               "checkmark.circle.fill", "pencil.tip", "eraser", "list.bullet", "gearshape", "hand.tap"};

void expectInkedIn(const QString& symbol, const QColor& colour) {
    const QImage image = Glyphs::pixmap(symbol, 16, colour).toImage();
    ASSERT_FALSE(image.isNull());
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128) {
                ++inked;
                EXPECT_EQ(c.red(), colour.red());
                EXPECT_EQ(c.green(), colour.green());
            }
        }
    EXPECT_GT(inked, 4);
}

// The desktop's icon folders: the offscreen platform searches none of them by itself.
QStringList desktopIconFolders() {
    QStringList folders;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/icons");
    return folders;
}

bool themeInstalled(const QString& theme) {
    for (const QString& root : desktopIconFolders())
        if (QFileInfo::exists(root + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) return true;
    return false;
}

}  // namespace

TEST(Glyphs, WithoutAThemeEverySymbolIsDrawnInItsColour) {
    uiApp();
    const QString before = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        const QString name = QString::fromLatin1(symbol);
        EXPECT_FALSE(Glyphs::themeNames(name).isEmpty());
        EXPECT_TRUE(Glyphs::themeIcon(name).isEmpty());
        expectInkedIn(name, QColor(255, 0, 0));
    }
    EXPECT_TRUE(Glyphs::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::black).isNull());
    QIcon::setThemeName(before);
}

TEST(Glyphs, UnderAdwaitaEverySymbolComesFromTheThemeInItsColour) {
    uiApp();
    if (!themeInstalled(QStringLiteral("Adwaita"))) GTEST_SKIP() << "the Adwaita icon theme is not installed";
    const QString before = QIcon::themeName();
    const QStringList searched = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(searched + desktopIconFolders());
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        const QString name = QString::fromLatin1(symbol);
        const QString icon = Glyphs::themeIcon(name);
        EXPECT_FALSE(icon.isEmpty());
        EXPECT_TRUE(Glyphs::themeNames(name).contains(QString(icon).remove(QStringLiteral("-symbolic"))));
        expectInkedIn(name, QColor(0, 0, 255));
    }
    QIcon::setThemeName(before);
    QIcon::setThemeSearchPaths(searched);
}
