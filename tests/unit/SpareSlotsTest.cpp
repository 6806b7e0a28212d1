#include "Platform/Linux/X11InputSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace Platform::Linux;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds reuse{10};

// A keyboard as a client that reads every change at once sees it: printable ASCII on keys of its own, the
// spare keycodes with what the last change put on them. It keeps what the presses typed and what each
// change did.
class Keyboard : public SpareKeys {
public:
    std::optional<std::pair<unsigned int, unsigned int>> onKeymap(unsigned long keysym) override {
        if (keysym < 0x20 || keysym > 0x7e) return std::nullopt;
        return std::pair{unsigned(keysym) + ownKeys, 0u};
    }
    void write(const std::vector<SpareSlot>& table) override {
        ++changes;
        const auto now = Clock::now();
        int fresh = 0;
        for (const SpareSlot& slot : table) {
            Level& level = levels[{slot.keycode, slot.level}];
            if (level.keysym == slot.keysym) continue;
            // A client that has not read the level's last press yet would read it as the new character.
            if (level.keysym != 0 && now - level.pressed < reuse) ++early;
            if (slot.keysym != 0) ++fresh;
            if (onKeymap(slot.keysym)) ++ownKeyRemapped;
            level.keysym = slot.keysym;
        }
        most = std::max(most, fresh);
    }
    void press(unsigned int keycode, unsigned int level) override {
        if (keycode >= ownKeys) {
            typed.push_back(keycode - ownKeys);
            return;
        }
        Level& spare = levels[{keycode, level}];
        typed.push_back(spare.keysym);  // 0: a press of a level without a character
        spare.pressed = Clock::now();
    }
    void flush() override {}

    std::vector<unsigned long> typed;
    int changes = 0;
    int most = 0;   // new characters in one change
    int early = 0;  // levels given another character within `reuse` of their last press
    int ownKeyRemapped = 0;

private:
    static constexpr unsigned int ownKeys = 1000;
    struct Level {
        unsigned long keysym = 0;
        Clock::time_point pressed;
    };
    std::map<std::pair<unsigned int, unsigned int>, Level> levels;
};

std::vector<SpareSlot> spares(unsigned int keycodes, unsigned int levels) {
    std::vector<SpareSlot> table;
    for (unsigned int code = 0; code < keycodes; ++code)
        for (unsigned int level = 0; level < levels; ++level) table.push_back({200 + code, level, 0, {}});
    return table;
}

// Unicode keysyms of CJK ideographs.
unsigned long ideograph(unsigned int n) { return 0x1004E00 + n; }

std::vector<unsigned long> ascii(const char* text) { return {text, text + std::char_traits<char>::length(text)}; }

std::vector<unsigned long> operator+(std::vector<unsigned long> a, const std::vector<unsigned long>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<unsigned long> repeated(const std::vector<unsigned long>& part, int times) {
    std::vector<unsigned long> all;
    for (int i = 0; i < times; ++i) all = all + part;
    return all;
}

// `length` characters cycling through `count` distinct ones in steps of `step` (coprime with `count`).
std::vector<unsigned long> cycling(unsigned int count, unsigned int length, unsigned int step = 1) {
    std::vector<unsigned long> text;
    for (unsigned int i = 0; i < length; ++i) text.push_back(ideograph(i * step % count));
    return text;
}

enum class Announced { nothing, theText, somethingElse };

// Types `text` in chunks of `chunk` as the text-entry step posts it, announced as asked.
Keyboard typeInChunks(std::vector<SpareSlot> table, const std::vector<unsigned long>& text, std::size_t chunk,
                      Announced announced) {
    SpareSlots typing(std::move(table), reuse);
    Keyboard keyboard;
    if (announced == Announced::theText) typing.announce(text);
    if (announced == Announced::somethingElse) typing.announce(cycling(40, 300, 7));
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const std::vector<unsigned long> part(text.begin() + std::ptrdiff_t(at),
                                              text.begin() + std::ptrdiff_t(std::min(text.size(), at + chunk)));
        EXPECT_TRUE(typing.type(part, keyboard));
    }
    return keyboard;
}

}  // namespace

