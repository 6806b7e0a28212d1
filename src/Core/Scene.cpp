#include "Core/Scene.h"

#include "Core/AppCatalog.h"
#include "Core/SafetyEngine.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

bool Node::field() const {
    const auto& roles = SceneState::textInputRoles();
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

QString Node::summary() const {
    QString line = role + QLatin1Char(' ') + label;
    if (focus) line += QStringLiteral(" • 焦点");
    return line;
}

QString Node::locatorHint() const {
    const bool fromDOM = !domIdentifier.isEmpty();
    const QString& value = fromDOM ? domIdentifier : identifier;
    if (value.isEmpty() || value.size() > 80) return {};
    if (SafetyEngine::credentialField(value) || SafetyEngine::privateText(value)) return {};
    return QStringLiteral(" [") + (fromDOM ? QStringLiteral("AXDOMIdentifier=") : QStringLiteral("AXIdentifier=")) +
           value + QLatin1Char(']');
}

QString SceneState::summary() const {
    QStringList parts;
    if (!name.isEmpty()) parts << name;
    if (!title.isEmpty()) parts << title;
    return parts.join(QStringLiteral(" · "));
}

bool SceneState::browser() const {
    const auto& list = Apps::browsers();
    return std::find(list.begin(), list.end(), bundle) != list.end();
}

const std::set<QString>& SceneState::clickableRoles() {
    static const std::set<QString> roles{
        QStringLiteral("AXButton"),      QStringLiteral("AXLink"),        QStringLiteral("AXCheckBox"),
        QStringLiteral("AXMenuButton"),  QStringLiteral("AXPopUpButton"), QStringLiteral("AXRadioButton"),
        QStringLiteral("AXTabButton"),   QStringLiteral("AXMenuItem"),    QStringLiteral("AXRow"),
        QStringLiteral("AXCell"),
    };
    return roles;
}

const std::vector<QString>& SceneState::textInputRoles() {
    static const std::vector<QString> roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                            QStringLiteral("AXComboBox"), QStringLiteral("AXSearchField")};
    return roles;
}

