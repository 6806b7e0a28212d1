#include "Core/ActionEngine.h"

#include "Core/Attribute.h"
#include "Core/InputArbiter.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"
#include "Core/Text.h"
#include "Platform/Platform.h"

#include <QStringList>

namespace {

constexpr int chunkLimit = 20;  // UTF-16 code units per typed key event

// The field's AXValue when it holds a string.
std::optional<QString> value(const Node& node) { return Attribute::get<QString>(node.ref, QStringLiteral("AXValue")); }

QString normalizedBreaks(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

using Text::canonicallyEqual;
using Text::characters;

// `prefix` is `text`'s first characters, each canonically equivalent.
bool startsWithCharacters(const QStringList& text, const QStringList& prefix) {
    if (prefix.size() > text.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (!canonicallyEqual(text[i], prefix[i])) return false;
    return true;
}

// Focus is on the field: the application's focused element is the field, or, when the application names
// none, the field says it is focused.
bool focused(Platform::Accessibility& ax, const Node& node, const SceneState& state) {
    if (const auto element = Attribute::get<AXUIElementRef>(ax.application(state.pid), QStringLiteral("AXFocusedUIElement")))
        return *element == node.ref;
    return Attribute::get<bool>(node.ref, QStringLiteral("AXFocused")).value_or(false);
}

// Chunks of at most `chunkLimit` code units that never split a character.
QStringList chunked(const QString& text) {
    QStringList chunks;
    QString chunk;
    for (const QString& c : characters(text)) {
        if (c.size() > chunkLimit) throw Failure(QStringLiteral("单个字符超过按键长度"));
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
        throw Failure(QStringLiteral("输入框包含敏感内容，已阻止追加"));
    const QString expected = normalizedBreaks(before.value_or(QString()) + text);
    const QStringList typed = characters(text);
    const QString success = QStringLiteral("已回读验证 · 新增 ") + QString::number(typed.size()) + QStringLiteral(" 字");
    const auto readsBack = [&] {
        const auto now = value(node);
        return now && canonicallyEqual(normalizedBreaks(*now), expected);
    };

    // An empty field that takes a value is filled in one write.
    if (before && before->isEmpty() && ax().settable(node.ref, QStringLiteral("AXValue")) == std::optional(true)) {
        ax().set(node.ref, QStringLiteral("AXFocused"), true);
        ensureField(node, state);
        checkCancellation();
        const auto again = value(node);
        if (again && again->isEmpty() && ax().set(node.ref, QStringLiteral("AXValue"), text) && within(0.6, readsBack))
            return success;
        // Not reflected: the keyboard path accounts for whatever the write left behind.
    }

    ensureField(node, state);
    const auto frame = Attribute::frame(node.ref);
    if (!frame || frame->isEmpty()) throw Failure(QStringLiteral("无法定位输入框，未发送按键"));
    click(frame->center(), state, &node, true);
    ensureField(node, state);
    ax().set(node.ref, QStringLiteral("AXFocused"), true);
    if (!within(1.0, [&] { return focused(ax(), node, state); })) throw Failure(QStringLiteral("点击后输入焦点未命中目标"));

    ensureField(node, state);
    const auto current = value(node);
    enum class Plan { type, done, changed };
    Plan plan = Plan::changed;
    QString remainder = text;
    if (!before && !current) {
        plan = Plan::type;
    } else if (before && current && before->isEmpty()) {
        const QStringList shown = characters(*current);
        if (canonicallyEqual(*current, text)) {
            plan = Plan::done;
        } else if (current->isEmpty()) {
            plan = Plan::type;
        } else if (startsWithCharacters(typed, shown)) {
            // An earlier write landed in part; type only the rest.
            plan = Plan::type;
            remainder = typed.mid(shown.size()).join(QString());
        }
    } else if (before && current && canonicallyEqual(*current, *before)) {
        plan = Plan::type;
    }
    if (plan == Plan::done) return success;
    if (plan == Plan::changed) throw Failure(QStringLiteral("输入内容已改变，停止以避免重复写入"));

    const std::uint16_t caretKey = node.role == QStringLiteral("AXTextArea") ? 125 : 124;  // Command+Down, Command+Right
    if (!before && !current) {
        sendKey(caretKey, EventFlags::command, state.pid);  // nothing to read the caret against
    } else if (!current->isEmpty()) {
        const AXTextRange end{current->size(), 0};
        const auto atEnd = [&] {
            return Attribute::get<AXTextRange>(node.ref, QStringLiteral("AXSelectedTextRange")) == end;
        };
        if (!(ax().set(node.ref, QStringLiteral("AXSelectedTextRange"), end) && atEnd())) {
            sendKey(caretKey, EventFlags::command, state.pid);
            if (!within(0.45, atEnd)) throw Failure(QStringLiteral("无法确认插入点，保留原文"));
        }
    }

    // A modifier the user holds would turn the characters into shortcuts; the lock keys are the poster's.
    const auto heldModifiers = [this] {
        Platform::InputWatch* watch = services_.watch;
        constexpr std::uint64_t held = EventFlags::shift | EventFlags::control | EventFlags::option |
                                       EventFlags::command | EventFlags::fn;
        return watch && (watch->modifierState() & held) != 0;
    };
    const QStringList chunks = chunked(remainder);
    // Key events for every character or for none: a text typed in part, then cut short, is lost data.
    const bool makeable = eventsAvailable() && services_.input->canType(remainder);
    if (makeable && !chunks.isEmpty()) services_.input->willType(remainder);
    for (const QString& chunk : chunks) {
        ensureField(node, state);
        if (!makeable || !focused(ax(), node, state) || !eventsAvailable() || !services_.input->keysReach(state.pid))
            throw Failure(QStringLiteral("输入焦点已移走"));
        if (!within(1.0, [&] { return !heldModifiers(); })) throw Failure(QStringLiteral("输入焦点已移走"));
        InputArbiter::postKey(0, 0, state.pid, chunk);
    }

    if (!within(1.25, readsBack)) throw Failure(QStringLiteral("已发送按键，无法验证完整结果，请勿重复输入"));
    return success + QStringLiteral(" · 键盘");
}
