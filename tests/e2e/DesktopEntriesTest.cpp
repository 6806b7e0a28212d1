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
    const QString url = u"https://example.org/a b?q=1&r=$(x)"_qs;
    const std::vector<ExecCase> cases = {
        {"gnome-calculator", {}, QStringList{u"gnome-calculator"_qs}},
        {"mousepad %U", {}, QStringList{u"mousepad"_qs}},
        {"app --name=%c --icon %i %k %F", {}, QStringList{u"app"_qs, u"--name="_qs, u"--icon"_qs}},
        {"app 100%%", {}, QStringList{u"app"_qs, u"100%"_qs}},
        {"\"/opt/My App/bin/app\" --flag \"a \\\"quoted\\\" \\$word\"", {},
         QStringList{u"/opt/My App/bin/app"_qs, u"--flag"_qs, u"a \"quoted\" $word"_qs}},
        {"app  \t spaced", {}, QStringList{u"app"_qs, u"spaced"_qs}},
        {"app \"\"", {}, QStringList{u"app"_qs, QString()}},
        // The target is one argument wherever it goes, whatever it holds.
        {"firefox %u", url, QStringList{u"firefox"_qs, url}},
        {"firefox %U %u", url, QStringList{u"firefox"_qs, url}},
        {"browser --new-window", url, QStringList{u"browser"_qs, u"--new-window"_qs, url}},
        {"browser --url=%u", url, QStringList{u"browser"_qs, u"--url="_qs + url}},
        {"editor %f", u"/tmp/a b.txt"_qs, QStringList{u"editor"_qs, u"/tmp/a b.txt"_qs}},
        {"\"unbalanced", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"   ", url, std::nullopt},
        {"%U", url, std::nullopt},
    };
    for (const ExecCase& c : cases)
        EXPECT_EQ(DesktopEntries::arguments(QString::fromUtf8(c.exec), c.target), c.expected) << c.exec;
}

TEST(DesktopEntries, LocaleCandidatesGoFromMostToLeastSpecific) {
    EXPECT_EQ(DesktopEntries::localeCandidates(u"zh_CN.UTF-8"_qs), (QStringList{u"zh_CN"_qs, u"zh"_qs}));
    EXPECT_EQ(DesktopEntries::localeCandidates(u"sr_RS.UTF-8@latin"_qs),
              (QStringList{u"sr_RS@latin"_qs, u"sr_RS"_qs, u"sr@latin"_qs, u"sr"_qs}));
    EXPECT_EQ(DesktopEntries::localeCandidates(u"de"_qs), (QStringList{u"de"_qs}));
    EXPECT_TRUE(DesktopEntries::localeCandidates(u"C.UTF-8"_qs).isEmpty());
    EXPECT_TRUE(DesktopEntries::localeCandidates(u"POSIX"_qs).isEmpty());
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
    const auto zhCN = DesktopEntries::parse(text, u"org.gnome.Calculator"_qs, u"/a/b.desktop"_qs, u"zh_CN.UTF-8"_qs);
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

    EXPECT_EQ(DesktopEntries::parse(text, {}, {}, u"zh_SG"_qs)->localizedName, u"计算");
    const auto plain = DesktopEntries::parse(text, {}, {}, u"C.UTF-8"_qs);
    EXPECT_EQ(plain->localizedName, QString());
    EXPECT_EQ(plain->chineseName, u"计算器");  // whatever the locale
    EXPECT_EQ(DesktopEntries::parse(text, {}, {}, u"zh_TW"_qs)->localizedName, u"計算機");
    EXPECT_EQ(plain->displayName(), u"Calculator");

    EXPECT_EQ(DesktopEntries::parse("[Desktop Entry]\nType=Link\nName=x\n", {}, {}, {}), std::nullopt);
    EXPECT_EQ(DesktopEntries::parse("[Other]\nType=Application\n", {}, {}, {}), std::nullopt);
    EXPECT_EQ(DesktopEntries::parse("", {}, {}, {}), std::nullopt);
    EXPECT_EQ(DesktopEntries::parse("\xff\xfe garbage = = [", {}, {}, {}), std::nullopt);
    const auto flags = DesktopEntries::parse("[Desktop Entry]\nType=Application\nHidden=true\nNoDisplay=true\n",
                                             u"x"_qs, {}, {});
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
    DesktopDirectory directory(path(u"home"_qs), {path(u"sys1"_qs), path(u"sys2"_qs)}, u"zh_CN.UTF-8"_qs);
    const std::vector<QUrl> expected = {QUrl::fromLocalFile(path(u"sys1/applications"_qs)),
                                        QUrl::fromLocalFile(path(u"sys2/applications"_qs)),
                                        QUrl::fromLocalFile(path(u"home/applications"_qs))};
    EXPECT_EQ(directory.folders(), expected);
}

