#include "Core/FrameGate.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

struct Frame {
    int width;
    int height;
    std::vector<std::uint8_t> luma;

    Frame(int w, int h, std::uint8_t value) : width(w), height(h), luma(std::size_t(w) * h, value) {}
    std::uint8_t& at(int x, int y) { return luma[std::size_t(y) * width + x]; }
};

std::optional<QRect> feed(FrameGate& gate, const Frame& frame) { return gate.feed(frame.luma, frame.width, frame.height); }

}  // namespace

TEST(FrameGate, FirstFrameAndFirstAfterResetAreWholeChanges) {
    FrameGate gate;
    Frame frame(640, 480, 90);
    EXPECT_EQ(feed(gate, frame), QRect(0, 0, 640, 480));
    EXPECT_EQ(feed(gate, frame), std::nullopt);
    gate.reset();
    EXPECT_EQ(feed(gate, frame), QRect(0, 0, 640, 480));
}

TEST(FrameGate, ThresholdIsTheLargestDifferenceThatDoesNotCount) {
    FrameGate gate;
    ASSERT_TRUE(feed(gate, Frame(512, 320, 100)));
    EXPECT_EQ(feed(gate, Frame(512, 320, 106)), std::nullopt);
    EXPECT_EQ(feed(gate, Frame(512, 320, 107)), QRect(0, 0, 512, 320));
    EXPECT_EQ(feed(gate, Frame(512, 320, 100)), QRect(0, 0, 512, 320)) << "darker counts too";
}

TEST(FrameGate, SlowDriftAddsUpAgainstTheLastChange) {
    FrameGate gate;
    ASSERT_TRUE(feed(gate, Frame(300, 200, 50)));
    EXPECT_EQ(feed(gate, Frame(300, 200, 54)), std::nullopt);
    EXPECT_EQ(feed(gate, Frame(300, 200, 57)), QRect(0, 0, 300, 200));
}

TEST(FrameGate, OneSampledPixelReportsItsBlock) {
    FrameGate gate;
    Frame frame(2560, 1600, 128);
    ASSERT_TRUE(feed(gate, frame));

    frame.at(501, 303) = 255;  // no cell samples it
    EXPECT_EQ(feed(gate, frame), std::nullopt);

    frame.at(500, 300) = 0;  // cell (row 30, column 50)
    EXPECT_EQ(feed(gate, frame), QRect(500, 300, 10, 10));

    frame.at(2550, 1590) = 0;  // and the last cell: the region spans both
    EXPECT_EQ(feed(gate, frame), QRect(2550, 1590, 10, 10)) << "the reference moved with the last change";
    frame.at(0, 0) = 0;
    frame.at(2550, 1590) = 128;
    EXPECT_EQ(feed(gate, frame), QRect(0, 0, 2560, 1600));
}

TEST(FrameGate, EdgesRoundOutwardAndStayInsideTheImage) {
    const struct {
        int x;
        int y;
        QRect region;
    } rows[] = {
        {0, 0, QRect(0, 0, 4, 4)},     // cell 0 covers pixels 0..3 once rounded up
        {3, 3, QRect(3, 3, 4, 4)},     // cell 1 samples pixel 3, right edge ceil(20 / 3) = 7
        {6, 6, QRect(6, 6, 4, 4)},     // cell 2 reaches the image edge
    };
    for (const auto& row : rows) {
        FrameGate gate(3, 3, 6);
        Frame frame(10, 10, 0);
        ASSERT_TRUE(feed(gate, frame));
        frame.at(row.x, row.y) = 200;
        EXPECT_EQ(feed(gate, frame), row.region) << row.x << "," << row.y;
    }
}

TEST(FrameGate, ImagesSmallerThanTheGridAndGridChanges) {
    FrameGate gate;
    Frame tiny(3, 2, 10);
    EXPECT_EQ(feed(gate, tiny), QRect(0, 0, 3, 2));
    tiny.at(2, 1) = 90;
    EXPECT_EQ(feed(gate, tiny), QRect(2, 1, 1, 1));
    // Another cell count is a full change, whatever the pixels.
    EXPECT_EQ(feed(gate, Frame(4, 2, 10)), QRect(0, 0, 4, 2));
}

TEST(FrameGate, UnusableBuffersChangeNothing) {
    FrameGate gate;
    Frame frame(64, 64, 30);
    ASSERT_TRUE(feed(gate, frame));
    Frame brighter(64, 64, 200);
    brighter.luma.pop_back();
    EXPECT_EQ(feed(gate, brighter), std::nullopt);
    EXPECT_EQ(gate.feed(frame.luma, 0, 64), std::nullopt);
    EXPECT_EQ(gate.feed(frame.luma, 64, -1), std::nullopt);
    EXPECT_EQ(feed(gate, frame), std::nullopt) << "the reference frame stayed";
}

TEST(FrameGate, ValuesBelowOneAreRaised) {
    FrameGate gate(0, -4, 0);
    EXPECT_EQ(gate.cols(), 1);
    EXPECT_EQ(gate.rows(), 1);
    EXPECT_EQ(gate.threshold(), 1);
    Frame frame(8, 8, 100);
    ASSERT_TRUE(feed(gate, frame));
    frame.at(0, 0) = 101;
    EXPECT_EQ(feed(gate, frame), std::nullopt);
    frame.at(0, 0) = 102;
    EXPECT_EQ(feed(gate, frame), QRect(0, 0, 8, 8));
}

TEST(FrameGate, ImagesAreRenderedToGrey) {
    FrameGate gate;
    QImage image(512, 320, QImage::Format_RGB32);
    image.fill(QColor(60, 60, 60));
    EXPECT_EQ(gate.feed(image), QRect(0, 0, 512, 320));
    {
        QPainter painter(&image);
        painter.fillRect(QRect(100, 50, 20, 20), Qt::white);
    }
    EXPECT_EQ(gate.feed(image), QRect(100, 50, 20, 20));
    EXPECT_EQ(gate.feed(QImage()), std::nullopt);

    // Transparent pixels are drawn over black.
    FrameGate overBlack;
    QImage black(64, 64, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(overBlack.feed(black));
    QImage clear(64, 64, QImage::Format_ARGB32);
    clear.fill(qRgba(255, 255, 255, 0));
    EXPECT_EQ(overBlack.feed(clear), std::nullopt);
}
