// Snapshot capture on a running pass-through patch: a side-car file beside the plug-in file
// names sample 1000; with host blocks of 512 the request rises in the block that holds it and
// the blocks are copied at the start of the host block that begins at 1024, then the writer
// thread writes the raw file and its index. Their layout is read back record by record. A
// side-car without a time stamp adds no timer and writes nothing; folder and file errors
// reach the controller as a message, never as an exception on the audio thread.
#include "engine/master/SnapshotTimer.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// A shell whose plug-in file lies in a folder of the test's.
class PluginFileShell : public TestShell {
public:
    explicit PluginFileShell(fs::path pluginFile) : pluginFile_(std::move(pluginFile)) {}
    std::u16string getPluginFilePath() override { return utf8ToWide(pluginFile_.string()); }

private:
    fs::path pluginFile_;
};

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

float inputSample(int channel, int64_t t) {
    return static_cast<float>(std::sin(0.003 * static_cast<double>(t) * (channel + 1)));
}

struct Snapshot : ::testing::Test {
    tavrix::test::ScopedTempHome home; // the documents folder too
    fs::path pluginFile = home.path() / "plugins" / "Tavrix.so";
    fs::path folder = home.path() / "cancellation" / "Tavrix";

    void SetUp() override {
        registerLoadingModules();
        fs::create_directories(pluginFile.parent_path());
    }
    void writeSideCar(const std::string& text) { std::ofstream(home.path() / "plugins" / "Tavrix.xml") << text; }

    // Plays host block number `block` (512 frames) of the input signal; only processBlock is
    // counted when allocations are.
    std::vector<float> in[2] = {std::vector<float>(512), std::vector<float>(512)};
    std::vector<float> out[2] = {std::vector<float>(512), std::vector<float>(512)};
    void play(KvAudioMaster& master, int block) {
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 512; ++k)
                in[ch][static_cast<size_t>(k)] = inputSample(ch, int64_t{block} * 512 + k);
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        master.processBlock(512, ins, outs, 2, 2);
    }
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    static int countTimers(const KvAudioMaster& master) {
        int n = 0;
        for (uintptr_t entry : master.activeList())
            if (dynamic_cast<SnapshotTimer*>(reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1})))
                ++n;
        return n;
    }
};

// Reads the raw file record by record.
struct RawReader {
    const std::string& bytes;
    size_t at = 0;
    template <class T> T next() {
        T v{};
        if (at + sizeof v <= bytes.size())
            std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
};

TEST_F(Snapshot, TimeStampThousandWithBlocksOf512IsWrittenAtTheBlockThatStartsAt1024) {
    writeSideCar(R"(<Snapshot SnapshotTimestamp="1000"/>)");
    PluginFileShell shell(pluginFile);
    KvAudioMaster master(48000.0f, &shell, 1);
    EXPECT_EQ(master.snapshotTimeStamp(), 1000);
    EXPECT_TRUE(master.isSnapshotEnabled());
    master.setBlockSize(calcDspBlockSize(512));
    ASSERT_EQ(master.getBlockSize(), 128);
    ASSERT_TRUE(master.buildGraphFromText(passThroughDocument()));
    master.open();
    EXPECT_EQ(countTimers(master), 1);
    const size_t expectedSize = master.snapshotCapture().rawSize();

    int64_t allocations = 0;
    {
        tavrix::test::ScopedAllocationCount count;
        play(master, 0); // 0 .. 511
        play(master, 1); // 512 .. 1023: the request rises while 896 .. 1023 runs
        tavrix::test::stopCountingAllocations();
        EXPECT_EQ(master.snapshotCapture().capturedAt(), -1) << "nothing before the next host block";
        tavrix::test::startCountingAllocations();
        play(master, 2); // 1024: the blocks are copied at its start
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0) << "the audio thread only copies";
    EXPECT_EQ(master.snapshotCapture().capturedAt(), 1024);
    ASSERT_TRUE(waitFor([&] { return master.snapshotCapture().snapshotsWritten() == 1; }));
    play(master, 3);
    play(master, 4);
    EXPECT_EQ(master.snapshotCapture().snapshotsWritten(), 1) << "one snapshot only";

    // Two files in the folder: snapshot_YYYYmmdd_HHMMSS.raw and its .names.txt.
    const fs::path raw = fs::path(wideToUtf8(master.snapshotCapture().lastRawFile()));
    EXPECT_EQ(raw.parent_path(), folder);
    const std::string name = raw.filename().string();
    ASSERT_EQ(name.size(), std::string("snapshot_20240131_235959.raw").size()) << name;
    EXPECT_EQ(name.substr(0, 9), "snapshot_");
    EXPECT_EQ(name[17], '_');
    EXPECT_EQ(name.substr(24), ".raw");
    fs::path index = raw;
    index.replace_extension(".names.txt");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{index.filename().string(), name}));

    // The raw file: B, then per unit with audio outputs its identity, handle, voice group and
    // outputs, each with its connections and, when connected, B samples.
    const std::string bytes = readBytes(raw);
    ASSERT_EQ(bytes.size(), expectedSize);
    RawReader reader{bytes};
    EXPECT_EQ(reader.next<int32_t>(), 128);
    std::istringstream names(readBytes(index));
    int records = 0;
    bool sawInput = false, sawUnconnected = false;
    while (reader.at < bytes.size()) {
        const uint64_t identity = reader.next<uint64_t>();
        const int32_t handle = reader.next<int32_t>();
        const int32_t voiceGroup = reader.next<int32_t>();
        const int32_t outputs = reader.next<int32_t>();
        ASSERT_GT(outputs, 0);
        std::string line;
        ASSERT_TRUE(std::getline(names, line));
        std::ostringstream head;
        head << identity << ' ' << handle << ' ' << voiceGroup << ' ';
        ASSERT_EQ(line.substr(0, head.str().size()), head.str()) << line;
        const std::string description = line.substr(head.str().size());
        for (int o = 0; o < outputs; ++o) {
            const int32_t connections = reader.next<int32_t>();
            ASSERT_GE(connections, 0);
            for (int c = 0; c < connections; ++c)
                EXPECT_NE(reader.next<uint64_t>(), 0u);
            if (connections == 0) {
                sawUnconnected = true;
                continue; // only its count
            }
            std::vector<float> samples(128);
            for (float& s : samples)
                s = reader.next<float>();
            if (description == "VST Input" && o < 2) {
                // The host input's block as the last span (896 .. 1023) left it.
                sawInput = true;
                for (int k = 0; k < 128; ++k)
                    ASSERT_EQ(samples[static_cast<size_t>(k)], inputSample(o, 896 + k)) << "channel " << o << ", " << k;
            }
        }
        ++records;
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(reader.at, bytes.size());
    EXPECT_TRUE(sawInput) << "the host input's record";
    (void)sawUnconnected;
    std::string extra;
    EXPECT_FALSE(std::getline(names, extra)) << "one index line per record";
    EXPECT_GE(records, 5);
    master.close();
}

