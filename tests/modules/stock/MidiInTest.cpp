// "MIDI In": records from the shell's ring delivered at their times (waiting up to 100 ms
// ahead, at once beyond), at least 0.1 ms apart, intact across the ring's wrap, refused when
// they do not fit; MPE configuration messages switching to the MPE converter; the activity
// count; no allocation while records flow.
#include "modules/stock/MidiIn.h"
#include "tests/modules/stock/StockTestSupport.h"

using namespace tavrix::test;

namespace {
using Bytes = std::vector<uint8_t>;
enum Pin { kMidiData, kActivity, kMpeMode };

MidiIn& moduleOf(SdkTestHost& host) {
    return *static_cast<MidiIn*>(host.plugin());
}

std::unique_ptr<SdkTestHost> midiIn() {
    auto host = hostFor(u"MIDI In");
    host->run(0); // open
    return host;
}

bool push(SdkTestHost& host, int64_t time, const Bytes& bytes) {
    return moduleOf(host).pushRecord(time, bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::vector<std::pair<int64_t, Bytes>> sent(const SdkTestHost& host) {
    std::vector<std::pair<int64_t, Bytes>> v;
    for (const auto& p : host.pinValues())
        if (p.pin == kMidiData)
            v.emplace_back(p.time, p.bytes);
    return v;
}

// A MIDI 2.0 packet of type 2 (4 bytes), 4 (8 bytes) or 5 (16 bytes), numbered by its last byte.
Bytes packet(int type, uint8_t number) {
    Bytes p(type == 2 ? 4 : (type == 4 ? 8 : 16), 0);
    p[0] = static_cast<uint8_t>(type << 4);
    p[1] = type == 5 ? 0x00 : 0x90;
    p.back() = number;
    return p;
}
} // namespace

TEST(MidiIn, RecordsGoOutAtTheirTimesUpToTheLookAhead) {
    const struct {
        const char* name;
        int64_t due, delivered;
    } cases[] = {
        {"later in the first block", 40, 40},   {"a later block", 100, 100},
        {"50 ms ahead waits", 2400, 2400},      {"just inside the look-ahead", 4799, 4799},
        {"100 ms ahead: at once", 4800, 0},     {"far ahead: at once", 100000, 0},
        {"in the past: at once", -500, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = midiIn();
        EXPECT_EQ(moduleOf(*host).lookAhead(), 4800);
        ASSERT_TRUE(push(*host, c.due, packet(4, 1)));
        host->run(6000);
        const auto out = sent(*host);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].first, c.delivered);
        EXPECT_EQ(out[0].second, packet(4, 1));
    }
}

TEST(MidiIn, RecordsAtOneTimeAreSpacedAndCountAsActivity) {
    auto host = midiIn();
    EXPECT_EQ(moduleOf(*host).spacing(), 4); // 0.1 ms
    for (uint8_t n = 1; n <= 3; ++n)
        ASSERT_TRUE(push(*host, 100, packet(4, n)));
    ASSERT_TRUE(push(*host, 300, packet(4, 4)));
    host->run(400);
    const auto out = sent(*host);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].first, 100);
    EXPECT_EQ(out[1].first, 104);
    EXPECT_EQ(out[2].first, 108);
    EXPECT_EQ(out[3].first, 300);
    // One count per span that delivered: the block at 64 and the one at 256.
    const auto activity = host->outputValues<int32_t>(kActivity);
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.back().second, 2);
}

