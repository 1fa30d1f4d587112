/*
 * Events are queued on a recorder unit inside a small test graph, and the unit's pending list is
 * then walked and compared with the expected order, or blocks are run and the recorded events,
 * spans and clocks are checked. The first half covers the list itself: sorting, replacing, waking,
 * pruning and deferred calls. The second half empties the event pool, directly or through a unit's
 * queue calls, and counts the "mbox" messages that reach the shell. Tests that run audio finish
 * the graph first, and those that count messages drain the shell beforehand, so that messages from
 * the setup are not counted.
 */
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
struct Insert {
    int64_t time;
    int32_t type;
    int32_t pin;
    int32_t value; // payload of pin values, 0 otherwise
};
// The defaulted equality lets a whole list be compared with one EXPECT_EQ, so a missing, extra or
// misplaced event fails the case.
struct Entry {
    int64_t time;
    int32_t type;
    int32_t pin;
    int32_t value;
    bool operator==(const Entry&) const = default;
};

// Follows the links without removing anything, so a test can take this snapshot and still run the
// graph on the same events afterwards.
std::vector<Entry> listOf(const EventProcessor& p) {
    std::vector<Entry> out;
    for (DspEvent* e = p.firstEvent(); e; e = p.nextEvent(e)) {
        int32_t value = 0;
        // A value is read just for pin values of exactly four bytes. Other events keep 0, which is
        // why the tables list 0 for MIDI, barrier and stream entries.
        if (e->eventType == kEventPinValue && e->payloadSize == 4)
            std::memcpy(&value, e->data(), 4);
        out.push_back({e->timeStamp, e->eventType, e->pinIndex, value});
    }
    return out;
}

// Queues in table order, because arrival order is part of what is tested. A streaming start names
// a pin but has no payload, so it takes the queueEvent branch.
void queueAll(ug_base& unit, const std::vector<Insert>& inserts) {
    for (const Insert& i : inserts) {
        if (i.type == kEventPinValue)
            unit.queuePinEvent(i.time, i.pin, DT_INT, &i.value, 4);
        else
            unit.queueEvent(i.time, i.type, i.pin);
    }
}
} // namespace

TEST(EventList, OrderingRules) {
    constexpr int V = kEventPinValue, S = kEventPinStreamingStart, B = kEventGraphStart, M = kEventMidi;
    // Each row gives the events as they arrive and the list they must leave. In the row sorted by
    // time, arrivals at 9, 2, 5 and 2 come out as 2, 2, 5 and 9, and the two events at 2 are
    // ordered by pin, 0 before 1.
    const struct {
        const char* name;
        std::vector<Insert> inserts;
        std::vector<Entry> expected;
    } cases[] = {
        {"same pin twice at one time leaves the later", {{5, V, 3, 1}, {5, V, 3, 2}}, {{5, V, 3, 2}}},
        {"a stream event replaces a value event of the same pin",
         {{5, V, 3, 1}, {5, S, 3, 0}},
         {{5, S, 3, 0}}},
        {"equal stamps ordered by pin index",
         {{5, V, 5, 1}, {5, V, 2, 2}, {5, V, 4, 3}},
         {{5, V, 2, 2}, {5, V, 4, 3}, {5, V, 5, 1}}},
        {"a pin event goes behind the latest barrier",
         {{5, V, 1, 1}, {5, B, 0, 0}, {5, V, 0, 2}},
         {{5, V, 1, 1}, {5, B, 0, 0}, {5, V, 0, 2}}},
        {"behind the barrier, the same pin is not replaced",
         {{5, V, 2, 1}, {5, B, 0, 0}, {5, V, 2, 2}},
         {{5, V, 2, 1}, {5, B, 0, 0}, {5, V, 2, 2}}},
        {"other events keep their arrival order",
         {{5, M, 4, 0}, {5, M, 1, 0}, {5, kEventDeferredCall, 0, 0}},
         {{5, M, 4, 0}, {5, M, 1, 0}, {5, kEventDeferredCall, 0, 0}}},
        {"pin events pass over other events of their stamp",
         {{5, V, 4, 1}, {5, M, 0, 0}, {5, V, 1, 2}},
         {{5, V, 1, 2}, {5, V, 4, 1}, {5, M, 0, 0}}},
        {"sorted by time whatever the arrival",
         {{9, V, 0, 1}, {2, V, 0, 2}, {5, M, 0, 0}, {2, V, 1, 3}},
         {{2, V, 0, 2}, {2, V, 1, 3}, {5, M, 0, 0}, {9, V, 0, 1}}},
        {"earlier pin event becomes the head", {{5, V, 3, 1}, {5, V, 1, 2}}, {{5, V, 1, 2}, {5, V, 3, 1}}},
    };
    // A new graph for each row means the list starts empty. The graph is not run, so nothing
    // consumes the events before they are read.
    for (const auto& c : cases) {
        TestGraph g;
        auto* unit = g.add<RecorderUnit>();
        queueAll(*unit, c.inserts);
        EXPECT_EQ(listOf(*unit), c.expected) << c.name;
    }
}

