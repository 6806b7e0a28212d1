#pragma once

// Texts that hold more distinct characters than the spare keys typing remaps can carry at once.

#include <QString>

namespace e2e {

// A passage of 100 characters, 91 of them distinct.
inline const QString passage = QStringLiteral(
    "锄禾日当午汗滴禾下土谁知盘中餐粒粒皆辛苦床前明月光疑是地上霜举头望明月低头思故乡"
    "千山鸟飞绝万径人踪灭孤舟蓑笠翁独钓寒江雪红豆生南国春来发几枝愿君多采撷此物最相思"
    "葡萄美酒夜光杯欲饮琵琶马上催醉卧沙场君莫");

// The passage four times, then ASCII with capitals: 422 characters.
inline QString passageFourTimes() { return passage.repeated(4) + QStringLiteral("Shift Held ABC XYZ end"); }

// 150 distinct ideographs, each typed twice: in order, then in steps of 77 through them, so that each comes
// back only after many others.
inline QString returningText() {
    QString text;
    for (int i = 0; i < 150; ++i) text += QChar(char16_t(0x6C00 + i));
    for (int i = 0; i < 150; ++i) text += QChar(char16_t(0x6C00 + i * 77 % 150));
    return text;
}

}  // namespace e2e