namespace {

// Unicode line and paragraph breaks as the "newlines" set counts them.
bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// Space separators and the tab: whitespace without the line breaks.
bool isBlank(QChar c) { return c.unicode() == 0x0009 || c.category() == QChar::Separator_Space; }

template <class Pred>
QString trimmedBy(const QString& text, Pred drop) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && drop(text.at(begin))) ++begin;
    while (end > begin && drop(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

// Candidates in snapshot order: in a browser only the page's own elements.
std::vector<const Node*> candidates(const SceneState& scene) {
    const bool pageOnly = scene.browser();
    std::vector<const Node*> out;
    out.reserve(scene.nodes.size());
    for (const Node& node : scene.nodes)
        if (!pageOnly || node.web) out.push_back(&node);
    return out;
}

// Candidates with the text inputs first, snapshot order kept within each group.
std::vector<const Node*> inputsFirst(const SceneState& scene) {
    std::vector<const Node*> list = candidates(scene);
    std::stable_sort(list.begin(), list.end(),
                     [](const Node* a, const Node* b) { return a->field() && !b->field(); });
    return list;
}

const std::set<QString>& qualifierKeys() {
    static const std::set<QString> keys{
        QStringLiteral("AXDOMIdentifier"), QStringLiteral("AXIdentifier"), QStringLiteral("AXButton"),
        QStringLiteral("AXLink"),          QStringLiteral("AXTextField"),  QStringLiteral("AXTextArea"),
        QStringLiteral("AXComboBox"),      QStringLiteral("AXSearchField"), QStringLiteral("AXCheckBox"),
        QStringLiteral("AXMenuButton"),    QStringLiteral("AXStaticText"), QStringLiteral("AXPopUpButton"),
        QStringLiteral("AXTabButton"),     QStringLiteral("AXMenuItem"),
    };
    return keys;
}

int nameMatch(const Node& node, const QString& value) {
    const QString* names[] = {&node.title, &node.description, &node.label, &node.placeholder};
    bool contained = false;
    for (const QString* name : names) {
        if (name->isEmpty()) continue;
        if (name->compare(value, Qt::CaseInsensitive) == 0) return 70;
        if (name->contains(value, Qt::CaseInsensitive)) contained = true;
    }
    return contained ? 40 : 0;
}

int rank(const Node& node, const QString& key, const QString& value) {
    if (key == QLatin1String("AXDOMIdentifier")) return node.domIdentifier == value ? 100 : 0;
    if (key == QLatin1String("AXIdentifier")) return node.identifier == value ? 90 : 0;
    if (!key.isEmpty()) return node.role == key ? nameMatch(node, value) : 0;

    if (value == node.domIdentifier) return 100;
    if (value == node.identifier) return 90;
    if (value == QStringLiteral("焦点")) return node.focus ? 80 : 0;
    if (value == QStringLiteral("正文")) return node.role == QLatin1String("AXTextArea") ? 80 : 0;
    const bool searchBox = value == QStringLiteral("搜索框");
    if (searchBox || value == QStringLiteral("输入框")) {
        if (!node.field()) return 0;
        if (!searchBox) return 20;
        if (node.role == QLatin1String("AXSearchField")) return 80;
        static const QRegularExpression search(QStringLiteral("搜索|search|查询"),
                                               QRegularExpression::CaseInsensitiveOption);
        for (const QString* text : {&node.label, &node.description, &node.placeholder})
            if (search.match(*text).hasMatch()) return 80;
        return 20;
    }
    return nameMatch(node, value);
}

// The frame as " [x,y,w,h]=[...]"; a frame whose numbers cannot be written as integers is left out.
QString framePart(const QRectF& frame) {
    const QRectF r = frame.normalized();
    const double values[] = {r.x(), r.y(), r.width(), r.height()};
    QStringList numbers;
    for (double v : values) {
        constexpr double limit = 9.2e18;  // inside the range of qint64
        if (!std::isfinite(v) || std::fabs(v) >= limit) return {};
        numbers << QString::number(static_cast<qint64>(std::trunc(v)));
    }
    return QStringLiteral(" [x,y,w,h]=[") + numbers.join(QLatin1Char(',')) + QLatin1Char(']');
}

}  // namespace

const Node& SceneState::locate(const QString& target, bool field, bool button) const {
    const QString trimmed = trimmedBy(target, [](QChar c) { return isBlank(c) || isNewline(c); });
    if (trimmed.isEmpty()) throw Failure(QStringLiteral("目标名称为空"));

    QString key;
    QString value = trimmed;
    const qsizetype separator = [&] {
        for (qsizetype i = 0; i < trimmed.size(); ++i)
            if (trimmed.at(i) == QLatin1Char(':') || trimmed.at(i) == QLatin1Char('=')) return i;
        return qsizetype(-1);
    }();
    if (separator >= 0) {
        const QString k = trimmedBy(trimmed.left(separator), isBlank);
        const QString v = trimmedBy(trimmed.mid(separator + 1), isBlank);
        if (qualifierKeys().count(k) && !v.isEmpty()) {
            key = k;
            value = v;
        }
    }

    std::vector<const Node*> best;
    int bestScore = 0;
    for (const Node* node : candidates(*this)) {
        if (field && !node->field()) continue;
        if (button && !clickableRoles().count(node->role)) continue;
        const int r = rank(*node, key, value);
        if (r <= 0) continue;
        const int score = r * 10 + (node->enabled ? 4 : 0) + (node->visible ? 2 : 0);
        if (score < bestScore) continue;
        if (score > bestScore) {
            best.clear();
            bestScore = score;
        }
        const bool known = std::any_of(best.begin(), best.end(), [&](const Node* n) { return n->ref == node->ref; });
        if (!known) best.push_back(node);
    }

    if (best.empty()) throw Failure(QStringLiteral("未找到目标元素"));
    if (best.size() > 1)
        throw Failure(QStringLiteral("多个同名控件，请用 AXDOMIdentifier、AXIdentifier 或 AX角色:名称 指定目标"));
    const Node& found = *best.front();
    if ((field || button) && !found.enabled) throw Failure(QStringLiteral("目标控件已禁用"));
    return found;
}

QString SceneState::observation() const {
    QStringList lines{name};
    if (windowUnreadable) lines << QStringLiteral("当前窗口无法读取：该应用没有响应辅助功能接口");
    const std::vector<const Node*> list = inputsFirst(*this);
    const size_t count = std::min<size_t>(list.size(), 64);
    for (size_t i = 0; i < count; ++i) {
        const Node& node = *list[i];
        QString line = node.summary() + node.locatorHint();
        if (node.rect) line += framePart(*node.rect);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString SceneState::digest() const {
    QStringList lines{name};
    const std::vector<const Node*> list = inputsFirst(*this);
    const size_t count = std::min<size_t>(list.size(), 24);
    for (size_t i = 0; i < count; ++i) lines << list[i]->summary();
    return lines.join(QLatin1Char('\n'));
}

bool SceneState::valuesDiffer(const SceneState& other) const {
    const auto fingerprints = [](const SceneState& s) {
        std::vector<std::size_t> out;
        for (const Node& n : s.nodes)
            if (valueRoles().count(n.role)) out.push_back(n.valueHash);
        return out;
    };
    return fingerprints(*this) != fingerprints(other);
}

const std::set<QString>& SceneState::valueRoles() {
    static const std::set<QString> roles{QStringLiteral("AXStaticText"), QStringLiteral("AXTextField"),
                                         QStringLiteral("AXSearchField"), QStringLiteral("AXTextArea")};
    return roles;
}