TEST(EventList, WakingRestampsPastEventsAndSuspendedUnitsStayAsleep) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.run(128, 64);
    // Put it to sleep, then give it events from the past.
    unit->sleepIfIdle(0, 0);
    // Both the recorded events and the pending list are emptied before sleep is tried again, so
    // the counts further down cover just the two events queued from here on.
    unit->events.clear();
    unit->clearEvents();
    unit->sleepIfIdle(0, 0);
    ASSERT_TRUE(unit->sleeping);
    // The unit's own clock stands still during sleep while the master's goes on. This gap is what
    // waking has to close.
    const int64_t sleptClock = unit->sampleClock;
    g.run(64, 64); // not processed while asleep
    EXPECT_EQ(unit->sampleClock, sleptClock);

    // Suspended: an event does not wake it.
    unit->flags |= UGF_SUSPENDED;
    const int32_t one = 1;
    // Stamp 100 is already past, since 128 samples ran before the sleep and 64 more during it. The
    // event stays in the list and becomes the stale one that is restamped below.
    unit->queuePinEvent(100, RecorderUnit::kFloatIn, DT_INT, &one, 4);
    EXPECT_TRUE(unit->sleeping);
    unit->flags &= ~UGF_SUSPENDED;

    // Not suspended: the next event wakes it; every stale event moves to the wake time.
    unit->queueEvent(130, kEventMidi, RecorderUnit::kMidiIn);
    // The wake happens within queueEvent, before another block runs, and brings the unit's clock
    // up to the master's.
    EXPECT_FALSE(unit->sleeping);
    EXPECT_EQ(unit->sampleClock, g.master->getSampleClock());
    // The MIDI event keeps its stamp of 130 because it joins the list after the restamping. It
    // therefore sorts ahead of the older pin event, which now carries the later wake time.
    const auto list = listOf(*unit);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].time, 130); // queued after waking, already late
    EXPECT_EQ(list[0].type, kEventMidi);
    EXPECT_EQ(list[1].time, g.master->getSampleClock()); // restamped from 100
    EXPECT_EQ(list[1].pin, RecorderUnit::kFloatIn);
    g.run(64, 64);
    ASSERT_EQ(unit->eventTypes().size(), 2u);
    for (const auto& e : unit->events)
        EXPECT_EQ(e.blockPosition, 0); // both handled at the first sample of the next span
}

TEST(EventList, SupersededPinEventsOfSuspendedUnitsArePruned) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.run(128, 64); // block start 64
    unit->clearEvents();
    unit->flags |= UGF_SUSPENDED;
    // Stamps the values 1, 2 and 3 at samples 11, 12 and 13.
    for (int32_t v : {1, 2, 3}) // all before the block start
        unit->queuePinEvent(10 + v, RecorderUnit::kFloatIn, DT_INT, &v, 4);
    const int32_t later = 9;
    unit->queuePinEvent(200, RecorderUnit::kFloatIn, DT_INT, &later, 4);
    unit->queueEvent(20, kEventMidi, RecorderUnit::kMidiIn);
    // No block runs between the queuing and this snapshot, so the pruning does not wait for the
    // next block.
    const auto list = listOf(*unit);
    // Only the latest value due by the block start survives, with the later one and the MIDI.
    ASSERT_EQ(list.size(), 3u);
    // Value 3 at sample 13 comes first, then the MIDI event at 20, then value 9 at 200. Value 9
    // must not displace value 3, because it is not due yet and the unit would otherwise lack its
    // current value.
    EXPECT_EQ(list[0].value, 3);
    EXPECT_EQ(list[1].type, kEventMidi);
    EXPECT_EQ(list[2].value, 9);
}

TEST(EventList, DeferredCallsRunAtTheirSampleBeforeTheRoutine) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    // These are static because the lambda captures nothing and still has to report back to the
    // test.
    static int64_t calledAt = -1;
    static size_t spansBefore = 0;
    unit->postDeferredCall(70, [](EventProcessor* target, const DspEvent* e) {
        auto* self = static_cast<RecorderUnit*>(target);
        // Inside the call the unit's clock already stands at the event's stamp, and the spans
        // before that stamp have been recorded.
        calledAt = self->sampleClock;
        spansBefore = self->spans.size();
    });
    g.run(128, 128);
    EXPECT_EQ(calledAt, 70);
    // Spans: 0..64, then 64..70 before the call, and 70..128 after it.
    EXPECT_EQ(spansBefore, 2u);
    ASSERT_EQ(unit->spans.size(), 3u);
    // The event at 70 lies 70 - 64 = 6 samples into the second engine block. Offsets count from
    // the start of that block, although run was asked for 128 samples in one piece.
    EXPECT_EQ(unit->spans[1].count, 6);
    EXPECT_EQ(unit->spans[2].offset, 6);
}