TEST(MidiIn, RingKeepsRecordsIntactAcrossItsEndAndRefusesWhatDoesNotFit) {
    auto host = midiIn();
    // Far more words than the ring holds, in records of 4, 5 and 7 words, consumed as they go.
    std::vector<Bytes> expected;
    uint8_t number = 0;
    for (int block = 0; block < 200; ++block) {
        for (int k = 0; k < 6; ++k) {
            const Bytes p = packet(k % 3 == 0 ? 2 : (k % 3 == 1 ? 4 : 5), number++);
            ASSERT_TRUE(push(*host, host->now(), p)) << block << " " << k;
            expected.push_back(p);
        }
        host->run(64);
    }
    std::vector<Bytes> got;
    for (const auto& [t, b] : sent(*host))
        got.push_back(b);
    EXPECT_EQ(got, expected);

    // A full ring refuses, and nothing already in it is damaged.
    auto full = midiIn();
    int accepted = 0;
    while (push(*full, 10, packet(4, static_cast<uint8_t>(accepted))))
        ++accepted;
    EXPECT_EQ(accepted, (MidiIn::ringWords - 1) / MidiIn::recordWords(8));
    const Bytes tooBig(4 * MidiIn::ringWords + 1, 0x90);
    EXPECT_FALSE(moduleOf(*full).pushRecord(10, tooBig.data(), static_cast<int32_t>(tooBig.size())));
    EXPECT_FALSE(moduleOf(*full).pushRecord(10, nullptr, 3));
    EXPECT_FALSE(moduleOf(*full).pushRecord(10, tooBig.data(), -1));
    full->run(64 * 200);
    EXPECT_EQ(sent(*full).size(), static_cast<size_t>(accepted));
}

TEST(MidiIn, MpeConfigurationSwitchesToTheMpeConverter) {
    // A note on member channel 2 comes out on channel 0 once MPE is on (folded), else as is.
    const Bytes note{0x91, 60, 100};
    const struct {
        const char* name;
        std::vector<Bytes> setup;
        bool mpeModePin;
        int lower, upper;
        bool folded;
    } cases[] = {
        {"no MPE", {}, false, 0, 0, false},
        {"lower zone of 15 from channel 1", {{0xB0, 101, 0}, {0xB0, 100, 6}, {0xB0, 6, 15}}, false, 15, 0, true},
        {"then an upper zone of 5 from channel 16",
         {{0xB0, 101, 0}, {0xB0, 100, 6}, {0xB0, 6, 15}, {0xBF, 101, 0}, {0xBF, 100, 6}, {0xBF, 6, 5}}, false, 10, 5,
         true},
        {"an NRPN select cancels the RPN", {{0xB0, 101, 0}, {0xB0, 100, 6}, {0xB0, 99, 1}, {0xB0, 6, 15}}, false, 0, 0,
         false},
        {"zones of 0 turn MPE off", {{0xB0, 101, 0}, {0xB0, 100, 6}, {0xB0, 6, 15}, {0xB0, 6, 0}}, false, 0, 0, false},
        {"MPE Mode on", {}, true, 0, 0, true},
        {"malformed messages", {{0xB0}, {0xB0, 101}, {}, {0xF0, 1, 2, 3, 0xF7}}, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = midiIn();
        host->setPin(0, kMpeMode, c.mpeModePin);
        int64_t t = 10;
        for (const Bytes& m : c.setup)
            ASSERT_TRUE(push(*host, t++, m));
        ASSERT_TRUE(push(*host, 200, note));
        host->run(256);
        EXPECT_EQ(moduleOf(*host).lowerZone(), c.lower);
        EXPECT_EQ(moduleOf(*host).upperZone(), c.upper);
        EXPECT_EQ(moduleOf(*host).mpeActive(), c.lower != 0 || c.upper != 0);
        const auto out = sent(*host);
        Bytes noteOn;
        for (const auto& [time, b] : out)
            if (time == 200 && b.size() == 8 && (b[1] >> 4) == 0x9)
                noteOn = b;
        ASSERT_EQ(noteOn.size(), 8u);
        EXPECT_EQ(noteOn[1] & 0x0F, c.folded ? 0 : 1);
    }
}

TEST(MidiIn, RecordsFlowWithoutAllocation) {
    auto host = midiIn();
    host->run(64);
    host->setCountAllocations(true);
    for (int i = 0; i < 300; ++i) {
        const int64_t t = host->now();
        push(*host, t + 3, {0x90, static_cast<uint8_t>(i % 128), 100});
        push(*host, t + 3, {0xB0, 101, 0});
        push(*host, t + 9, {0x80, static_cast<uint8_t>(i % 128), 0});
        push(*host, t + 20, packet(4, static_cast<uint8_t>(i)));
        host->run(64, i % 2 ? 13 : 0);
    }
    EXPECT_EQ(host->allocationsDuringProcess(), 0);
}