TEST_F(Folders, ListsEntriesFoldersAndOtherFiles) {
    write(u"sys/applications/a.desktop"_qs, app("A"));
    write(u"sys/applications/kde/b.desktop"_qs, app("B"));
    write(u"sys/applications/mimeinfo.cache"_qs, "");
    DesktopDirectory directory(path(u"home"_qs), {path(u"sys"_qs)}, {});
    const auto items = directory.list(QUrl::fromLocalFile(path(u"sys/applications"_qs)));
    ASSERT_TRUE(items);
    std::map<QString, FolderItem::Kind> kinds;
    for (const FolderItem& item : *items) kinds[QFileInfo(item.location.toLocalFile()).fileName()] = item.kind;
    const std::map<QString, FolderItem::Kind> expected = {{u"a.desktop"_qs, FolderItem::Kind::application},
                                                          {u"kde"_qs, FolderItem::Kind::folder},
                                                          {u"mimeinfo.cache"_qs, FolderItem::Kind::other}};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(directory.list(QUrl::fromLocalFile(path(u"home/applications"_qs))), std::nullopt);
    EXPECT_EQ(directory.list(QUrl(u"https://example.org/"_qs)), std::nullopt);
}

TEST_F(Folders, EntryNamesAnApplicationByIdNameAndLocalizedName) {
    write(u"sys/applications/org.example.Calc.desktop"_qs, app("Calc"));
    write(u"sys/applications/kde/org.example.Sub.desktop"_qs, app("Sub"));
    write(u"sys/applications/same.desktop"_qs, "[Desktop Entry]\nType=Application\nName=same\nExec=same\n");
    write(u"sys/applications/nodisplay.desktop"_qs, app("Hid", "NoDisplay=true\n"));
    write(u"sys/applications/hidden.desktop"_qs, app("Hid", "Hidden=true\n"));
    write(u"sys/applications/tryexec.desktop"_qs, app("Try", "TryExec=talvorin-no-such-program\n"));
    write(u"sys/applications/link.desktop"_qs, "[Desktop Entry]\nType=Link\nName=L\nURL=https://x\n");
    DesktopDirectory directory(path(u"home"_qs), {path(u"sys"_qs)}, u"zh_CN.UTF-8"_qs);
    auto at = [&](const QString& relative) { return directory.entry(QUrl::fromLocalFile(path(relative))); };

    const auto calc = at(u"sys/applications/org.example.Calc.desktop"_qs);
    ASSERT_TRUE(calc);
    EXPECT_EQ(calc->identifier, u"org.example.Calc");
    EXPECT_EQ(calc->location, QUrl::fromLocalFile(path(u"sys/applications/org.example.Calc.desktop"_qs)));
    EXPECT_EQ(calc->names, (std::vector<QString>{u"org.example.Calc"_qs, u"Calc"_qs, u"Calc-zh"_qs}));
    EXPECT_EQ(calc->displayName, u"Calc-zh");
    // An entry in a sub-folder has the folder in its id.
    EXPECT_EQ(at(u"sys/applications/kde/org.example.Sub.desktop"_qs)->identifier, u"kde-org.example.Sub");
    EXPECT_EQ(at(u"sys/applications/same.desktop"_qs)->names, std::vector<QString>{u"same"_qs});
    // In another locale the Chinese name is still a name, though not the one shown.
    DesktopDirectory german(path(u"home"_qs), {path(u"sys"_qs)}, u"de_DE.UTF-8"_qs);
    const auto calcDe = german.entry(QUrl::fromLocalFile(path(u"sys/applications/org.example.Calc.desktop"_qs)));
    EXPECT_EQ(calcDe->names, (std::vector<QString>{u"org.example.Calc"_qs, u"Calc"_qs, u"Calc-zh"_qs}));
    EXPECT_EQ(calcDe->displayName, u"Calc");
    for (const char* unusable : {"nodisplay", "hidden", "tryexec", "link", "absent"})
        EXPECT_EQ(at(u"sys/applications/"_qs + QString::fromUtf8(unusable) + u".desktop"_qs), std::nullopt) << unusable;
    EXPECT_EQ(at(u"sys/applications"_qs), std::nullopt);
}

TEST_F(Folders, TheUsersCopyOfAnIdWinsAndAHiddenCopyRemovesIt) {
    write(u"sys/applications/shared.desktop"_qs, app("System"));
    write(u"home/applications/shared.desktop"_qs, app("User"));
    write(u"sys/applications/removed.desktop"_qs, app("Removed"));
    write(u"home/applications/removed.desktop"_qs, app("Removed", "Hidden=true\n"));
    write(u"sys/applications/kde/deep.desktop"_qs, app("Deep"));
    DesktopDirectory directory(path(u"home"_qs), {path(u"sys"_qs)}, {});

    EXPECT_EQ(directory.find(u"shared"_qs)->name, u"User");
    EXPECT_EQ(directory.find(u"removed"_qs), std::nullopt);
    EXPECT_EQ(directory.find(u"kde-deep"_qs)->name, u"Deep");
    EXPECT_EQ(directory.entries().size(), 2u);

    // A new entry is seen without a new directory object.
    write(u"home/applications/later.desktop"_qs, app("Later"));
    // (within the same millisecond as the scan, the folder's time alone would not tell)
    const utimbuf later{std::time(nullptr) + 5, std::time(nullptr) + 5};
    ASSERT_EQ(::utime(path(u"home/applications"_qs).toLocal8Bit().constData(), &later), 0);
    EXPECT_EQ(directory.find(u"later"_qs)->name, u"Later");
}

}  // namespace
