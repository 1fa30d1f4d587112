// The state manager under its real threads: an audio thread reporting parameter changes and
// asking for controller copies to be dropped, a message thread running the timer and writing
// controller copies and hand-overs, and host threads taking and restoring states. Also run
// under ThreadSanitizer.
#include "plugin/state/ProcessorStateMgr.h"

#include "engine/patch/RawValues.h"
#include "plugin/presets/PresetXml.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// With keptHandle the table has 25 entries, which is the size the callback expects of every preset
// it receives.
constexpr int parameterCount = 24;
constexpr std::int32_t firstHandle = 100;
constexpr std::int32_t keptHandle = 99; // ignoreProgramChange

// Builds one int parameter that ignores program changes, then 24 float parameters with handles 100
// to 123, all starting at 0.
std::string parametersDocument() {
    std::string doc = "<Parameters>";
    doc += "<Parameter Handle=\"" + std::to_string(keptHandle) +
           "\" ValueType=\"8\" ignoreProgramChange=\"1\" val=\"1\"/>";
    for (int i = 0; i < parameterCount; ++i)
        doc += "<Parameter Handle=\"" + std::to_string(firstHandle + i) + "\" ValueType=\"6\" val=\"0\"/>";
    return doc + "</Parameters>";
}

TEST(StateManagerThread, ReportsFoldsAndHandOversRaceFreeWithNoPresetLostOrLeaked) {
    ManualTimerBackend backend;
    setTimerBackend(&backend);

    std::mutex seenMutex;
    // Weak references record each preset without keeping it alive; strong ones would hide the leak
    // that the end of the test looks for. The mutex is needed because the message thread and both
    // host threads append.
    std::vector<std::weak_ptr<const DawPreset>> seen;
    auto remember = [&](const ProcessorStateMgr::PresetPtr& p) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(p);
    };
    std::atomic<int> callbacks{0};
    std::atomic<int> handOvers{0};
    // -1 tells "the audio thread stored no count" apart from a true count of zero.
    std::atomic<std::int64_t> audioAllocations{-1};
    std::atomic<bool> audioDone{false};

    {
        // The inner scope ends the life of the manager and of the last snapshot before the leak
        // check runs.
        auto manager = std::make_unique<ProcessorStateMgrVst3>();
        manager->setPresetChangedCallback([&](const ProcessorStateMgr::PresetPtr& p) {
            // The receiver reads the whole preset, as the engine and the controller do.
            EXPECT_EQ(p->parameters.size(), static_cast<std::size_t>(parameterCount + 1));
            remember(p);
            callbacks.fetch_add(1);
        });
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(parametersDocument().c_str()), tinyxml2::XML_SUCCESS);
        manager->initParameterTable(doc.RootElement());
        manager->enableIgnoreProgramChange();

        std::thread audio([&] {
            tavrix::test::ScopedAllocationCount count;
            // The results of these 120000 writes are ignored, since a full queue may refuse some.
            // Block 23 writes handles 123, 100, 101 and so on up to 104, so the reports wrap
            // around the whole range.
            for (int block = 0; block < 20000; ++block) {
                for (int k = 0; k < 6; ++k) {
                    const float value = static_cast<float>(block);
                    manager->writeParameterMessage(manager->queueFromEngine(),
                                                   firstHandle + (block + k) % parameterCount,
                                                   stateFieldValue, RawView{&value, 4}, 0);
                }
                // A request in every block may drop any controller copy, which is why no assertion
                // depends on those copies arriving.
                manager->requestControllerQueueDiscard();
            }
            // Read while the counter is still in scope, and stored before audioDone is set.
            audioAllocations.store(count.count());
            audioDone.store(true);
        });

        std::thread message([&] {
            // Runs for at least 300 ticks and on until the audio thread is done, so its queue is
            // being emptied for as long as it writes. 300 ticks give at least eight hand-overs, at
            // 0, 40 and so on up to 280.
            for (int tick = 0; !audioDone.load() || tick < 300; ++tick) {
                backend.advance(ProcessorStateMgrVst3::timerPeriodMs);
                const float value = -static_cast<float>(tick);
                manager->writeParameterMessage(manager->queueFromController(),
                                               firstHandle + tick % parameterCount, stateFieldValue,
                                               RawView{&value, 4}, 0);
                if (tick % 40 == 0) {
                    // The snapshot is shared and const, so it is copied before the rename. The
                    // name is part of the hashed text: without a new hash the check in the host
                    // threads would fail.
                    DawPreset preset = copyPreset(*manager->getPreset());
                    preset.name = "Controller " + std::to_string(tick);
                    calcPresetHash(preset);
                    manager->setPresetCallback(manager->retainPreset(std::move(preset)));
                    handOvers.fetch_add(1);
                }
            }
        });

        auto host = [&](bool restores) {
            for (int i = 0; i < 300; ++i) {
                const auto preset = manager->getPreset();
                remember(preset);
                const std::string text = writePresetXml(*preset, 0x56783031);
                // Holds only if no other thread changes a snapshot after it was handed out,
                // because text and hash are compared while folding goes on.
                EXPECT_EQ(preset->hash, fnv1a64(writePresetXml(*preset, 0)));
                // Restores on every fifth round, 60 times in all; the saver thread just reads.
                if (restores && i % 5 == 0) {
                    manager->setPresetXml(text);
                    handOvers.fetch_add(1);
                }
            }
        };
        std::thread saver(host, false), restorer(host, true);

        audio.join();
        message.join();
        saver.join();
        restorer.join();

        EXPECT_EQ(audioAllocations.load(), 0) << "the audio thread's writer allocates nothing";
        // Both counters are final here, since the threads that raise them have been joined.
        EXPECT_EQ(callbacks.load(), handOvers.load()) << "every hand-over reached the callback";

        // What the audio thread reports last is what the host saves.
        for (int i = 0; i < parameterCount; ++i) {
            const float value = 1000.0f + static_cast<float>(i);
            ASSERT_TRUE(manager->writeParameterMessage(manager->queueFromEngine(), firstHandle + i,
                                                       stateFieldValue, RawView{&value, 4}, 0));
        }
        // Folds the reports without a timer tick, as a host saving right after the last block
        // would need.
        const auto last = manager->getPreset();
        for (int i = 0; i < parameterCount; ++i) {
            const std::string& raw = last->parameters.at(firstHandle + i).values.front();
            EXPECT_EQ(rawValueTo<float>(raw.data(), 4), 1000.0f + static_cast<float>(i));
        }
    }
    // Comes after the manager's destruction, which still uses the backend to leave the timer list.
    setTimerBackend(nullptr);

    // With the manager gone and every holder let go, every preset handed out is freed.
    std::size_t alive = 0;
    for (const auto& w : seen)
        alive += w.expired() ? 0 : 1;
    EXPECT_EQ(alive, 0u);
    // The two host threads record 600 snapshots between them, and the callbacks add more, so a
    // larger count shows that both sources were recorded.
    EXPECT_GT(seen.size(), 600u);
}

} // namespace
