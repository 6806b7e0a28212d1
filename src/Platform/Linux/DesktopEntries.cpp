#include "Platform/Linux/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <set>

namespace Platform::Linux {

QString DesktopEntry::displayName() const {
    if (!localizedName.isEmpty()) return localizedName;
    if (!name.isEmpty()) return name;
    return id;
}

namespace DesktopEntries {

namespace {

// Escapes of string values: \s \n \t \r \\ (others are kept as written).
QString unescape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default: out += c; out += next;
        }
    }
    return out;
}

bool isTrue(const QString& value) { return value.trimmed() == u"true"; }

// One argument of the Exec line after quoting, with the field codes it held.
struct Word {
    QString text;
    bool quoted = false;
};

std::optional<std::vector<Word>> split(const QString& line) {
    std::vector<Word> words;
    Word current;
    bool inWord = false, inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\' && i + 1 < line.size() &&
                       QStringView(u"\"`$\\").contains(line[i + 1])) {
                current.text += line[++i];
            } else {
                current.text += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord) words.push_back(current);
            current = {};
            inWord = false;
        } else if (c == u'"') {
            inQuotes = inWord = current.quoted = true;
        } else {
            current.text += c;
            inWord = true;
        }
    }
    if (inQuotes) return std::nullopt;
    if (inWord) words.push_back(current);
    return words;
}

}  // namespace

std::optional<DesktopEntry> parse(const QByteArray& text, const QString& id, const QString& path,
                                  const QString& locale) {
    const QStringList candidates = localeCandidates(locale);
    std::map<QString, QString> plain;
    std::map<QString, std::map<QString, QString>> localized;  // key -> locale -> value
    bool inGroup = false, seenGroup = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (seenGroup) break;  // only the first group is the entry
            inGroup = line == u"[Desktop Entry]";
            seenGroup = inGroup;
            continue;
        }
        if (!inGroup) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) continue;
        QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const qsizetype bracket = key.indexOf(u'[');
        if (bracket > 0 && key.endsWith(u']')) {
            localized[key.left(bracket)].emplace(key.mid(bracket + 1, key.size() - bracket - 2), value);
        } else {
            plain.emplace(key, value);  // the first occurrence of a key counts
        }
    }
    if (!seenGroup) return std::nullopt;
    auto get = [&](const QString& key) {
        const auto it = plain.find(key);
        return it == plain.end() ? QString() : it->second;
    };
    if (get(QStringLiteral("Type")) != u"Application") return std::nullopt;

    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    entry.name = unescape(get(QStringLiteral("Name")));
    if (const auto names = localized.find(QStringLiteral("Name")); names != localized.end()) {
        auto first = [&](const QStringList& locales) {
            for (const QString& candidate : locales)
                if (const auto it = names->second.find(candidate); it != names->second.end()) return unescape(it->second);
            return QString();
        };
        entry.localizedName = first(candidates);
        entry.chineseName = first({QStringLiteral("zh_CN"), QStringLiteral("zh")});
    }
    entry.exec = unescape(get(QStringLiteral("Exec")));
    entry.tryExec = unescape(get(QStringLiteral("TryExec")));
    entry.startupWMClass = unescape(get(QStringLiteral("StartupWMClass")));
    entry.hidden = isTrue(get(QStringLiteral("Hidden")));
    entry.noDisplay = isTrue(get(QStringLiteral("NoDisplay")));
    return entry;
}

std::optional<QStringList> arguments(const QString& exec, const std::optional<QString>& target) {
    const auto words = split(exec);
    // The program comes from the line itself, never from a field code.
    if (!words || words->empty() || words->front().text.startsWith(u'%')) return std::nullopt;
    bool targetPlaced = !target.has_value();
    QStringList out;
    for (const Word& word : *words) {
        static const QString fileCodes = QStringLiteral("fFuU");
        if (!word.quoted && word.text.size() == 2 && word.text[0] == u'%' && word.text[1] != u'%') {
            // A field code standing alone: the target or nothing.
            if (fileCodes.contains(word.text[1]) && !targetPlaced) {
                out << *target;
                targetPlaced = true;
            }
            continue;
        }
        QString text;
        for (qsizetype i = 0; i < word.text.size(); ++i) {
            if (word.text[i] != u'%' || i + 1 == word.text.size()) {
                text += word.text[i];
                continue;
            }
            const QChar code = word.text[++i];
            if (code == u'%') {
                text += u'%';
            } else if (fileCodes.contains(code) && !targetPlaced) {
                text += *target;
                targetPlaced = true;
            }
        }
        out << text;
    }
    if (out.isEmpty() || out.front().isEmpty()) return std::nullopt;
    if (!targetPlaced) out << *target;
    return out;
}

QStringList localeCandidates(const QString& locale) {
    QString rest = locale;
    QString modifier;
    if (const qsizetype at = rest.indexOf(u'@'); at >= 0) {
        modifier = rest.mid(at + 1);
        rest.truncate(at);
    }
    if (const qsizetype dot = rest.indexOf(u'.'); dot >= 0) rest.truncate(dot);
    if (rest.isEmpty() || rest == u"C" || rest == u"POSIX") return {};
    QString language = rest, country;
    if (const qsizetype underscore = rest.indexOf(u'_'); underscore >= 0) {
        language = rest.left(underscore);
        country = rest.mid(underscore + 1);
    }
    QStringList out;
    if (!country.isEmpty() && !modifier.isEmpty()) out << language + u'_' + country + u'@' + modifier;
    if (!country.isEmpty()) out << language + u'_' + country;
    if (!modifier.isEmpty()) out << language + u'@' + modifier;
    out << language;
    return out;
}

QString messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
    return {};
}

}  // namespace DesktopEntries

