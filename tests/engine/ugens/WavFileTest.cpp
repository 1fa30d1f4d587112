// The WAVE reader: sample conversions of every width, the chunk walk (odd sizes, "smpl"
// loops, data cut short), refusals with their texts, damaged headers refused or clamped and
// a fuzz run over mutated files; the streaming reader's blocks; the recorder's header; the
// file-name policy and the temporary-file writer.
#include "engine/ugens/WavFile.h"
#include "tests/engine/ugens/WavTestFiles.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace wavtest;
using wavfile::WavFileInfo;

namespace {

// The parsed info describes where the samples are and does not replace the file, so decode has to
// be given the same bytes that were parsed.
std::vector<float> decodeAll(const Bytes& file) {
    const WavFileInfo info = WavFileInfo::parse(file);
    std::vector<float> out;
    info.decode(file, out);
    return out;
}

// Gives the text of the refusal, or an empty string when the file is accepted. Only
// std::runtime_error counts as a refusal; an exception of another kind passes through and fails
// the calling test.
std::string refusal(const Bytes& file) {
    try {
        WavFileInfo::parse(file);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

} // namespace

TEST(WavReader, EachSampleWidthConvertsWithTheSamePolarity) {
    struct Case {
        const char* name;
        uint16_t tag;
        uint16_t bits;
        Bytes data;
        std::vector<float> expected;
    };
    // The floats are copied bit for bit into integers so that put32 can store their patterns
    // unchanged.
    Bytes f32;
    for (float v : {0.25f, -1.0f, 0.7f}) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        put32(f32, u);
    }
    // 8-bit samples are unsigned around 0x80, so 0xC0 gives (192 - 128) / 128 = 0.5 and 0x00 gives
    // -1. Wider samples are signed and little-endian: the 24-bit bytes 00 00 C0 form 0xC00000,
    // which needs its sign extended to become -0.5. Integer formats reach -1 but stop one step
    // short of +1.
    const std::vector<Case> cases = {
        {"8-bit", 1, 8, {0x80, 0x00, 0xC0, 0xFF}, {0.0f, -1.0f, 0.5f, 127.0f / 128.0f}},
        {"16-bit", 1, 16, pcm16({16384, -32768, -16384, 32767}), {0.5f, -1.0f, -0.5f, 32767.0f / 32768.0f}},
        {"24-bit", 1, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F}, {0.5f, -0.5f, 8388607.0f / 8388608.0f}},
        {"32-bit", 1, 32, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80}, {0.5f, -1.0f}},
        {"32-bit float", 3, 32, f32, {0.25f, -1.0f, 0.7f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = wavFile(fmtBody(c.tag, 1, 48000, c.bits), c.data);
        const WavFileInfo info = WavFileInfo::parse(file);
        EXPECT_EQ(info.frameCount, c.expected.size());
        // The comparison is exact, which works because each expected value is a fraction over a
        // power of two or the stored float itself.
        EXPECT_EQ(decodeAll(file), c.expected);
    }
}

TEST(WavReader, ChunkWalkSkipsOddChunksAndReadsTheFirstLoop) {
    // An odd-length text chunk before "data": its pad byte is skipped.
    Bytes list;
    // The body is three bytes long, so a walk that ignored the pad byte would look for the next
    // chunk one byte too early and miss "data".
    chunk(list, "LIST", Bytes{'a', 'b', 'c'});
    Bytes smpl;
    chunk(smpl, "smpl", smplBody(2, 5));
    // Fourteen samples in two channels make seven frames. The stored loop of 2 to 5 becomes 2 to 6
    // with an exclusive end, which still fits.
    const Bytes file = wavFile(fmtBody(1, 2, 44100, 16), pcm16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), list, smpl);
    const WavFileInfo info = WavFileInfo::parse(file);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.frameCount, 7u);
    ASSERT_TRUE(info.hasLoop);
    EXPECT_EQ(info.loopStart, 2u);
    EXPECT_EQ(info.loopEnd, 6u); // the stored end is inclusive
    // The first decoded sample shows that the data position is right after the padded chunk: one
    // byte off would give another value.
    EXPECT_EQ(decodeAll(file)[0], 1.0f / 32768.0f);

    // A "smpl" before "data" never loops; nor does one whose end lies past the data.
    Bytes early;
    // This loop would fit the four frames, so its place ahead of the data is the only reason for
    // it to be ignored.
    chunk(early, "smpl", smplBody(0, 2));
    EXPECT_FALSE(WavFileInfo::parse(wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2, 3, 4}), early)).hasLoop);
    Bytes past;
    // The inclusive end of 4 becomes 5, one past the four frames. The next case, with an end of 3,
    // becomes 4 and is the largest that is still accepted.
    chunk(past, "smpl", smplBody(0, 4));
    EXPECT_FALSE(WavFileInfo::parse(wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2, 3, 4}), {}, past)).hasLoop);
    Bytes last;
    chunk(last, "smpl", smplBody(0, 3));
    EXPECT_TRUE(WavFileInfo::parse(wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2, 3, 4}), {}, last)).hasLoop);
}

