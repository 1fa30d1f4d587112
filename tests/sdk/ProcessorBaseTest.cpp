// The newer processor base: self-registering pins, the host hand-over, event delivery by pin
// index, the graph start, and sleeping after the outputs went static.
#include "sdk/Processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what a processor tells its host.
class RecordingHost : public gmpi::api::IProcessorHost {
public:
    struct Call {
        std::string what;
        int32_t time;
        int32_t pin;
        int32_t value; // streaming state, or the first 4 bytes of a value
    };

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        *out = nullptr;
        if (gmpi::sameGuid(iid, gmpi::api::IID_PROCESSOR_HOST) || gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN)) {
            *out = static_cast<gmpi::api::IProcessorHost*>(this);
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t setPin(int32_t time, int32_t pin, int32_t size, const void* data) override {
        int32_t v = 0;
        std::memcpy(&v, data, static_cast<size_t>(std::min(size, 4)));
        calls.push_back({"pin", time, pin, v});
        return 0;
    }
    int32_t setPinStreaming(int32_t time, int32_t pin, int32_t state) override {
        calls.push_back({"stream", time, pin, state});
        return 0;
    }
    int32_t setLatency(int32_t) override { return 0; }
    int32_t sleep() override {
        calls.push_back({"sleep", 0, -1, 0});
        return 0;
    }
    int32_t getBlockSize() override { return blockSize; }
    float getSampleRate() override { return 48000.0f; }
    int32_t getHandle() override { return 7; }

    int32_t blockSize = 8;
    std::vector<Call> calls;
};

// A float input, an int input and an audio output that renders the float input's value.
class TestProcessor : public gmpi::Processor {
public:
    TestProcessor() { setSubProcess(&TestProcessor::render); }
    void onSetPins() override {
        ++setPinsCalls;
        out.setStreaming(false); // a static output: one more block, then sleep
    }
    void render(int n) {
        renders.push_back(n);
        if (float* b = out.getBuffer())
            for (int i = 0; i < n; ++i)
                b[getBlockPosition() + i] = gain.getValue();
    }

    gmpi::ControlPin<float> gain{0.5f};
    gmpi::ControlPin<int32_t> count;
    gmpi::AudioOutPin out;
    int setPinsCalls = 0;
    std::vector<int> renders;
};

gmpi::api::Event event(int32_t time, int32_t type, int32_t pin, const void* data = nullptr,
                       int32_t size = 0) {
    gmpi::api::Event e{};
    e.timeDelta = time;
    e.eventType = type;
    e.pinIdx = pin;
    e.size_ = size;
    if (data && size > 0 && size <= 8)
        std::memcpy(e.data_, data, static_cast<size_t>(size));
    return e;
}

void chain(std::vector<gmpi::api::Event>& events) {
    for (size_t i = 0; i < events.size(); ++i)
        events[i].next = i + 1 < events.size() ? &events[i + 1] : nullptr;
}

} // namespace

