#include "Platform/Linux/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <utime.h>

using namespace Platform;
using namespace Platform::Linux;

namespace {

struct ExecCase {
    const char* exec;
    std::optional<QString> target;
    std::optional<QStringList> expected;
};

TEST(DesktopEntries, ExecSplitsIntoArgumentsWithoutFieldCodes) {
    const QString url = QStringLiteral("https://example.org/a b?q=1&r=$(x)");
    const std::vector<ExecCase> cases = {
        {"gnome-calculator", {}, QStringList{QStringLiteral("gnome-calculator")}},
        {"mousepad %U", {}, QStringList{QStringLiteral("mousepad")}},
        {"app --name=%c --icon %i %k %F", {}, QStringList{QStringLiteral("app"), QStringLiteral("--name="), QStringLiteral("--icon")}},
        {"app 100%%", {}, QStringList{QStringLiteral("app"), QStringLiteral("100%")}},
        {"\"/opt/My App/bin/app\" --flag \"a \\\"quoted\\\" \\$word\"", {},
         QStringList{QStringLiteral("/opt/My App/bin/app"), QStringLiteral("--flag"), QStringLiteral("a \"quoted\" $word")}},
        {"app  \t spaced", {}, QStringList{QStringLiteral("app"), QStringLiteral("spaced")}},
        {"app \"\"", {}, QStringList{QStringLiteral("app"), QString()}},
        // The target is one argument wherever it goes, whatever it holds.
        {"firefox %u", url, QStringList{QStringLiteral("firefox"), url}},
        {"firefox %U %u", url, QStringList{QStringLiteral("firefox"), url}},
        {"browser --new-window", url, QStringList{QStringLiteral("browser"), QStringLiteral("--new-window"), url}},
        {"browser --url=%u", url, QStringList{QStringLiteral("browser"), QStringLiteral("--url=") + url}},
        {"editor %f", QStringLiteral("/tmp/a b.txt"), QStringList{QStringLiteral("editor"), QStringLiteral("/tmp/a b.txt")}},
        {"\"unbalanced", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"   ", url, std::nullopt},
        {"%U", url, std::nullopt},
    };
    for (const ExecCase& c : cases)
        EXPECT_EQ(DesktopEntries::arguments(QString::fromUtf8(c.exec), c.target), c.expected) << c.exec;
}

TEST(DesktopEntries, LocaleCandidatesGoFromMostToLeastSpecific) {
    EXPECT_EQ(DesktopEntries::localeCandidates(QStringLiteral("zh_CN.UTF-8")), (QStringList{QStringLiteral("zh_CN"), QStringLiteral("zh")}));
    EXPECT_EQ(DesktopEntries::localeCandidates(QStringLiteral("sr_RS.UTF-8@latin")),
              (QStringList{QStringLiteral("sr_RS@latin"), QStringLiteral("sr_RS"), QStringLiteral("sr@latin"), QStringLiteral("sr")}));
    EXPECT_EQ(DesktopEntries::localeCandidates(QStringLiteral("de")), (QStringList{QStringLiteral("de")}));
    EXPECT_TRUE(DesktopEntries::localeCandidates(QStringLiteral("C.UTF-8")).isEmpty());
    EXPECT_TRUE(DesktopEntries::localeCandidates(QStringLiteral("POSIX")).isEmpty());
    EXPECT_TRUE(DesktopEntries::localeCandidates(QString()).isEmpty());
}

TEST(DesktopEntries, ParsesTheFirstGroupWithLocalizedNames) {
    const QByteArray text =
        "# comment\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Calculator\n"
        "Name[zh]=计算\n"
        "Name[zh_CN]=计算器\n"
        "Name[zh_TW]=計算機\n"
        "Exec = gnome-calculator\\s--mode %U\n"
        "StartupWMClass=gnome-calculator\n"
        "NoDisplay=false\n"
        "Name=Shadowed\n"
        "\n"
        "[Desktop Action new]\n"
        "Name=New Window\n"
        "Exec=other\n";
    const auto zhCN = DesktopEntries::parse(text, QStringLiteral("org.gnome.Calculator"), QStringLiteral("/a/b.desktop"), QStringLiteral("zh_CN.UTF-8"));
    ASSERT_TRUE(zhCN);
    EXPECT_EQ(zhCN->id, u"org.gnome.Calculator");
    EXPECT_EQ(zhCN->path, u"/a/b.desktop");
    EXPECT_EQ(zhCN->name, u"Calculator");
    EXPECT_EQ(zhCN->localizedName, u"计算器");
    EXPECT_EQ(zhCN->chineseName, u"计算器");
    EXPECT_EQ(zhCN->displayName(), u"计算器");
    EXPECT_EQ(zhCN->exec, u"gnome-calculator --mode %U");
    EXPECT_EQ(zhCN->startupWMClass, u"gnome-calculator");
    EXPECT_FALSE(zhCN->noDisplay);

    EXPECT_EQ(DesktopEntries::parse(text, {}, {}, QStringLiteral("zh_SG"))->localizedName, u"计算");
    const auto plain = DesktopEntries::parse(text, {}, {}, QStringLiteral("C.UTF-8"));
    EXPECT_EQ(plain->localizedName, QString());
    EXPECT_EQ(plain->chineseName, u"计算器");  // whatever the locale
    EXPECT_EQ(DesktopEntries::parse(text, {}, {}, QStringLiteral("zh_TW"))->localizedName, u"計算機");
    EXPECT_EQ(plain->displayName(), u"Calculator");

    EXPECT_EQ(DesktopEntries::parse("[Desktop Entry]\nType=Link\nName=x\n", {}, {}, {}), std::nullopt);
    EXPECT_EQ(DesktopEntries::parse("[Other]\nType=Application\n", {}, {}, {}), std::nullopt);
    EXPECT_EQ(DesktopEntries::parse("", {}, {}, {}), std::nullopt);
    EXPECT_EQ(DesktopEntries::parse("\xff\xfe garbage = = [", {}, {}, {}), std::nullopt);
    const auto flags = DesktopEntries::parse("[Desktop Entry]\nType=Application\nHidden=true\nNoDisplay=true\n",
                                             QStringLiteral("x"), {}, {});
    EXPECT_TRUE(flags->hidden);
    EXPECT_TRUE(flags->noDisplay);
    EXPECT_EQ(flags->displayName(), u"x");
}

class Folders : public ::testing::Test {
protected:
    void write(const QString& relative, const QByteArray& body) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }
    static QByteArray app(const QByteArray& name, const QByteArray& extra = {}) {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[zh_CN]=" + name + "-zh\nExec=" +
               name.toLower() + "\n" + extra;
    }
    QString path(const QString& relative) { return QDir::cleanPath(root.filePath(relative)); }
    QTemporaryDir root;
};