TEST(EventPool, BoundedPoolsCountTheirShortages) {
    DspEventPool pool;
    // A request below the built-in minimum is raised to it, so the capacity is at least 8 and the
    // indexes 0 to 2 used below exist.
    pool.reserve(8, 0);
    EXPECT_EQ(pool.capacity(), std::max(8, DspEventPool::kInitialEvents));
    std::vector<DspEvent*> taken;
    // The loop ends on the first null result, and that one failed call is the single overflow
    // counted below.
    while (DspEvent* e = pool.allocate())
        taken.push_back(e);
    EXPECT_EQ(static_cast<int>(taken.size()), pool.capacity());
    EXPECT_EQ(pool.eventOverflows(), 1);

    // Payloads: inline up to 8 bytes, pooled blocks above, nothing beyond the largest class.
    const std::vector<uint8_t> bytes(100, 7);
    // Eight bytes is the largest payload kept within the event itself, so no block is taken and
    // heapPayload stays null.
    ASSERT_TRUE(pool.setPayload(taken[0], bytes.data(), 8));
    EXPECT_EQ(taken[0]->heapPayload, nullptr);
    const int cls = DspEventPool::sizeClassFor(100);
    const int freeBefore = pool.payloadBlocksAvailable(cls);
    ASSERT_TRUE(pool.setPayload(taken[1], bytes.data(), 100));
    ASSERT_NE(taken[1]->heapPayload, nullptr);
    // Byte 99 is the last of the 100, which shows that data() leads to the pooled block and that
    // the whole payload was copied.
    EXPECT_EQ(taken[1]->data()[99], 7);
    EXPECT_EQ(pool.payloadBlocksAvailable(cls), freeBefore - 1);
    // The source can be null here because the length is refused before any byte is read.
    EXPECT_FALSE(pool.setPayload(taken[2], nullptr, DspEventPool::kMaxPooledPayload + 1));
    EXPECT_EQ(pool.payloadOverflows(), 1);
    // Releasing an event also gives back its payload block, as the count for the size class shows
    // below.
    for (DspEvent* e : taken)
        pool.release(e);
    EXPECT_EQ(pool.available(), pool.capacity());
    EXPECT_EQ(pool.payloadBlocksAvailable(cls), freeBefore);
}

TEST(EventPool, ShortageIsReportedOnceAndTheGraphRunsOn) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.shell.drain();
    const int capacity = g.master->getEventPool()->capacity();
    const int32_t v = 1;
    // The stamps start at 1000, beyond the 128 samples run below, so no event is consumed and
    // returned to the pool while it is being exhausted.
    for (int i = 0; i < capacity + 10; ++i)
        unit->queueEvent(1000 + i, kEventMidi, RecorderUnit::kMidiIn);
    unit->queuePinEvent(5000, RecorderUnit::kFloatIn, DT_INT, &v, 4);
    EXPECT_GT(g.master->eventOverflows(), 0);
    // Two blocks are run so that a report repeated in the second one would show up in the count.
    g.run(64, 64);
    g.run(64, 64);
    int mbox = 0;
    for (const auto& m : g.shell.drain())
        mbox += m.id == gmpi::hosting::makeMessageId("mbox");
    EXPECT_EQ(mbox, 1);
}

TEST(EventPool, EachKindOfShortageIsReportedOnceWhateverCameBefore) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.shell.drain();
    // Draining empties the queue, so each call counts the messages since the previous call and not
    // a running total.
    auto mboxCount = [&] {
        int n = 0;
        for (const auto& m : g.shell.drain())
            n += m.id == gmpi::hosting::makeMessageId("mbox");
        return n;
    };
    // A payload too long for any pooled block, then one event too many for the pool.
    const std::vector<uint8_t> huge(DspEventPool::kMaxPooledPayload + 1, 1);
    unit->queuePinEvent(2000, RecorderUnit::kFloatIn, DT_BLOB, huge.data(), static_cast<int32_t>(huge.size()));
    ASSERT_EQ(g.master->getEventPool()->payloadOverflows(), 1);
    g.run(64, 64);
    EXPECT_EQ(mboxCount(), 1);
    // Stops at the first failed allocation. The upper bound keeps the test from looping forever if
    // the pool never reports a shortage.
    for (int i = 0; g.master->getEventPool()->eventOverflows() == 0 && i < 1000000; ++i)
        unit->queueEvent(100000 + i, kEventMidi, RecorderUnit::kMidiIn);
    ASSERT_EQ(g.master->getEventPool()->eventOverflows(), 1);
    g.run(64, 64);
    EXPECT_EQ(mboxCount(), 1) << "the event-pool shortage is a kind of its own";
    // With the pool still full this call may meet either shortage, but both have been reported by
    // now, so no message is due.
    unit->queuePinEvent(2100, RecorderUnit::kFloatIn, DT_BLOB, huge.data(), static_cast<int32_t>(huge.size()));
    g.run(64, 64);
    EXPECT_EQ(mboxCount(), 0) << "each kind is told once";
}