// Every character arrives in order however many distinct characters come back after others, the announced
// text only saves keymap changes, and no level changes while a client may still be reading its last press.
TEST(SpareSlots, EveryCharacterIsTypedWhateverIsAnnounced) {
    struct Case {
        const char* name;
        std::vector<SpareSlot> table;
        std::vector<unsigned long> text;
        std::size_t chunk;
        bool aChangePerTwentyCharacters;  // with as many slots as a real keymap has
    };
    const std::vector<Case> cases = {
        {"four slots, eight characters three times", spares(2, 2), repeated(cycling(8, 8), 3), 5, false},
        {"four slots, returning after others", spares(2, 2), cycling(11, 44, 4), 3, false},
        {"one key of two levels, with ASCII between", spares(1, 2),
         repeated(ascii("a") + cycling(3, 3) + ascii("Bc"), 4), 3, false},
        {"a passage of 91 distinct characters four times, then ASCII", spares(19, 4),
         repeated(cycling(91, 100, 37), 4) + ascii("Shift Held ABC XYZ end"), 20, true},
        {"200 distinct characters", spares(19, 4), cycling(200, 200), 20, true},
        {"150 distinct characters twice, the second time out of order", spares(19, 4),
         cycling(150, 150) + cycling(150, 150, 77), 20, true},
    };
    for (const auto& c : cases) {
        for (const Announced announced : {Announced::nothing, Announced::theText, Announced::somethingElse}) {
            SCOPED_TRACE(testing::Message() << c.name << ", announced " << int(announced));
            const Keyboard keyboard = typeInChunks(c.table, c.text, c.chunk, announced);
            EXPECT_EQ(keyboard.typed, c.text);
            EXPECT_EQ(keyboard.early, 0);
            EXPECT_LE(keyboard.most, 25);
            EXPECT_EQ(keyboard.ownKeyRemapped, 0);
            if (c.aChangePerTwentyCharacters && announced == Announced::theText) {
                EXPECT_LE(keyboard.changes * 20, int(c.text.size()));
            }
        }
        // What the announcement is for: it never needs more changes than typing without it.
        SCOPED_TRACE(c.name);
        EXPECT_LE(typeInChunks(c.table, c.text, c.chunk, Announced::theText).changes,
                  typeInChunks(c.table, c.text, c.chunk, Announced::nothing).changes);
    }
}

// Text on the keymap's own keys never changes the keymap; a keymap without spare keycodes cannot type the
// others, and a text holding one of them is not typed at all.
TEST(SpareSlots, WithoutSpareKeycodesOnlyTheKeymapsOwnCharactersAreTyped) {
    struct Case {
        const char* name;
        std::vector<unsigned long> text;
        bool typable;
    };
    const std::vector<Case> cases = {
        {"ASCII", ascii("Hello, World! ~`@#$%^&*()_+{}|:\"<>? 0-9"), true},
        {"an ideograph after ASCII", ascii("abc") + cycling(1, 1), false},
        {"an ideograph alone", cycling(1, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpareSlots none({}, reuse);
        Keyboard keyboard;
        none.announce(c.text);
        EXPECT_EQ(none.canType(c.text, keyboard), c.typable);
        EXPECT_EQ(none.type(c.text, keyboard), c.typable);
        EXPECT_EQ(keyboard.typed, c.typable ? c.text : std::vector<unsigned long>{});
        EXPECT_EQ(keyboard.changes, 0);

        SpareSlots some(spares(1, 2), reuse);
        Keyboard other;
        EXPECT_TRUE(some.canType(c.text, other));
        EXPECT_TRUE(some.type(c.text, other));
        EXPECT_EQ(other.typed, c.text);
        EXPECT_EQ(other.changes, c.typable ? 0 : 1);
    }
}