TEST_F(Folders, SystemFoldersComeFirstAndTheUsersLast) {
    DesktopDirectory directory(path(QStringLiteral("home")), {path(QStringLiteral("sys1")), path(QStringLiteral("sys2"))}, QStringLiteral("zh_CN.UTF-8"));
    const std::vector<QUrl> expected = {QUrl::fromLocalFile(path(QStringLiteral("sys1/applications"))),
                                        QUrl::fromLocalFile(path(QStringLiteral("sys2/applications"))),
                                        QUrl::fromLocalFile(path(QStringLiteral("home/applications")))};
    EXPECT_EQ(directory.folders(), expected);
}

TEST_F(Folders, ListsEntriesFoldersAndOtherFiles) {
    write(QStringLiteral("sys/applications/a.desktop"), app("A"));
    write(QStringLiteral("sys/applications/kde/b.desktop"), app("B"));
    write(QStringLiteral("sys/applications/mimeinfo.cache"), "");
    DesktopDirectory directory(path(QStringLiteral("home")), {path(QStringLiteral("sys"))}, {});
    const auto items = directory.list(QUrl::fromLocalFile(path(QStringLiteral("sys/applications"))));
    ASSERT_TRUE(items);
    std::map<QString, FolderItem::Kind> kinds;
    for (const FolderItem& item : *items) kinds[QFileInfo(item.location.toLocalFile()).fileName()] = item.kind;
    const std::map<QString, FolderItem::Kind> expected = {{QStringLiteral("a.desktop"), FolderItem::Kind::application},
                                                          {QStringLiteral("kde"), FolderItem::Kind::folder},
                                                          {QStringLiteral("mimeinfo.cache"), FolderItem::Kind::other}};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(directory.list(QUrl::fromLocalFile(path(QStringLiteral("home/applications")))), std::nullopt);
    EXPECT_EQ(directory.list(QUrl(QStringLiteral("https://example.org/"))), std::nullopt);
}