TEST(WavReader, UnsupportedFormatsAreRefusedWithTheirTexts) {
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    // Byte 0 starts the "RIFF" mark and byte 8 the "WAVE" mark, so each copy spoils just one of
    // them.
    Bytes notRiff = wavFile(fmtBody(1, 1, 48000, 16), pcm16({0}));
    notRiff[0] = 'X';
    Bytes notWave = wavFile(fmtBody(1, 1, 48000, 16), pcm16({0}));
    notWave[8] = 'X';
    // The cases with 12 and 0 bits pass a block align of 2 explicitly, since none that fits can be
    // worked out from such widths. An empty file has to be refused like one without the "RIFF"
    // mark, before a byte of it is read.
    const std::vector<Case> cases = {
        {"not RIFF", notRiff, wavfile::kNotRiff},
        {"not WAVE", notWave, wavfile::kNotWave},
        {"empty", {}, wavfile::kNotRiff},
        {"extensible", wavFile(fmtBody(0xFFFE, 1, 48000, 16), pcm16({0})), wavfile::kUnsupportedFormat},
        {"12-bit PCM", wavFile(fmtBody(1, 1, 48000, 12, 2), pcm16({0})), wavfile::kUnsupportedPcm},
        {"64-bit float", wavFile(fmtBody(3, 1, 48000, 64), Bytes(8, 0)), wavfile::kUnsupportedPcm},
        {"no bits", wavFile(fmtBody(1, 1, 48000, 0, 2), pcm16({0})), wavfile::kBadBits},
        {"no fmt", [] {
             Bytes b;
             putId(b, "RIFF");
             put32(b, 12);
             putId(b, "WAVE");
             chunk(b, "data", pcm16({0}));
             return b;
         }(),
         wavfile::kUnsupportedFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.file), c.text);
    }
    // The cases above compare with the constants themselves and would not notice a changed
    // wording, so this one text is spelled out in full.
    EXPECT_EQ(std::string(wavfile::kUnsupportedFormat),
              "This WAVE file format is not supported.  Convert it to PCM or Float");
    // 16-bit float is read as PCM, as old writers meant it.
    EXPECT_EQ(WavFileInfo::parse(wavFile(fmtBody(3, 1, 48000, 16), pcm16({0}))).formatTag, 1);
}