TEST_F(Snapshot, ASideCarWithoutATimeStampAddsNoTimerAndWritesNothing) {
    const char* const sideCars[] = {R"(<Snapshot Other="1"/>)", R"(<Snapshot SnapshotTimestamp="-5"/>)", nullptr};
    for (const char* text : sideCars) {
        SCOPED_TRACE(text ? text : "no side-car");
        fs::remove(home.path() / "plugins" / "Tavrix.xml");
        if (text)
            writeSideCar(text);
        PluginFileShell shell(pluginFile);
        KvAudioMaster master(48000.0f, &shell, 1);
        EXPECT_EQ(master.snapshotTimeStamp(), -1);
        EXPECT_FALSE(master.isSnapshotEnabled());
        master.setBlockSize(128);
        ASSERT_TRUE(master.buildGraphFromText(passThroughDocument()));
        master.open();
        EXPECT_EQ(countTimers(master), 0);
        for (int block = 0; block < 6; ++block)
            play(master, block);
        EXPECT_FALSE(master.snapshotCapture().isPrepared());
        EXPECT_FALSE(fs::exists(home.path() / "cancellation"));
        master.close();
    }
}

// The messages the engine wrote to the controller, as texts.
std::vector<std::u16string> mboxTexts(TestShell& shell) {
    std::vector<std::u16string> texts;
    for (const QueuedMessage& m : shell.drain()) {
        if (m.id != gmpi::hosting::makeMessageId("mbox") || m.payload.size() < 8)
            continue;
        int32_t count = 0;
        std::memcpy(&count, m.payload.data(), 4);
        std::u16string text(static_cast<size_t>(count), u'\0');
        std::memcpy(text.data(), m.payload.data() + 4, static_cast<size_t>(2 * count));
        texts.push_back(text);
    }
    return texts;
}

TEST_F(Snapshot, FolderAndSideCarErrorsAreReportedNotThrown) {
    // The documents folder's "cancellation" is a file: the folder cannot be made.
    writeSideCar(R"(<Snapshot SnapshotTimestamp="10"/>)");
    std::ofstream(home.path() / "cancellation") << "in the way";
    PluginFileShell shell(pluginFile);
    KvAudioMaster master(48000.0f, &shell, 1);
    master.setBlockSize(128);
    ASSERT_TRUE(master.buildGraphFromText(passThroughDocument()));
    master.open();
    mboxTexts(shell);
    play(master, 0);
    play(master, 1); // captured here
    ASSERT_TRUE(waitFor([&] { return master.snapshotCapture().pendingReport() != nullptr; }));
    play(master, 2); // the report goes out
    const auto texts = mboxTexts(shell);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(wideToUtf8(texts[0]).find("cannot create the folder"), std::string::npos) << wideToUtf8(texts[0]);
    EXPECT_EQ(master.snapshotCapture().snapshotsWritten(), 0);
    master.close();

    // A side-car file that is no XML: snapshots stay off, and the controller is told once.
    writeSideCar("not xml <<<");
    PluginFileShell shell2(pluginFile);
    KvAudioMaster master2(48000.0f, &shell2, 1);
    EXPECT_FALSE(master2.isSnapshotEnabled());
    master2.setBlockSize(128);
    ASSERT_TRUE(master2.buildGraphFromText(passThroughDocument()));
    master2.open();
    mboxTexts(shell2);
    play(master2, 0);
    play(master2, 1);
    const auto texts2 = mboxTexts(shell2);
    ASSERT_EQ(texts2.size(), 1u);
    EXPECT_NE(wideToUtf8(texts2[0]).find("side-car"), std::string::npos);
    master2.close();
}

TEST(SnapshotSideCar, PathAndReading) {
    EXPECT_EQ(snapshotSideCarPath(u"/a/b/Tavrix.so"), u"/a/b/Tavrix.xml");
    EXPECT_EQ(snapshotSideCarPath(u"/a/Tavrix.vst3"), u"/a/Tavrix.xml");
    EXPECT_EQ(snapshotSideCarPath(u""), u"");
    const SnapshotSideCar missing = readSnapshotSideCar(u"/nonexistent/folder/Tavrix.xml");
    EXPECT_EQ(missing.timeStamp, -1);
    EXPECT_TRUE(missing.problem.empty()) << "a missing file is no error";
}

} // namespace