TEST_F(Folders, EntryNamesAnApplicationByIdNameAndLocalizedName) {
    write(QStringLiteral("sys/applications/org.example.Calc.desktop"), app("Calc"));
    write(QStringLiteral("sys/applications/kde/org.example.Sub.desktop"), app("Sub"));
    write(QStringLiteral("sys/applications/same.desktop"), "[Desktop Entry]\nType=Application\nName=same\nExec=same\n");
    write(QStringLiteral("sys/applications/nodisplay.desktop"), app("Hid", "NoDisplay=true\n"));
    write(QStringLiteral("sys/applications/hidden.desktop"), app("Hid", "Hidden=true\n"));
    write(QStringLiteral("sys/applications/tryexec.desktop"), app("Try", "TryExec=talvorin-no-such-program\n"));
    write(QStringLiteral("sys/applications/link.desktop"), "[Desktop Entry]\nType=Link\nName=L\nURL=https://x\n");
    DesktopDirectory directory(path(QStringLiteral("home")), {path(QStringLiteral("sys"))}, QStringLiteral("zh_CN.UTF-8"));
    auto at = [&](const QString& relative) { return directory.entry(QUrl::fromLocalFile(path(relative))); };

    const auto calc = at(QStringLiteral("sys/applications/org.example.Calc.desktop"));
    ASSERT_TRUE(calc);
    EXPECT_EQ(calc->identifier, u"org.example.Calc");
    EXPECT_EQ(calc->location, QUrl::fromLocalFile(path(QStringLiteral("sys/applications/org.example.Calc.desktop"))));
    EXPECT_EQ(calc->names, (std::vector<QString>{QStringLiteral("org.example.Calc"), QStringLiteral("Calc"), QStringLiteral("Calc-zh")}));
    EXPECT_EQ(calc->displayName, u"Calc-zh");
    // An entry in a sub-folder has the folder in its id.
    EXPECT_EQ(at(QStringLiteral("sys/applications/kde/org.example.Sub.desktop"))->identifier, u"kde-org.example.Sub");
    EXPECT_EQ(at(QStringLiteral("sys/applications/same.desktop"))->names, std::vector<QString>{QStringLiteral("same")});
    // In another locale the Chinese name is still a name, though not the one shown.
    DesktopDirectory german(path(QStringLiteral("home")), {path(QStringLiteral("sys"))}, QStringLiteral("de_DE.UTF-8"));
    const auto calcDe = german.entry(QUrl::fromLocalFile(path(QStringLiteral("sys/applications/org.example.Calc.desktop"))));
    EXPECT_EQ(calcDe->names, (std::vector<QString>{QStringLiteral("org.example.Calc"), QStringLiteral("Calc"), QStringLiteral("Calc-zh")}));
    EXPECT_EQ(calcDe->displayName, u"Calc");
    for (const char* unusable : {"nodisplay", "hidden", "tryexec", "link", "absent"})
        EXPECT_EQ(at(QStringLiteral("sys/applications/") + QString::fromUtf8(unusable) + QStringLiteral(".desktop")), std::nullopt) << unusable;
    EXPECT_EQ(at(QStringLiteral("sys/applications")), std::nullopt);
}

TEST_F(Folders, TheUsersCopyOfAnIdWinsAndAHiddenCopyRemovesIt) {
    write(QStringLiteral("sys/applications/shared.desktop"), app("System"));
    write(QStringLiteral("home/applications/shared.desktop"), app("User"));
    write(QStringLiteral("sys/applications/removed.desktop"), app("Removed"));
    write(QStringLiteral("home/applications/removed.desktop"), app("Removed", "Hidden=true\n"));
    write(QStringLiteral("sys/applications/kde/deep.desktop"), app("Deep"));
    DesktopDirectory directory(path(QStringLiteral("home")), {path(QStringLiteral("sys"))}, {});

    EXPECT_EQ(directory.find(QStringLiteral("shared"))->name, u"User");
    EXPECT_EQ(directory.find(QStringLiteral("removed")), std::nullopt);
    EXPECT_EQ(directory.find(QStringLiteral("kde-deep"))->name, u"Deep");
    EXPECT_EQ(directory.entries().size(), 2u);

    // A new entry is seen without a new directory object.
    write(QStringLiteral("home/applications/later.desktop"), app("Later"));
    // (within the same millisecond as the scan, the folder's time alone would not tell)
    const utimbuf later{std::time(nullptr) + 5, std::time(nullptr) + 5};
    ASSERT_EQ(::utime(path(QStringLiteral("home/applications")).toLocal8Bit().constData(), &later), 0);
    EXPECT_EQ(directory.find(QStringLiteral("later"))->name, u"Later");
}

}  // namespace