TEST(WavReader, DamagedHeadersAreRefusedOrClamped) {
    struct Case {
        const char* name;
        Bytes file;
        bool refused;
        uint64_t frames; // when not refused
    };
    Bytes shortFmt = fmtBody(1, 1, 48000, 16);
    // The bits-per-sample field takes up bytes 14 and 15 of the format body, so cutting it to 14
    // bytes removes exactly that field.
    shortFmt.resize(14);
    Bytes pastEnd = wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2, 3}));
    // The "data" size claims far more than the file holds.
    pastEnd[pastEnd.size() - 6 - 4] = 0xFF;
    // The three samples are the last 6 bytes and the data size is the 4 bytes before them. Written
    // low byte first, these four assignments make it 0x7FFFFFFF, and the reader must come down to
    // the 3 frames that are present.
    pastEnd[pastEnd.size() - 6 - 3] = 0xFF;
    pastEnd[pastEnd.size() - 6 - 2] = 0xFF;
    pastEnd[pastEnd.size() - 6 - 1] = 0x7F;
    // Only a header with the largest possible size and no body. Adding that size to a position in
    // 32 bits would wrap round to an earlier place in the file, so the walk needs wider
    // arithmetic. Behind the data the chunk does no harm; in front, it swallows the data and
    // leaves 0 frames.
    Bytes hugeChunk;
    putId(hugeChunk, "junk");
    put32(hugeChunk, 0xFFFFFFFF);
    Bytes loopBackwards;
    chunk(loopBackwards, "smpl", smplBody(3, 1));
    Bytes truncatedSmpl;
    // A "smpl" chunk has 36 fixed bytes and then 24 for each loop, so 40 bytes cannot hold even
    // one loop.
    chunk(truncatedSmpl, "smpl", Bytes(40, 1));
    // A wrong format refuses the whole file, while a wrong size or loop costs only the part it
    // describes. In the last case, 6 bytes at 4 bytes a frame hold one and a half frames, and the
    // half is dropped.
    const std::vector<Case> cases = {
        {"zero channels", wavFile(fmtBody(1, 0, 48000, 16, 2), pcm16({1})), true, 0},
        {"zero block align", wavFile(fmtBody(1, 1, 48000, 16, 0xFFFF), pcm16({1})), true, 0},
        {"block align not channels x bytes", wavFile(fmtBody(1, 2, 48000, 16, 2), pcm16({1, 2})), true, 0},
        {"short fmt", wavFile(shortFmt, pcm16({1})), true, 0},
        {"data past the end", pastEnd, false, 3},
        {"huge chunk before data", wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2}), {}, hugeChunk), false, 2},
        {"huge chunk hides data", wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2}), hugeChunk), false, 0},
        {"loop start after end", wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2, 3, 4}), {}, loopBackwards), false, 4},
        {"truncated smpl", wavFile(fmtBody(1, 1, 48000, 16), pcm16({1, 2, 3, 4}), {}, truncatedSmpl), false, 4},
        {"half a frame", wavFile(fmtBody(1, 2, 48000, 16), Bytes{1, 2, 3, 4, 5, 6}), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        if (std::string(c.name) == "zero block align") {
            // fmtBody computes the align when given 0: write the zero by hand.
            file[12 + 8 + 12] = 0;
            file[12 + 8 + 13] = 0;
        }
        if (c.refused) {
            EXPECT_FALSE(refusal(file).empty());
            continue;
        }
        const WavFileInfo info = WavFileInfo::parse(file);
        EXPECT_EQ(info.frameCount, c.frames);
        // Holds for all the accepted cases: a backwards or cut-off loop is dropped, and the
        // samples stay readable.
        EXPECT_FALSE(info.hasLoop);
        std::vector<float> out;
        info.decode(file, out);
        EXPECT_EQ(out.size(), c.frames * info.channels);
    }
}

