#include "Core/ActionEngine.h"

#include "Core/InputArbiter.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"
#include "Platform/Platform.h"

#include <QStringList>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace {

constexpr int chunkLimit = 20;  // UTF-16 code units per typed key event

Platform::Accessibility& ax() { return *Platform::services().accessibility; }

// The field's AXValue when it holds a string.
std::optional<QString> value(const Node& node) {
    const auto v = read(node.ref, u"AXValue"_s);
    if (!v) return std::nullopt;
    if (const auto* s = std::get_if<QString>(&*v)) return *s;
    return std::nullopt;
}

QString normalizedBreaks(QString text) { return text.replace(u"\r\n"_s, u"\n"_s); }

bool same(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// Extended grapheme clusters.
QStringList characters(const QString& text) {
    QStringList list;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        list << text.mid(start, end - start);
        start = end;
    }
    return list;
}

// `prefix` is `text`'s first characters, each canonically equivalent.
bool startsWithCharacters(const QStringList& text, const QStringList& prefix) {
    if (prefix.size() > text.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (!same(text[i], prefix[i])) return false;
    return true;
}

// Focus is on the field: the application's focused element is the field, or, when the application names
// none, the field says it is focused.
bool focused(const Node& node, const SceneState& state) {
    const auto f = read(ax().application(state.pid), u"AXFocusedUIElement"_s);
    if (const auto* e = f ? std::get_if<AXUIElementRef>(&*f) : nullptr; e && *e) return *e == node.ref;
    const auto own = read(node.ref, u"AXFocused"_s);
    const auto* b = own ? std::get_if<bool>(&*own) : nullptr;
    return b && *b;
}

// Chunks of at most `chunkLimit` code units that never split a character.
QStringList chunked(const QString& text) {
    QStringList chunks;
    QString chunk;
    for (const QString& c : characters(text)) {
        if (c.size() > chunkLimit) throw Failure(u"单个字符超过按键长度"_s);
        if (chunk.size() + c.size() > chunkLimit) {
            chunks << chunk;
            chunk.clear();
        }
        chunk += c;
    }
    if (!chunk.isEmpty()) chunks << chunk;
    return chunks;
}

}  // namespace

QString ActionEngine::type(const QString& text, const Node& node, const SceneState& state) {
    ensureField(node, state);
    const auto before = value(node);
    if (before && !before->isEmpty() && SafetyEngine::privateText(*before))
        throw Failure(u"输入框包含敏感内容，已阻止追加"_s);
    const QString expected = normalizedBreaks(before.value_or(QString()) + text);
    const QStringList typed = characters(text);
    const QString success = u"已回读验证 · 新增 "_s + QString::number(typed.size()) + u" 字"_s;
    const auto readsBack = [&] {
        const auto now = value(node);
        return now && same(normalizedBreaks(*now), expected);
    };

    // An empty field that takes a value is filled in one write.
    if (before && before->isEmpty() && ax().settable(node.ref, u"AXValue"_s) == std::optional(true)) {
        ax().set(node.ref, u"AXFocused"_s, true);
        ensureField(node, state);
        checkCancellation();
        const auto again = value(node);
        if (again && again->isEmpty() && ax().set(node.ref, u"AXValue"_s, text) && within(0.6, readsBack))
            return success;
        // Not reflected: the keyboard path accounts for whatever the write left behind.
    }

    ensureField(node, state);
    const auto frame = bounds(node.ref);
    if (!frame || frame->isEmpty()) throw Failure(u"无法定位输入框，未发送按键"_s);
    click(frame->center(), state, &node, true);
    ensureField(node, state);
    ax().set(node.ref, u"AXFocused"_s, true);
    if (!within(1.0, [&] { return focused(node, state); })) throw Failure(u"点击后输入焦点未命中目标"_s);

    ensureField(node, state);
    const auto current = value(node);
    enum class Plan { type, done, changed };
    Plan plan = Plan::changed;
    QString remainder = text;
    if (!before && !current) {
        plan = Plan::type;
    } else if (before && current && before->isEmpty()) {
        const QStringList shown = characters(*current);
        if (same(*current, text)) {
            plan = Plan::done;
        } else if (current->isEmpty()) {
            plan = Plan::type;
        } else if (startsWithCharacters(typed, shown)) {
            // An earlier write landed in part; type only the rest.
            plan = Plan::type;
            remainder = typed.mid(shown.size()).join(QString());
        }
    } else if (before && current && same(*current, *before)) {
        plan = Plan::type;
    }
    if (plan == Plan::done) return success;
    if (plan == Plan::changed) throw Failure(u"输入内容已改变，停止以避免重复写入"_s);

    const std::uint16_t caretKey = node.role == u"AXTextArea"_s ? 125 : 124;  // Command+Down, Command+Right
    if (!before && !current) {
        sendKey(caretKey, EventFlags::command, state.pid);  // nothing to read the caret against
    } else if (!current->isEmpty()) {
        const AXTextRange end{current->size(), 0};
        const auto atEnd = [&] {
            const auto range = read(node.ref, u"AXSelectedTextRange"_s);
            const auto* r = range ? std::get_if<AXTextRange>(&*range) : nullptr;
            return r && *r == end;
        };
        if (!(ax().set(node.ref, u"AXSelectedTextRange"_s, end) && atEnd())) {
            sendKey(caretKey, EventFlags::command, state.pid);
            if (!within(0.45, atEnd)) throw Failure(u"无法确认插入点，保留原文"_s);
        }
    }

    for (const QString& chunk : chunked(remainder)) {
        ensureField(node, state);
        if (!focused(node, state) || !Platform::services().input) throw Failure(u"输入焦点已移走"_s);
        InputEvent down;
        down.type = EventType::keyDown;
        down.keyCode = 0;
        down.flags = 0;
        down.unicode = chunk;
        InputEvent up = down;
        up.type = EventType::keyUp;
        InputArbiter::postPair(down, up, state.pid);
    }

    if (!within(1.25, readsBack)) throw Failure(u"已发送按键，无法验证完整结果，请勿重复输入"_s);
    return success + u" · 键盘"_s;
}