namespace {

QStringList dataDirsFromEnvironment() {
    QStringList dirs = qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts);
    if (dirs.isEmpty()) dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return dirs;
}

QString dataHomeFromEnvironment() {
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!home.isEmpty()) return home;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

bool launchable(const DesktopEntry& entry) {
    if (entry.hidden || entry.noDisplay) return false;
    if (entry.tryExec.isEmpty()) return true;
    if (QFileInfo(entry.tryExec).isAbsolute()) return QFileInfo(entry.tryExec).isExecutable();
    return !QStandardPaths::findExecutable(entry.tryExec).isEmpty();
}

QString localPath(const QUrl& url) { return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString(); }

}  // namespace

DesktopDirectory::DesktopDirectory()
    : DesktopDirectory(dataHomeFromEnvironment(), dataDirsFromEnvironment(), DesktopEntries::messagesLocale()) {}

DesktopDirectory::DesktopDirectory(QString dataHome, QStringList dataDirs, QString locale)
    : dataHome_(std::move(dataHome)), dataDirs_(std::move(dataDirs)), locale_(std::move(locale)) {}

std::vector<QString> DesktopDirectory::folderPaths() const {
    std::vector<QString> out;
    for (const QString& dir : dataDirs_) out.push_back(QDir::cleanPath(dir + QStringLiteral("/applications")));
    out.push_back(QDir::cleanPath(dataHome_ + QStringLiteral("/applications")));
    return out;
}

std::vector<QUrl> DesktopDirectory::folders() {
    std::vector<QUrl> out;
    for (const QString& path : folderPaths()) out.push_back(QUrl::fromLocalFile(path));
    return out;
}

std::optional<std::vector<FolderItem>> DesktopDirectory::list(const QUrl& folder) {
    const QString path = localPath(folder);
    QDir dir(path);
    if (path.isEmpty() || !dir.exists() || !dir.isReadable()) return std::nullopt;
    std::vector<FolderItem> items;
    const auto infos = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo& info : infos) {
        FolderItem item;
        item.location = QUrl::fromLocalFile(info.filePath());
        if (info.isFile() && info.fileName().endsWith(u".desktop"))
            item.kind = FolderItem::Kind::application;
        else if (info.isDir())
            item.kind = FolderItem::Kind::folder;
        items.push_back(item);
    }
    return items;
}

QString DesktopDirectory::idFor(const QString& path) const {
    // The id is the path below its applications folder with '/' turned into '-'.
    QString best;
    for (const QString& folder : folderPaths()) {
        if (path.startsWith(folder + u'/') && folder.size() > best.size()) best = folder;
    }
    QString relative = best.isEmpty() ? QFileInfo(path).fileName() : path.mid(best.size() + 1);
    if (relative.endsWith(u".desktop")) relative.chop(8);
    return relative.replace(u'/', u'-');
}

std::optional<DesktopEntry> DesktopDirectory::at(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return DesktopEntries::parse(file.readAll(), idFor(QDir::cleanPath(path)), QDir::cleanPath(path), locale_);
}

std::optional<ApplicationEntry> DesktopDirectory::entry(const QUrl& location) {
    const QString path = localPath(location);
    if (path.isEmpty() || !path.endsWith(u".desktop")) return std::nullopt;
    const auto desktop = at(path);
    if (!desktop || !launchable(*desktop)) return std::nullopt;
    ApplicationEntry out;
    out.identifier = desktop->id;
    out.location = QUrl::fromLocalFile(desktop->path);
    for (const QString& name : {desktop->id, desktop->name, desktop->localizedName, desktop->chineseName}) {
        if (!name.isEmpty() && std::find(out.names.begin(), out.names.end(), name) == out.names.end())
            out.names.push_back(name);
    }
    out.displayName = desktop->displayName();
    return out;
}

const DesktopDirectory::Folder& DesktopDirectory::scanned(const QString& folder) {
    // Rescanned when the folder changed, so installing an application is seen without a restart.
    const QDateTime modified = QFileInfo(folder).lastModified();
    Folder& cached = cache_[folder];
    if (cached.modified == modified && modified.isValid()) return cached;
    ++generation_;
    cached = Folder{modified, {}};
    std::vector<QString> pending{folder};
    while (!pending.empty()) {
        const QString dirPath = pending.back();
        pending.pop_back();
        const auto infos = QDir(dirPath).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& info : infos) {
            if (info.isDir()) {
                pending.push_back(info.filePath());
            } else if (info.fileName().endsWith(u".desktop")) {
                if (auto desktop = at(info.filePath())) cached.entries.push_back(std::move(*desktop));
            }
        }
    }
    return cached;
}

std::vector<DesktopEntry> DesktopDirectory::entries() {
    std::lock_guard lock(mutex_);
    auto paths = folderPaths();
    std::rotate(paths.rbegin(), paths.rbegin() + 1, paths.rend());  // the user's folder first
    std::vector<DesktopEntry> out;
    std::set<QString> seen;
    for (const QString& folder : paths) {
        for (const DesktopEntry& desktop : scanned(folder).entries) {
            // A hidden copy still shadows the same id further down the path.
            if (!seen.insert(desktop.id).second) continue;
            if (launchable(desktop)) out.push_back(desktop);
        }
    }
    return out;
}

std::uint64_t DesktopDirectory::generation() {
    std::lock_guard lock(mutex_);
    for (const QString& folder : folderPaths()) scanned(folder);
    return generation_;
}

std::optional<DesktopEntry> DesktopDirectory::find(const QString& id) {
    for (DesktopEntry& desktop : entries())
        if (desktop.id == id) return std::move(desktop);
    return std::nullopt;
}

}  // namespace Platform::Linux