TEST(WavReader, MutatedFilesNeverReadOutOfBounds) {
    Bytes smpl;
    chunk(smpl, "smpl", smplBody(1, 6));
    Bytes list;
    chunk(list, "LIST", Bytes{'x', 'y', 'z'});
    // Between them the seeds cover 8, 16 and 24 bits and float, mono and stereo, and chunks on
    // both sides of the data. The loop with stored end 6 is valid in both files that carry it,
    // which have 7 and 10 frames. The 17-byte data is odd on purpose.
    std::vector<Bytes> seeds = {
        wavFile(fmtBody(1, 2, 44100, 16), pcm16({1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12, 13, -14}), list, smpl),
        wavFile(fmtBody(1, 1, 48000, 24), Bytes(30, 0x55), {}, smpl),
        wavFile(fmtBody(3, 2, 96000, 32), Bytes(64, 0x3F)),
        wavFile(fmtBody(1, 1, 8000, 8), Bytes(17, 0x80), list),
    };
    // The seed is fixed and the output of mt19937 is defined by the standard, so a failing round
    // can be repeated.
    std::mt19937 random(12345);
    int parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes file = seeds[static_cast<size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const uint32_t kind = random() % 4;
            // Cutting the file keeps at least one byte, so its size is never zero in this
            // remainder. The edits overwrite a byte, flip a bit, cut the end, or set a byte to
            // 0xFF or 0x00, the values that drive size fields to their extremes.
            const size_t at = random() % file.size();
            if (kind == 0)
                file[at] = static_cast<uint8_t>(random());
            else if (kind == 1)
                file[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            else if (kind == 2)
                file.resize(at + 1); // cut short
            else
                file[at] = (random() & 1) ? 0xFF : 0x00;
        }
        // A copy of exactly the file's size, so that the sanitizer sees any read past it.
        std::vector<uint8_t> exact(file.begin(), file.end());
        // Either outcome is fine: a refusal by runtime_error, or an info that keeps all the limits
        // below. Another type of exception leaves the test and fails it.
        try {
            const WavFileInfo info = WavFileInfo::parse(exact);
            std::vector<float> out;
            info.decode(exact, out);
            EXPECT_EQ(out.size(), info.frameCount * info.channels);
            // The info alone must describe a range inside the file, since a later reader takes the
            // position, frame count and block align from it without parsing again.
            EXPECT_LE(info.dataPosition + info.frameCount * info.blockAlign, exact.size());
            if (info.hasLoop) {
                EXPECT_TRUE(info.loopStart < info.loopEnd && info.loopEnd <= info.frameCount);
            }
            ++parsed;
        } catch (const std::runtime_error&) {
        }
    }
    // Without this, a reader that refused everything would pass the whole run.
    EXPECT_GT(parsed, 100); // the mutations leave many files readable
}

TEST(WavReader, SampleStreamGivesBlocksWithHistoryAndLoops) {
    // Each sample holds its index plus one, so a value read back tells its frame: frame 100 reads
    // 101, and the last frame before the loop end at 200 reads 200.
    std::vector<float> samples(10000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i + 1);
    wavfile::WavSampleStream stream(samples, 1, 100, 200);
    int n = 0;
    // The first fill: 8 frames of silence, then the data up to 4 frames past the loop end;
    // the pointer at the first frame, and it stops exactly at the loop end.
    const float* p = stream.readBlock(true, n);
    EXPECT_EQ(n, 200);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[-1], 0.0f);
    EXPECT_EQ(p[n - 1], 200.0f);
    EXPECT_EQ(p[n + 3], 204.0f); // the taps ahead stay inside the fill
    // While looping is allowed each fill goes back to frame 100, the frames before the loop
    // end as history and the whole loop to play.
    for (int pass = 0; pass < 3; ++pass) {
        // The sample before p is the one just played, 200, and not frame 99, so an interpolator
        // that looks back sees no break at the seam. The taps ahead run on past the loop end to
        // 204 and do not wrap to the loop start.
        p = stream.readBlock(true, n);
        EXPECT_EQ(n, 100);
        EXPECT_EQ(p[-1], 200.0f);
        EXPECT_EQ(p[0], 101.0f);
        EXPECT_EQ(p[n - 1], 200.0f);
        EXPECT_EQ(p[n + 3], 204.0f);
    }
    // Released: playback goes on from the loop end to the end of the data.
    p = stream.readBlock(false, n);
    EXPECT_EQ(p[-1], 200.0f);
    EXPECT_EQ(p[0], 201.0f);
    int total = 0;
    // A count of 0 marks the end of the data. On every fill before that, the four samples after
    // the last playable one must still lie within the stream's buffer.
    while (n > 0) {
        EXPECT_LE(p + n + 4, stream.buffer() + wavfile::WavSampleStream::kBufferSamples);
        total += n;
        p = stream.readBlock(false, n);
    }
    // Playback resumed at frame 200, which leaves 9800 frames, yet only 9796 are handed out. The
    // last four frames are not counted in n, as each block needs four samples ahead of it.
    EXPECT_EQ(total, 10000 - 204);
    // Works after the end has been reached too, and starts again from the first frame.
    stream.rewind();
    p = stream.readBlock(false, n);
    EXPECT_EQ(p[0], 1.0f);
    // Stereo: the same in frames.
    wavfile::WavSampleStream two(samples, 2, 10, 20);
    // n counts samples and not frames: 20 frames up to the loop end give 40, and the 10-frame loop
    // gives 20. Frame 10 starts at index 20 and so reads 21, and one frame back is p[-2], the left
    // sample of frame 19, which reads 39.
    p = two.readBlock(true, n);
    EXPECT_EQ(n, 40);
    p = two.readBlock(true, n);
    EXPECT_EQ(p[0], 21.0f);
    EXPECT_EQ(p[-2], 39.0f);
    EXPECT_EQ(n, 20);
}

