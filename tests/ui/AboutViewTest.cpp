#include "App/Settings/AboutView.h"
#include "App/Settings/OpenSourceCredit.h"
#include "ui/HudFixtures.h"
#include "ui/UiApp.h"

#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>

#include <map>

#include <gtest/gtest.h>

namespace {

void click(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
}

QWidget* named(QWidget& root, const QString& accessibleName) {
    for (QWidget* child : root.findChildren<QWidget*>())
        if (child->accessibleName() == accessibleName) return child;
    return nullptr;
}

// The credit names whose licence notice is on screen.
QStringList unfolded(AboutView& view) {
    QStringList names;
    for (const OpenSourceCredit& credit : credits()) {
        QWidget* notice = named(view, credit.name + QStringLiteral(" licence"));
        if (notice && notice->isVisible()) names << credit.name;
    }
    return names;
}

}  // namespace

TEST(AboutView, ShowsTheBuildOnlyWhenTheProgramHasOne) {
    uiApp();
    AboutView stamped(QStringLiteral("4f2a9c1"));
    const auto* build = stamped.findChild<QLabel*>(QStringLiteral("build"));
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->text(), QStringLiteral("Build 4f2a9c1"));
    EXPECT_EQ(HudTest::digitAdvances(build->font()).size(), 1u);  // monospaced digits

    AboutView unstamped(std::nullopt);
    EXPECT_EQ(unstamped.findChild<QLabel*>(QStringLiteral("build")), nullptr);
    // Nothing else changes: the same labels but the build's.
    EXPECT_EQ(unstamped.findChildren<QLabel*>().size() + 1, stamped.findChildren<QLabel*>().size());
}

TEST(AboutView, AtMostOneCreditIsUnfolded) {
    uiApp();
    ASSERT_EQ(credits().size(), 3u);
    const QString first = credits()[0].name, second = credits()[1].name;
    struct Step {
        QString clicked;
        QStringList shown;
    };
    const std::vector<Step> steps{
        {{}, {}},                // a fresh page starts folded
        {first, {first}},        // unfold the first
        {second, {second}},      // the second folds the first
        {second, {}},            // folding the only unfolded one leaves all folded
        {first, {first}},
        {first, {}},
    };
    AboutView view(std::nullopt);
    view.show();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.clicked.toStdString());
        if (!step.clicked.isEmpty()) {
            QWidget* header = named(view, step.clicked);
            ASSERT_NE(header, nullptr);
            click(header);
        }
        EXPECT_EQ(unfolded(view), step.shown);
        if (step.shown.isEmpty()) {
            EXPECT_FALSE(view.expandedID().has_value());
        }
    }
}

// Each notice is the project's own, as Debian ships it: every paragraph of it appears in the package's
// copyright file once the file format's escapes (a leading space, "." for an empty line) are undone.
TEST(AboutView, LicenceNoticesAreTheDebianCopyrightTexts) {
    const std::map<QString, QString> packages{{QStringLiteral("nlohmann-json"), QStringLiteral("nlohmann-json3-dev")},
                                              {QStringLiteral("libx11"), QStringLiteral("libx11-6")},
                                              {QStringLiteral("libxtst"), QStringLiteral("libxtst6")}};
    for (const OpenSourceCredit& credit : credits()) {
        SCOPED_TRACE(credit.id.toStdString());
        EXPECT_EQ(credit.license, QStringLiteral("MIT License"));
        ASSERT_TRUE(packages.count(credit.id));
        QFile file(QStringLiteral("/usr/share/doc/%1/copyright").arg(packages.at(credit.id)));
        if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "the package's copyright file is not installed";
        QString decoded = QString::fromUtf8(file.readAll());
        decoded.replace(QRegularExpression(QStringLiteral("(?m)^ \\.$")), QString());
        decoded.replace(QRegularExpression(QStringLiteral("(?m)^ ")), QString());
        for (const QString& paragraph : credit.text.split(QStringLiteral("\n\n")))
            EXPECT_TRUE(decoded.contains(paragraph)) << paragraph.toStdString();
    }
}
