#pragma once

// A desktop with one application in front, a snapshot engine and an executor over it, inside a task the test
// can cancel.

#include "Core/ActionEngine.h"
#include "Core/InputArbiter.h"
#include "Core/PerceptionEngine.h"
#include "Core/Task.h"
#include "Platform/Sim/SimDesktop.h"
#include "support/Printing.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>


class ActionDesk : public ::testing::Test {
protected:
    static constexpr std::int32_t pid = 100;

    void SetUp() override {
        InputArbiter::releaseAll();  // the ledger is process-wide
        app = &desk.addApp(pid, QStringLiteral("com.example.notes"), QStringLiteral("Notes"));
        app->location = QUrl(QStringLiteral("file:///apps/Notes"));
        window = desk.addWindow(*app, QStringLiteral("Untitled"), QRectF(100, 100, 800, 600));
        desk.setFrontmost(pid);
        desk.pointerLocation = QPointF(500, 400);  // over the window: a wheel goes where the pointer is
        desk.clearPosted();
    }

    void TearDown() override { InputArbiter::releaseAll(); }

    // A child of `parent` with a title and, when given, a frame.
    std::shared_ptr<Sim::Element> add(const std::shared_ptr<Sim::Element>& parent, const QString& role,
                                      const QString& title, std::optional<QRectF> frame = std::nullopt) {
        auto e = Sim::element(role, {{QStringLiteral("AXTitle"), title}});
        if (frame) e->setFrame(*frame);
        return parent->add(e);
    }

    SceneState scene() { return perception.snapshot(true); }

    // The text `op` returns, or the Failure sentence it raises.
    template <class Op>
    static QString outcomeOf(Op op) {
        try {
            return op();
        } catch (const Failure& f) {
            return f.errorDescription();
        }
    }

    // The Failure sentence `op` raises, or "<none>".
    template <class Op>
    static QString failureOf(Op op) {
        return outcomeOf([&] {
            op();
            return QStringLiteral("<none>");
        });
    }

    // Virtual seconds since `mark()`.
    void mark() { start = desk.now(); }
    double elapsed() const { return desk.now() - start; }

    std::vector<Sim::Posted> posted(EventType type) const {
        std::vector<Sim::Posted> list;
        for (const auto& p : desk.posted())
            if (p.event.type == type) list.push_back(p);
        return list;
    }

    // The desktop's posts are one own press and release of `code` with `flags`, sent to `target`.
    void expectOneKeyPair(std::uint16_t code, std::uint64_t flags, std::int32_t target) const {
        const auto posts = desk.posted();
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[0].event.type, EventType::keyDown);
        EXPECT_EQ(posts[1].event.type, EventType::keyUp);
        for (const auto& p : posts) {
            EXPECT_EQ(p.event.keyCode, code);
            EXPECT_EQ(p.event.flags, flags);
            EXPECT_EQ(p.event.userData, InputArbiter::eventTag);
            EXPECT_EQ(p.pid, target);
        }
    }

    Sim::SimDesktop desk;
    Platform::ScopedServices services{desk.services()};
    std::stop_source stop;
    TaskScope task{stop.get_token()};
    PerceptionEngine perception;
    ActionEngine engine{perception, desk.services()};
    Sim::App* app = nullptr;
    std::shared_ptr<Sim::Element> window;
    double start = 0;
};
