// The developer-message hook: a sink that sends messages or replaces the sink from inside its
// own call neither deadlocks nor loses order, and calls of the sink stay serialised.
#include "sdk/ModuleXml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the work on another thread; a deadlock there ends the whole program with a message,
// since a thread stuck on a lock cannot be taken back.
void finishesInTime(const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "developer message hook deadlocked\n");
        std::_Exit(1);
    }
    done.get();
}

// Installs a sink for the lifetime of the object and puts the previous one back.
class ScopedSink {
public:
    explicit ScopedSink(DeveloperMessageSink sink) : previous_(setDeveloperMessageSink(std::move(sink))) {}
    ~ScopedSink() { setDeveloperMessageSink(std::move(previous_)); }

private:
    DeveloperMessageSink previous_;
};

TEST(DeveloperMessageSink, NestedMessagesFromTheSinkArriveAfterItsCallInOrder) {
    std::vector<std::u16string> received;
    std::vector<int> depthAtCall;
    int depth = 0;
    ScopedSink sink([&](void*, const std::u16string& text, const std::u16string&, std::int32_t) {
        ++depth;
        received.push_back(text);
        depthAtCall.push_back(depth);
        if (text == u"outer") {
            developerMessage(nullptr, u"first nested", u"", developerMessageIconWarning);
            developerMessage(nullptr, u"second nested", u"", developerMessageIconError);
        }
        if (text == u"first nested")
            developerMessage(nullptr, u"nested in nested", u"", developerMessageIconNone);
        --depth;
    });
    finishesInTime([] { developerMessage(nullptr, u"outer", u"caption", developerMessageIconError); });
    EXPECT_EQ(received, (std::vector<std::u16string>{u"outer", u"first nested", u"second nested",
                                                     u"nested in nested"}));
    EXPECT_EQ(depthAtCall, (std::vector<int>{1, 1, 1, 1})) << "the sink is never re-entered";

    // The hook is usable again afterwards.
    received.clear();
    finishesInTime([] { developerMessage(nullptr, u"later", u"", developerMessageIconNone); });
    EXPECT_EQ(received, std::vector<std::u16string>{u"later"});
}

TEST(DeveloperMessageSink, ASinkThatAlwaysSendsAnotherMessageIsBounded) {
    int calls = 0;
    ScopedSink sink([&](void*, const std::u16string&, const std::u16string&, std::int32_t) {
        ++calls;
        developerMessage(nullptr, u"again", u"", developerMessageIconNone);
    });
    finishesInTime([] { developerMessage(nullptr, u"start", u"", developerMessageIconNone); });
    EXPECT_EQ(calls, 1 + 16);
    calls = 0;
    finishesInTime([] { developerMessage(nullptr, u"start", u"", developerMessageIconNone); });
    EXPECT_EQ(calls, 1 + 16) << "the next message starts with an empty queue";
}

TEST(DeveloperMessageSink, TheSinkCanReplaceItselfDuringItsCall) {
    std::vector<std::string> log;
    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> watch = state;
    DeveloperMessageSink second = [&](void*, const std::u16string&, const std::u16string&, std::int32_t) {
        log.push_back("second");
    };
    DeveloperMessageSink replacedFromInside;
    ScopedSink sink([&, state](void*, const std::u16string&, const std::u16string&, std::int32_t) {
        replacedFromInside = setDeveloperMessageSink(second);
        // Still alive: the sink being called holds its own captures until it returns.
        log.push_back("first " + std::to_string(*state));
        developerMessage(nullptr, u"nested", u"", developerMessageIconNone);
    });
    state.reset();
    finishesInTime([] { developerMessage(nullptr, u"outer", u"", developerMessageIconNone); });
    EXPECT_EQ(log, (std::vector<std::string>{"first 0", "second"}))
        << "the nested message goes to the sink installed meanwhile";
    EXPECT_TRUE(static_cast<bool>(replacedFromInside));
    replacedFromInside = nullptr;
    EXPECT_TRUE(watch.expired()) << "the replaced sink is freed once nothing holds it";
}

TEST(DeveloperMessageSink, ConcurrentSendersAreSerialisedAndNestedMessagesStayOnTheirThread) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int received = 0; // unguarded on purpose: the hook serialises the sink's calls
    ScopedSink sink([&](void*, const std::u16string& text, const std::u16string&, std::int32_t) {
        if (inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        ++received;
        if (text == u"outer")
            developerMessage(nullptr, u"nested", u"", developerMessageIconNone);
        inside.fetch_sub(1);
    });
    finishesInTime([&] {
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([] {
                for (int i = 0; i < kMessages; ++i)
                    developerMessage(nullptr, u"outer", u"", developerMessageIconNone);
            });
        for (auto& sender : senders)
            sender.join();
    });
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(received, 2 * kThreads * kMessages);
}

} // namespace