TEST(ProcessorPins, MembersRegisterInDeclarationOrderOnlyDuringConstruction) {
    auto* p = static_cast<TestProcessor*>(gmpi::createProcessor<TestProcessor>());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->gain.getIndex(), 0);
    EXPECT_EQ(p->count.getIndex(), 1);
    EXPECT_EQ(p->out.getIndex(), 2);
    EXPECT_EQ(p->getPins().size(), 3u);
    EXPECT_EQ(p->out.getDatatype(), 5);
    EXPECT_EQ(p->gain.getDatatype(), 6);
    EXPECT_EQ(p->count.getDatatype(), 8);
    EXPECT_EQ(gmpi::Processor::constructing(), nullptr);

    // The factory cleared the slot: a pin made now belongs to nobody.
    gmpi::AudioOutPin loose;
    EXPECT_EQ(loose.getIndex(), -1);
    EXPECT_EQ(loose.getProcessor(), nullptr);
    EXPECT_EQ(p->getPins().size(), 3u);

    // An explicit index grows the list.
    gmpi::ControlPin<float> extra;
    p->addPin(5, extra);
    EXPECT_EQ(extra.getIndex(), 5);
    EXPECT_EQ(p->getPins().size(), 6u);
    EXPECT_EQ(p->getPins()[3], nullptr);

    float buffer[8] = {};
    const struct {
        int32_t index;
        int32_t result;
    } cases[] = {{-1, -1}, {0, 0}, {2, 0}, {3, -1}, {6, -1}, {100, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(p->setBuffer(c.index, buffer), c.result) << c.index;
    EXPECT_EQ(p->out.getBuffer(), buffer);
    EXPECT_EQ(p->release(), 0);
}

TEST(ProcessorPins, SlotIsPerThread) {
    // A processor under construction on one thread does not capture pins made on another.
    gmpi::Processor* other = nullptr;
    std::thread t([&] { other = gmpi::Processor::constructing(); });
    auto* p = new TestProcessor(); // leaves this thread's slot set until cleared
    t.join();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(gmpi::Processor::constructing(), p);
    gmpi::Processor::clearConstructing();
    p->release();
}

TEST(ProcessorInterfaces, QueryInterfaceAndHost) {
    auto* p = gmpi::createProcessor<TestProcessor>();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(p->queryInterface(gmpi::api::IID_PROCESSOR, &out), gmpi::MP_OK);
    EXPECT_EQ(out, static_cast<void*>(p));
    EXPECT_EQ(p->queryInterface(gmpi::MP_IID_UNKNOWN, &out), gmpi::MP_OK);
    EXPECT_EQ(static_cast<TestProcessor*>(p)->getRefCount(), 3);
    EXPECT_EQ(p->queryInterface(gmpi::MP_IID_PLUGIN2, &out), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(p->release(), 2);
    EXPECT_EQ(p->release(), 1);

    RecordingHost host;
    EXPECT_EQ(p->open(&host), gmpi::MP_OK);
    EXPECT_EQ(static_cast<TestProcessor*>(p)->getHost(), &host);
    EXPECT_EQ(p->open(nullptr), gmpi::MP_FAIL);
    EXPECT_EQ(static_cast<TestProcessor*>(p)->getHost(), nullptr);
    p->release();
}

TEST(ProcessorProcess, GraphStartSendsFirstValuesBeforeRendering) {
    auto* p = static_cast<TestProcessor*>(gmpi::createProcessor<TestProcessor>());
    RecordingHost host;
    p->open(&host);
    float buffer[8] = {};
    p->setBuffer(2, buffer);

    std::vector<gmpi::api::Event> events = {event(0, gmpi::api::EVENT_GRAPH_START, 0)};
    chain(events);
    p->process(8, events.data());
    ASSERT_FALSE(host.calls.empty());
    // The output declares itself streaming at 0 before anything is rendered.
    EXPECT_EQ(host.calls[0].what, "stream");
    EXPECT_EQ(host.calls[0].time, 0);
    EXPECT_EQ(host.calls[0].pin, 2);
    EXPECT_EQ(host.calls[0].value, 1);
    EXPECT_EQ(p->renders, std::vector<int>({8}));
    EXPECT_EQ(p->setPinsCalls, 0); // a graph start alone is no pin change
    p->release();
}

TEST(ProcessorProcess, EventsByPinIndexSplitTheBlock) {
    auto* p = static_cast<TestProcessor*>(gmpi::createProcessor<TestProcessor>());
    RecordingHost host;
    p->open(&host);
    float buffer[16] = {};
    p->setBuffer(2, buffer);
    const float g = 2.0f;
    const uint8_t oneByte = 7;
    std::vector<gmpi::api::Event> events = {
        event(3, gmpi::api::EVENT_PIN_SET, 0, &g, 4),
        event(3, gmpi::api::EVENT_PIN_SET, 1, &oneByte, 1), // zero-extended into the int
        event(5, gmpi::api::EVENT_PIN_SET, 9, &g, 4),       // no such pin: ignored
        event(8, gmpi::api::EVENT_MIDI, 1, &oneByte, 1),    // at the block's end
    };
    chain(events);
    p->process(8, events.data());
    // The ignored event still marks a time stamp; the count-down set at 3 (one block) has
    // not run out at the end, so the final call for 0 samples renders nothing.
    EXPECT_EQ(p->renders, std::vector<int>({3, 2, 3}));
    EXPECT_EQ(p->setPinsCalls, 1);
    EXPECT_EQ(p->gain.getValue(), 2.0f);
    EXPECT_EQ(p->count.getValue(), 7);
    EXPECT_FALSE(p->gain.isUpdated()); // cleared by the post-pass
    EXPECT_EQ(buffer[2], 0.5f);
    EXPECT_EQ(buffer[3], 2.0f);
    p->release();
}

TEST(ProcessorSleep, StaticOutputRendersOneBlockThenSleeps) {
    auto* p = static_cast<TestProcessor*>(gmpi::createProcessor<TestProcessor>());
    RecordingHost host;
    p->open(&host);
    float buffer[8] = {};
    p->setBuffer(2, buffer);
    std::vector<gmpi::api::Event> events = {event(0, gmpi::api::EVENT_GRAPH_START, 0),
                                            event(0, gmpi::api::EVENT_PIN_SET, 0, &buffer[0], 4)};
    chain(events);
    auto sleeps = [&] {
        int n = 0;
        for (const auto& c : host.calls)
            n += c.what == "sleep";
        return n;
    };
    // Streaming, then static at 0: a count-down of one block (8) renders the block and runs
    // out at its end, where the processor asks to sleep.
    p->process(8, events.data());
    EXPECT_EQ(p->getSleepCountdown(), 0);
    EXPECT_TRUE(p->isPreSleepCurrent());
    EXPECT_EQ(sleeps(), 1);
    EXPECT_EQ(p->renders, std::vector<int>({8}));
    p->process(8, nullptr); // called again anyway: asks again without rendering
    EXPECT_EQ(sleeps(), 2);
    EXPECT_EQ(p->renders, std::vector<int>({8}));

    // Not allowed to sleep: the saved routine takes over at once.
    p->allowSleep(false);
    p->process(4, nullptr);
    EXPECT_FALSE(p->isPreSleepCurrent());
    EXPECT_EQ(p->renders.back(), 4);
    p->release();
}