TEST(WavWriter, HeaderFieldsAndTheThirtyTwoBitLimit) {
    uint8_t h[44];
    // 191999 frames of 4 bytes are 767996 bytes of data. The "RIFF" size adds 36, the part of the
    // 44-byte header that follows the size field itself, and the byte rate is 48000 * 4 = 192000.
    wavfile::makeHeader(h, 2, 16, false, 48000, 191999);
    const Bytes b(h, h + 44);
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    EXPECT_EQ(read32(b, 4), 767996u + 36);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(read32(b, 16), 16u);
    EXPECT_EQ(read16(b, 20), 1);
    EXPECT_EQ(read16(b, 22), 2);
    EXPECT_EQ(read32(b, 24), 48000u);
    EXPECT_EQ(read32(b, 28), 192000u);
    EXPECT_EQ(read16(b, 32), 4);
    EXPECT_EQ(read16(b, 34), 16);
    EXPECT_EQ(read32(b, 40), 767996u);
    // The largest file keeps "RIFF" size (data + 36) within 32 bits.
    for (auto [channels, bits] : {std::pair{1, 16}, {2, 16}, {1, 32}, {2, 32}}) {
        // For 16-bit stereo, (4294967295 - 36) / 4 rounds down to 1073741814 frames. Their data
        // plus 36 is 4294967292, and one more frame would reach 4294967296, so the second check
        // proves that the limit is not set too low.
        const uint64_t frames = wavfile::maxFrames(channels, bits);
        const uint64_t data = frames * static_cast<uint64_t>(channels * bits / 8);
        EXPECT_LE(data + 36, 0xFFFFFFFFull);
        EXPECT_GT(data + 36 + static_cast<uint64_t>(channels * bits / 8), 0xFFFFFFFFull);
    }
}

