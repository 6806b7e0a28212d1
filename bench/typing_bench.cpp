// Typing through the X11 poster into a real editor (mousepad), ten runs of each text, each read back from
// the editor's text through accessibility, with the keymap changes the X server broadcast counted (XKB map
// notifications): 200 distinct Chinese characters per run, whole and in the 20-code-unit chunks the
// text-entry step posts; a 100-character passage of 91 distinct characters typed four times (more than the
// spare keys hold, each coming back after the others); and 200 ASCII characters for comparison. Needs the
// desktop session (scripts/desktop-session.sh); without one it says so and exits cleanly.

#include "e2e/AtSpiDesktop.h"
#include "e2e/TypingTexts.h"

#include "Platform/Linux/X11Input.h"
#include "Platform/Linux/X11Screens.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

// X11's macros after Qt.
#include "e2e/KeymapChanges.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>
#include <thread>

using namespace AtSpiTest;
using namespace Platform::Linux;

namespace {

void typeText(X11Input& input, const QString& text, std::int32_t pid) {
    InputEvent down, up;
    down.type = EventType::keyDown;
    up.type = EventType::keyUp;
    down.unicode = up.unicode = text;
    input.postToProcess(down, pid);
    input.postToProcess(up, pid);
}

void key(X11Input& input, std::uint16_t code, std::uint64_t flags, std::int32_t pid) {
    InputEvent down, up;
    down.type = EventType::keyDown;
    up.type = EventType::keyUp;
    down.keyCode = up.keyCode = code;
    down.flags = flags;
    input.postToProcess(down, pid);
    input.postToProcess(up, pid);
}

// The editor's text, once it stops changing.
QString documentText(AtSpiAccessibility& ax, const App& editor) {
    QString last, now;
    for (int i = 0; i < 100; ++i) {
        now.clear();
        for (const Found& f : withRole(walk(ax, editor.window()), QStringLiteral("AXTextArea")))
            now = text(ax, f.ref, QStringLiteral("AXValue")).value_or(QString());
        if (i > 0 && now == last) break;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return now;
}

// 200 distinct CJK ideographs, another 200 for each run.
QString distinctChinese(int run, int count = 200) {
    QString text;
    for (int i = 0; i < count; ++i) text += QChar(char16_t(0x4E00 + run * count + i));
    return text;
}

struct Figures {
    double msPerChar = 0;
    int changes = 0;
    int notified = 0;
    bool exact = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AtSpiAccessibility ax;
    const QString missing = missingDesktop(ax);
    if (!missing.isEmpty()) {
        std::printf("typing_bench skipped: %s (run it under scripts/desktop-session.sh)\n", qPrintable(missing));
        return 0;
    }
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.xfce.mousepad.preferences.file"),
                                                    QStringLiteral("session-restore"), QStringLiteral("never")});
    App editor(ax, QStringLiteral("mousepad"), {});
    if (!editor.ready()) {
        std::printf("typing_bench: mousepad did not appear in the accessibility tree\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the text view takes focus once mapped
    X11Screens screens(openDisplay());
    X11Input input(openDisplay(), [&] { return screens.origin(); });
    e2e::KeymapChanges notifications;

    const auto measure = [&](const QString& text, int chunk) {
        key(input, 0, EventFlags::command, editor.pid());  // select all, then type over it
        key(input, 51, 0, editor.pid());
        documentText(ax, editor);
        notifications.take();
        QElapsedTimer timer;
        timer.start();
        // As the text-entry step does: the whole text announced, then posted chunk by chunk.
        input.willType(text);
        for (qsizetype at = 0; at < text.size(); at += chunk) typeText(input, text.mid(at, chunk), editor.pid());
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        Figures f;
        f.msPerChar = ms / double(text.size());
        f.exact = documentText(ax, editor) == text;
        // The restore once typing is quiet is part of the text's cost.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        std::tie(f.changes, f.notified) = notifications.take();
        return f;
    };

    // Ten runs of `textOf(run)` in chunks of `chunk`, summed up in one line.
    const auto series = [&](const char* label, const std::function<QString(int run)>& textOf, int chunk) {
        int exact = 0, changes = 0, notified = 0, most = 0;
        double total = 0, worst = 0;
        qsizetype characters = 0;
        for (int run = 0; run < 10; ++run) {
            const QString text = textOf(run);
            const Figures f = measure(text, chunk);
            characters += text.size();
            exact += f.exact;
            changes += f.changes;
            most = std::max(most, f.changes);
            notified += f.notified;
            total += f.msPerChar;
            worst = std::max(worst, f.msPerChar);
        }
        std::printf("%s: %.2f ms per character (worst run %.2f), exact %d of 10, %.1f keymap changes per run, the "
                    "restore included (most %d; %.1f characters per change), %.1f map notifications per run to a "
                    "client of the core keyboard\n",
                    label, total / 10, worst, exact, changes / 10.0, most, double(characters) / std::max(changes, 1),
                    notified / 10.0);
    };
    series("chinese, 200 distinct, whole text    ", [](int run) { return distinctChinese(run); }, 200);
    series("chinese, 200 distinct, 20-unit chunks", [](int run) { return distinctChinese(run + 10); }, 20);
    series("chinese passage (91 distinct) four times and ASCII, 422 characters, 20-unit chunks",
           [](int) { return e2e::passageFourTimes(); }, 20);
    QString ascii;
    for (int i = 0; i < 200; ++i) ascii += QChar(char16_t(0x21 + i % 94));
    series("ascii, 200 characters, 20-unit chunks", [&](int) { return ascii; }, 20);
    return 0;
}