TEST(WavFileNames, HostileNamesAreRefusedAndGoodOnesStayInTheWaveFolder) {
    tavrix::test::ScopedTempHome home;
    // Both the expected folder and wavfile::waveFolder() depend on the temporary home, so that has
    // to be in place first.
    const std::string folder = waveFolderIn(home.path()).string() + "/";
    EXPECT_EQ(wavfile::waveFolder(), folder);
    struct Case {
        std::u16string name;
        bool accepted;
        std::string path; // below the folder
    };
    // An extension is added only when the last part of the name lacks one: "mix.WAV" keeps its
    // capitals, and the dot in "renders.v2" belongs to a folder. The name with a zero character is
    // given its length of 8, as the plain constructor would stop at the zero and test just "nul".
    const std::vector<Case> cases = {
        {u"Wavefile", true, "Wavefile.wav"},
        {u"take 1.wav", true, "take 1.wav"},
        {u"renders/mix.WAV", true, "renders/mix.WAV"},
        {u"renders.v2/mix", true, "renders.v2/mix.wav"},
        {u"", false, ""},
        {u"/etc/passwd", false, ""},
        {u"../secret", false, ""},
        {u"a/../../b", false, ""},
        {u"a/./b", false, ""},
        {u"a//b", false, ""},
        {u"trailing.", false, ""},
        {u" leading", false, ""},
        {u"dir/", false, ""},
        {u"back\\slash", false, ""},
        {u"C:\\x.wav", false, ""},
        {std::u16string(u"nul\0name", 8), false, ""},
        {u"tab\tname", false, ""},
        {u"bell\x07", false, ""},
        {std::u16string(300, u'a'), false, ""},
        {std::u16string(2000, u'a'), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        // Both strings are new for each case, so a reason left by an earlier refusal cannot
        // satisfy the check.
        std::string path, reason;
        EXPECT_EQ(wavfile::resolveWaveName(c.name, u"wav", false, path, reason), c.accepted);
        if (c.accepted)
            EXPECT_EQ(path, folder + c.path);
        else
            EXPECT_FALSE(reason.empty());
    }
    std::string path, reason;
    EXPECT_TRUE(wavfile::resolveWaveName(u"res://beep.wav", u"wav", true, path, reason));
    EXPECT_EQ(path, "res://beep.wav");
    EXPECT_FALSE(wavfile::resolveWaveName(u"res://beep.wav", u"wav", false, path, reason));
}

TEST(WavFileNames, OnlyRegularFilesAreReadAndWritesGoThroughATemporaryFile) {
    tavrix::test::ScopedTempHome home;
    const auto folder = waveFolderIn(home.path());
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> bytes;
    std::string reason;
    // A FIFO neither blocks nor is read; a folder is refused; a missing file gives the reason.
    const std::string fifo = (folder / "pipe.wav").string();
    // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
    // here, so a reader that did not guard against this would hang in the next call.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(wavfile::readRegularFile(fifo, 1 << 20, bytes, reason));
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_FALSE(wavfile::readRegularFile(folder.string(), 1 << 20, bytes, reason));
    EXPECT_FALSE(wavfile::readRegularFile((folder / "missing.wav").string(), 1 << 20, bytes, reason));
    EXPECT_FALSE(reason.empty());
    writeFile(folder / "big.wav", Bytes(100, 1));
    // The size limit is inclusive: 100 bytes are refused at a limit of 99 and read at a limit of
    // 100.
    EXPECT_FALSE(wavfile::readRegularFile((folder / "big.wav").string(), 99, bytes, reason));
    EXPECT_TRUE(wavfile::readRegularFile((folder / "big.wav").string(), 100, bytes, reason));
    EXPECT_EQ(bytes.size(), 100u);

    // A symbolic link in place of the target is replaced, not followed: the outside file stays.
    const auto outside = home.path() / "outside.txt";
    writeFile(outside, Bytes{'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(outside, folder / "link.wav");
    {
        // The inner scope ends the writer's life before the results are checked, so what is
        // compared is the state after its destructor has run.
        wavfile::AtomicFileWriter w;
        ASSERT_TRUE(w.create((folder / "link.wav").string(), reason)) << reason;
        EXPECT_TRUE(std::filesystem::exists(w.temporaryPath()));
        ASSERT_TRUE(w.write("abc", 3, reason));
        // writeAt changes bytes already written, here turning "abc" into "Xbc". A recorder needs
        // this because header sizes are known only once the data is complete.
        ASSERT_TRUE(w.writeAt(0, "X", 1, reason));
        ASSERT_TRUE(w.commit(reason));
    }
    EXPECT_EQ(readFile(outside), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "link.wav"));
    EXPECT_EQ(readFile(folder / "link.wav"), (Bytes{'X', 'b', 'c'}));
    // An uncommitted writer leaves nothing behind.
    std::string temp;
    {
        wavfile::AtomicFileWriter w;
        // The folder "sub" does not exist yet, so create has to make the missing folders as well
        // as the temporary file. The writer is then destroyed without a commit.
        ASSERT_TRUE(w.create((folder / "sub/dropped.wav").string(), reason));
        temp = w.temporaryPath();
        EXPECT_TRUE(std::filesystem::exists(temp));
    }
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(folder / "sub/dropped.wav"));
    // A folder that cannot be written gives the system's reason.
    if (::geteuid() != 0) {
        std::filesystem::create_directories(folder / "locked");
        // Read and execute without write lets the folder be entered but no file be created in it.
        // Root is not held back by these bits, so the check is left out for that user.
        std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
        wavfile::AtomicFileWriter w;
        EXPECT_FALSE(w.create((folder / "locked/x.wav").string(), reason));
        EXPECT_EQ(reason, wavfile::systemReason(EACCES));
    }
}

TEST(WavReader, ReadsFilesThatSoxWrote) {
    if (std::system("command -v sox > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    tavrix::test::TempDir dir;
    struct Case {
        const char* args;
        int bits;
    };
    for (const Case& c : {Case{"-b 8 -e unsigned-integer", 8}, Case{"-b 16 -e signed-integer", 16},
                          Case{"-b 24 -e signed-integer", 24}, Case{"-b 32 -e signed-integer", 32},
                          Case{"-b 32 -e floating-point", 32}}) {
        SCOPED_TRACE(c.args);
        // The same two paths are used for every width, so each round overwrites the files of the
        // one before.
        const auto raw = dir.path() / "in.f32";
        const auto path = dir.path() / "sox.wav";
        // A stereo signal of +0.5 left and -0.25 right, exact in every width.
        Bytes in;
        for (int i = 0; i < 441; ++i)
            for (float v : {0.5f, -0.25f}) {
                uint32_t u;
                std::memcpy(&u, &v, 4);
                put32(in, u);
            }
        writeFile(raw, in);
        // "wavpcm": the plain format tags; sox's default for 24 and 32 bits is the extensible
        // tag, which is refused (checked below).
        const std::string command = "sox -D -t f32 -r 44100 -c 2 " + raw.string() + " " + c.args + " -t wavpcm " +
                                    path.string() + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const Bytes file = readFile(path);
        const WavFileInfo info = WavFileInfo::parse(file);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.sampleRate, 44100u);
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.frameCount, 441u);
        std::vector<float> out;
        info.decode(file, out);
        // Asserted, not just expected, because the loop below indexes up to 881.
        ASSERT_EQ(out.size(), 882u);
        for (size_t i = 0; i < 441; ++i) {
            // Both values survive even 8 bits exactly: 0.5 is stored as 192 and -0.25 as 96, and
            // (96 - 128) / 128 gives -0.25 again.
            ASSERT_EQ(out[2 * i], 0.5f) << i;
            ASSERT_EQ(out[2 * i + 1], -0.25f) << i;
        }
    }
    const auto extensible = dir.path() / "ext.wav";
    // Uses the raw file that the loop left behind, so it has to run after it. Leaving out "-t
    // wavpcm" is what makes sox choose the extensible tag for 24 bits.
    ASSERT_EQ(std::system(("sox -D -t f32 -r 44100 -c 2 " + (dir.path() / "in.f32").string() + " -b 24 " +
                           extensible.string() + " 2>/dev/null").c_str()),
              0);
    EXPECT_EQ(refusal(readFile(extensible)), wavfile::kUnsupportedFormat);
}
