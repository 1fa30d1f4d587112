// GIF decoding: files made by ImageMagick from known pixels decode back to those pixels
// (87a and 89a, transparency, interlacing, full code tables, several frames), and hand-made
// streams check the bounds: codes above the next free code, sizes, frame counts, truncation.
#include "gui/toolkit/Filmstrip.h"
#include "gui/toolkit/GifDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace gif = tavrix::toolkit::gif;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- ImageMagick ----------------------------------------------------------------------------

std::string findConvert() {
    // Tests the GIF decoder from two sides. Where real encoder output matters, a seeded pattern is
    // written as PAM, turned into a GIF by ImageMagick's convert, decoded and compared with the
    // pattern. Where exact bits matter, header, gce and image append the parts of a file to a byte
    // vector, with LZW data from CodeWriter or literalLzw, so a test can send codes that an
    // encoder would not. The fixture shares one temporary directory and needs convert on the path;
    // the lookup here gives an empty string without it, which SetUp turns into a failure.
    FILE* p = popen("command -v convert 2>/dev/null", "r");
    if (p == nullptr)
        return {};
    char buf[512] = {};
    const bool got = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    std::string s = got ? buf : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// A picture with known pixels: ARGB, alpha 0 or 255.
struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> argb;
    std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y * w + x)]; }
};

// The same arguments give the same picture, since std::mt19937 yields a fixed sequence for a seed.
// colours has to be 1 to 256: it is a divisor, and the palette index must fit the low byte that
// keeps entries distinct.
Picture pattern(int w, int h, int colours, unsigned seed, bool holes = false) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < colours; ++i)
        palette.push_back(0xff000000u | (rng() & 0xffffffu));
    // Keep the palette's colours distinct, so that no two indices can swap.
    for (int i = 0; i < colours; ++i)
        palette[static_cast<std::size_t>(i)] = (palette[static_cast<std::size_t>(i)] & 0xffffff00u) | static_cast<std::uint32_t>(i);
    Picture p;
    p.w = w;
    p.h = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs as well as noise, so that the encoder finds long strings.
            const int i = (x / 3 + y * 7) % 5 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(colours)) : (x + y) % colours;
            std::uint32_t c = palette[static_cast<std::size_t>(i)];
            // A hole has the value 0, clear and black, which no palette entry equals because those
            // have alpha 255. (0, 0) is a hole; (1, 0) gives 5 % 7 = 5 and is not.
            if (holes && (x * 5 + y * 3) % 7 == 0)
                c = 0;
            p.argb.push_back(c);
        }
    return p;
}

void writePam(const Picture& p, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "P7\nWIDTH " << p.w << "\nHEIGHT " << p.h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (std::uint32_t c : p.argb) {
        // argb holds alpha in the top byte, but PAM wants red, green, blue, alpha, so alpha moves
        // to the end.
        const char px[4] = {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c), static_cast<char>(c >> 24)};
        out.write(px, 4);
    }
}

Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MagickFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        convert_ = findConvert();
        dir_ = fs::temp_directory_path() / ("tavrix-gif-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override {
        // Fails the test before its body runs, so a machine without convert does not pass by
        // leaving the real files out.
        ASSERT_FALSE(convert_.empty()) << "ImageMagick's convert is needed (Debian package imagemagick)";
    }
    // convert <options> <inputs...> <outSpec>; returns the output's bytes.
    static Bytes make(const std::vector<Picture>& pictures, const std::string& options, const std::string& outName, const std::string& prefix = "") {
        // outName names the inputs and the output, so tests use different names or they overwrite
        // each other's files. A failed command is reported but not fatal, and the bytes may then
        // be empty, which is why callers check the size or the frame count.
        std::string cmd = "'" + convert_ + "'";
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const fs::path in = dir_ / (outName + "-" + std::to_string(i) + ".pam");
            writePam(pictures[i], in);
            cmd += " '" + in.string() + "'";
        }
        const fs::path out = dir_ / (outName + ".gif");
        // The prefix goes right before the path, inside the quotes: GIF87:/dir/x.gif makes convert
        // write a GIF87a file whatever the extension.
        cmd += " " + options + " '" + prefix + out.string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return readFile(out);
    }
    static inline std::string convert_;
    static inline fs::path dir_;
};

void expectPixels(const gif::Frame& f, const Picture& p, const std::string& what) {
    // The sizes must match before the loop, which indexes both pixel lists by p's size. In a
    // helper, ASSERT returns from the helper only, so the calling test goes on.
    ASSERT_EQ(f.width, p.w) << what;
    ASSERT_EQ(f.height, p.h) << what;
    // Mismatches are counted in full, but just the first three are spelled out, so a shifted image
    // does not flood the log.
    int wrong = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            if (f.pixels[static_cast<std::size_t>(y * p.w + x)] != p.at(x, y) && ++wrong <= 3)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << f.pixels[static_cast<std::size_t>(y * p.w + x)]
                              << ", expected " << p.at(x, y);
    EXPECT_EQ(wrong, 0) << what;
}

// ---- Hand-made GIFs -----------------------------------------------------------------------

// Packs codes least-significant bit first into data sub-blocks of up to 255 bytes.
struct CodeWriter {
    Bytes bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    void put(int code, int width) {
        // acc holds fewer than 8 bits between calls, so a 12-bit code fits easily. Codes 8 and 1
        // at 4 bits give the byte 0x18: the first code takes the low half. A code must fit its
        // width, since extra bits would run into the next one.
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    // Call it once, after the last put. It pads the last byte with zero bits and cuts the bytes
    // into blocks with a length in front: 300 bytes become blocks of 255 and 45, then the closing
    // 0.
    Bytes blocks() {
        if (bits > 0)
            bytes.push_back(static_cast<std::uint8_t>(acc));
        bits = 0;
        Bytes out;
        for (std::size_t i = 0; i < bytes.size(); i += 255) {
            const std::size_t n = std::min<std::size_t>(255, bytes.size() - i);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n));
        }
        out.push_back(0);
        return out;
    }
};

// LZW data that sends every index as its own code, widening as a decoder's table grows.
// clearWhenFull: send a clear code when the table fills; otherwise keep sending 12-bit codes
// for `afterFull` more indices and then clear.
Bytes literalLzw(const std::vector<int>& indices, int minCode, bool clearWhenFull = true, std::size_t clearAfter = 0) {
    // For minCode 3 the clear code is 8, the end code 9 and the first free entry 10, and codes
    // start 4 bits wide.
    const int clear = 1 << minCode;
    CodeWriter w;
    int width = minCode + 1, freeCode = clear + 2;
    bool first = true;
    std::size_t sinceFull = 0;
    w.put(clear, width);
    for (int index : indices) {
        const bool full = freeCode >= 4096;
        // Past a full table sinceFull counts the indices: with clearAfter 500, 500 more go out as
        // 12-bit codes and the 501st sends the clear first.
        if (full && (clearWhenFull || ++sinceFull > clearAfter)) {
            // The clear goes out at the old width, because a decoder resets its width only after
            // reading it.
            w.put(clear, width);
            width = minCode + 1;
            freeCode = clear + 2;
            first = true;
            sinceFull = 0;
        }
        w.put(index, width);
        // The first code after a clear adds no entry, having no code before it to extend. From 10,
        // six more codes bring the next free entry to 16, so the eighth index is the first sent in
        // 5 bits. The width stops at 12.
        if (!first && freeCode < 4096) {
            ++freeCode;
            if (freeCode >= (1 << width) && width < 12)
                ++width;
        }
        first = false;
    }
    w.put(clear + 1, width);
    Bytes out{static_cast<std::uint8_t>(minCode)};
    const Bytes b = w.blocks();
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Low byte first, as GIF stores its numbers: 300 becomes 0x2c, 0x01.
void u16(Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Header with a global table of 2 << bitsM1 grey levels (entry i = i * 16 as grey, capped).
Bytes header(int w, int h, int tableBits = 3, const char* sig = "GIF89a", bool globalTable = true) {
    Bytes b(sig, sig + 6);
    u16(b, w);
    u16(b, h);
    // For tableBits 3 this is 0x82: the top bit announces the table, and the low bits hold 2, for
    // 2 << 2 = 8 entries.
    b.push_back(static_cast<std::uint8_t>((globalTable ? 0x80 : 0) | (tableBits - 1)));
    b.push_back(0);
    b.push_back(0);
    if (globalTable)
        for (int i = 0; i < (2 << (tableBits - 1)); ++i)
            for (int k = 0; k < 3; ++k)
                b.push_back(static_cast<std::uint8_t>(std::min(255, i * 16)));
    return b;
}

void gce(Bytes& b, int transparent) {
    const Bytes g{'!', 0xF9, 4, static_cast<std::uint8_t>(transparent >= 0 ? 1 : 0), 0, 0, static_cast<std::uint8_t>(std::max(transparent, 0)), 0};
    b.insert(b.end(), g.begin(), g.end());
}

// A local table needs 0x80 in packed, and its length has to match the low bits: 0x80 | 2 goes with
// 8 entries, 24 bytes. Nothing here checks that, nor that lzw fits w and h, so tests can break the
// rules on purpose.
void image(Bytes& b, int left, int top, int w, int h, const Bytes& lzw, int packed = 0, const Bytes& localTable = {}) {
    b.push_back(',');
    u16(b, left);
    u16(b, top);
    u16(b, w);
    u16(b, h);
    b.push_back(static_cast<std::uint8_t>(packed));
    b.insert(b.end(), localTable.begin(), localTable.end());
    b.insert(b.end(), lzw.begin(), lzw.end());
}

// Has to follow the formula of the table in header: grey(7) is 112, so 0xff707070.
std::uint32_t grey(int i) {
    const std::uint32_t v = static_cast<std::uint32_t>(std::min(255, i * 16));
    return 0xff000000u | v << 16 | v << 8 | v;
}

gif::Decoded decodeBytes(const Bytes& b) { return gif::decode(b.data(), b.size()); }

} // namespace

// ---- Files made by ImageMagick ------------------------------------------------------------

TEST_F(MagickFiles, VersionsInterlacingAndFullTablesDecodeToTheSourcePixels) {
    struct Case {
        const char* name;
        Picture picture;
        const char* options;
        const char* prefix;
        const char* signature;
    };
    // A bare GIF8 accepts 87a and 89a alike, for the rows that do not ask convert for a version.
    const Case cases[] = {
        {"plain87a", pattern(16, 8, 4, 1), "", "GIF87:", "GIF87a"},
        {"plain89a", pattern(16, 8, 4, 1), "", "", "GIF8"},
        {"odd-size", pattern(37, 29, 61, 2), "", "", "GIF8"},
        {"interlaced", pattern(37, 29, 61, 2), "-interlace GIF", "", "GIF8"},
        {"interlaced-one-row", pattern(9, 1, 3, 3), "-interlace GIF", "", "GIF8"},
        {"interlaced-tall", pattern(5, 19, 7, 4), "-interlace GIF", "", "GIF8"},
        // Noise in 256 colours fills the 4096-entry table many times over.
        {"full-table", pattern(256, 192, 256, 5), "", "", "GIF8"},
        {"two-colours", pattern(31, 17, 2, 6), "", "", "GIF8"},
    };
    for (const Case& c : cases) {
        // +dither turns dithering off, so convert does not scatter the colours.
        const Bytes file = make({c.picture}, std::string("+dither ") + c.options, c.name, c.prefix);
        ASSERT_GT(file.size(), 6u) << c.name;
        EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(std::string(c.signature).size())), c.signature) << c.name;
        const gif::Decoded d = decodeBytes(file);
        EXPECT_EQ(d.error, "") << c.name;
        ASSERT_EQ(d.frames.size(), 1u) << c.name;
        EXPECT_FALSE(d.frames[0].hasAlpha) << c.name;
        expectPixels(d.frames[0], c.picture, c.name);
    }
}

// Interlacing changes the order of the rows in the file, not the picture, so both twins must
// decode alike.
TEST_F(MagickFiles, InterlacedEqualsPlain) {
    const Picture p = pattern(64, 45, 200, 7);
    const gif::Decoded plain = decodeBytes(make({p}, "+dither -interlace none", "twin-plain"));
    const gif::Decoded laced = decodeBytes(make({p}, "+dither -interlace GIF", "twin-laced"));
    ASSERT_EQ(plain.frames.size(), 1u);
    ASSERT_EQ(laced.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].pixels, laced.frames[0].pixels);
}

TEST_F(MagickFiles, TransparencyGivesClearPixelsAndArgbFrames) {
    const Picture p = pattern(23, 14, 9, 8, true);
    const Bytes file = make({p}, "+dither", "transparent");
    const gif::Decoded d = decodeBytes(file);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_TRUE(d.frames[0].hasAlpha);
    expectPixels(d.frames[0], p, "transparent");

    const tavrix::toolkit::Filmstrip strip = tavrix::toolkit::loadGifFrames(file.data(), file.size());
    ASSERT_EQ(strip.frames.size(), 1u);
    const juce::Image& img = strip.frames[0].image;
    EXPECT_EQ(img.getFormat(), juce::Image::ARGB);
    EXPECT_TRUE(static_cast<bool>(img.getProperties()->getWithDefault("originalImageHadAlpha", false)));
    EXPECT_EQ(img.getPixelAt(0, 0).getAlpha(), 0); // (0, 0) is a hole
    EXPECT_EQ(img.getPixelAt(1, 0).getARGB(), p.at(1, 0));
}

TEST_F(MagickFiles, FramesAreScaledByTheLargestFrame) {
    const Picture big = pattern(40, 20, 5, 9);
    const Picture half = pattern(20, 20, 5, 10);
    const Bytes file = make({big, half}, "+dither", "two-frames");
    const tavrix::toolkit::Filmstrip strip = tavrix::toolkit::loadGifFrames(file.data(), file.size());
    EXPECT_EQ(strip.error, "");
    ASSERT_EQ(strip.frames.size(), 2u);
    EXPECT_EQ(strip.currentFrame, 0);
    EXPECT_EQ(strip.frames[0].image.getFormat(), juce::Image::RGB);
    EXPECT_FLOAT_EQ(strip.frames[0].x, 0.0f);
    EXPECT_FLOAT_EQ(strip.frames[0].width, 1.0f);
    EXPECT_FLOAT_EQ(strip.frames[0].height, 1.0f);
    // Sizes are fractions of the largest frame: 20 / 40 = 0.5 across and 20 / 20 = 1 down.
    EXPECT_FLOAT_EQ(strip.frames[1].width, 0.5f);
    EXPECT_FLOAT_EQ(strip.frames[1].height, 1.0f);
    EXPECT_EQ(strip.frames[1].image.getPixelAt(3, 2).getARGB(), half.at(3, 2));
}

TEST_F(MagickFiles, TruncatedFilesKeepWhatDecodedAndNeverOverRead) {
    const Picture p = pattern(48, 32, 100, 11);
    const Bytes file = make({p}, "+dither", "truncate");
    const gif::Decoded whole = decodeBytes(file);
    ASSERT_EQ(whole.frames.size(), 1u);
    std::size_t withFrame = 0;
    // Cuts the file at each length from 0 to one byte short, so header, table, code blocks and
    // trailer are all broken off somewhere.
    for (std::size_t n = 0; n < file.size(); ++n) {
        // An exact-size copy, so that a read past the end is a heap overflow under ASan.
        const Bytes cut(file.begin(), file.begin() + static_cast<long>(n));
        const gif::Decoded d = decodeBytes(cut);
        ASSERT_LE(d.frames.size(), 1u) << n;
        if (d.frames.empty())
            continue;
        ++withFrame;
        // Whatever was decoded is a prefix of the real pixels; the rest is left black.
        const auto& px = d.frames[0].pixels;
        // Finds the first pixel that differs; from there on the frame must be opaque black, which
        // shows that a cut leaves no stray pixels behind.
        std::size_t same = 0;
        while (same < px.size() && px[same] == whole.frames[0].pixels[same])
            ++same;
        for (std::size_t i = same; i < px.size(); ++i)
            ASSERT_EQ(px[i], 0xff000000u) << "cut at " << n << ", pixel " << i;
    }
    // Guards against an empty success: more than 10 cuts must get as far as a frame for the pixel
    // check to mean something.
    EXPECT_GT(withFrame, 10u);
}

// ---- Hand-made streams --------------------------------------------------------------------

TEST(GifDecoder, ATableFilledTo4096KeepsTwelveBitCodesUntilTheNextClear) {
    // 7 x 1000 indices sent as single codes: the table fills after 3838 codes; 500 more
    // 12-bit codes follow before the clear.
    std::vector<int> indices;
    for (int i = 0; i < 7000; ++i)
        indices.push_back((i * 7 + i / 13) % 8);
    Bytes b = header(70, 100);
    // The last argument keeps 12-bit codes going for 500 indices past the full table. The rest
    // follow the clear, starting again at 4 bits, so a decoder that went on widening or adding
    // entries would lose step.
    image(b, 0, 0, 70, 100, literalLzw(indices, 3, false, 500));
    b.push_back(';');
    const gif::Decoded d = decodeBytes(b);
    EXPECT_EQ(d.error, "");
    ASSERT_EQ(d.frames.size(), 1u);
    for (std::size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(d.frames[0].pixels[i], grey(indices[i])) << i;
}

TEST(GifDecoder, RefusedInputsSayWhy) {
    const std::vector<int> four{1, 2, 3, 4};
    // Screen size and image size vary on their own, while the code data stays that of four pixels,
    // since these files are refused for their sizes.
    auto oneImage = [&](int sw, int sh, int w, int h) {
        Bytes b = header(sw, sh);
        image(b, 0, 0, w, h, literalLzw(four, 3));
        b.push_back(';');
        return b;
    };
    auto badCodes = [](std::vector<std::pair<int, int>> codes, int minCode = 3) {
        Bytes b = header(4, 1);
        CodeWriter w;
        for (auto [code, width] : codes)
            w.put(code, width);
        Bytes lzw{static_cast<std::uint8_t>(minCode)};
        const Bytes blocks = w.blocks();
        lzw.insert(lzw.end(), blocks.begin(), blocks.end());
        image(b, 0, 0, 4, 1, lzw);
        b.push_back(';');
        return b;
    };
    Bytes noTable = header(4, 1, 3, "GIF89a", false);
    image(noTable, 0, 0, 4, 1, literalLzw(four, 3));
    struct Case {
        const char* name;
        Bytes bytes;
        // 1 where a bad code is met inside the pixel data: the frame already begun stays in the
        // list.
        std::size_t frames;
        const char* error; // a word the message must hold
    };
    const Case cases[] = {
        {"empty", {}, 0, "empty"},
        {"signature", Bytes{'G', 'I', 'F', '9', '0', 'a', 4, 0, 1, 0, 0x80, 0, 0}, 0, "not a GIF"},
        {"png", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 0, "not a GIF"},
        {"zero screen width", oneImage(0, 1, 4, 1), 0, "zero"},
        {"zero screen height", oneImage(4, 0, 4, 1), 0, "zero"},
        {"screen too wide", oneImage(4097, 1, 4, 1), 0, "4096"},
        {"no global table", noTable, 0, "colour table"},
        {"zero image width", oneImage(4, 1, 0, 1), 0, "zero size"},
        {"zero image height", oneImage(4, 1, 4, 0), 0, "zero size"},
        {"image too tall", oneImage(4, 1, 4, 4097), 0, "4096"},
        {"no image at all", [] { Bytes b = header(4, 1); b.push_back(';'); return b; }(), 0, "no image"},
        // clear, 1, then 12 while the next free code is 10: refused, the pixel before stays.
        {"code above free", badCodes({{8, 4}, {1, 4}, {12, 4}, {9, 4}}), 1, "above the next free code"},
        // The first code after a clear cannot name a table entry.
        {"free code first", badCodes({{8, 4}, {10, 4}, {9, 4}}), 1, "above the next free code"},
        {"min code size 0", badCodes({{1, 1}}, 0), 0, "minimum code size"},
        {"min code size 12", badCodes({{1, 1}}, 12), 0, "minimum code size"},
    };
    for (const Case& c : cases) {
        const gif::Decoded d = decodeBytes(c.bytes);
        EXPECT_EQ(d.frames.size(), c.frames) << c.name;
        EXPECT_NE(d.error.find(c.error), std::string::npos) << c.name << ": " << d.error;
    }
    const gif::Decoded partial = decodeBytes(badCodes({{8, 4}, {1, 4}, {12, 4}, {9, 4}}));
    ASSERT_EQ(partial.frames.size(), 1u);
    // Code 1 was drawn before 12 was refused; the pixels not reached stay opaque black.
    EXPECT_EQ(partial.frames[0].pixels[0], grey(1));
    EXPECT_EQ(partial.frames[0].pixels[1], 0xff000000u);
}

TEST(GifDecoder, FrameCountIsCapped) {
    Bytes b = header(1, 1);
    const Bytes lzw = literalLzw({1}, 3);
    // Five images past the cap: the first maxFrames are kept, and the error tells of the rest.
    for (int i = 0; i < gif::maxFrames + 5; ++i)
        image(b, 0, 0, 1, 1, lzw);
    b.push_back(';');
    const gif::Decoded d = decodeBytes(b);
    EXPECT_EQ(d.frames.size(), static_cast<std::size_t>(gif::maxFrames));
    EXPECT_NE(d.error.find("more than"), std::string::npos) << d.error;
}

TEST(GifDecoder, KwKwKCodesAndTableStrings) {
    // clear, 1, 10 (= 1 1, the next free code), 11 (= 1 1 1): 1 1 1 1 1 1, then end.
    Bytes b = header(6, 1);
    CodeWriter w;
    // Four bits do for all five codes, since the table ends at entry 11 and wider codes start at
    // 16. The strings are 1, 2 and 3 pixels long, which makes 6.
    for (int code : {8, 1, 10, 11, 9})
        w.put(code, 4);
    Bytes lzw{3};
    const Bytes blocks = w.blocks();
    lzw.insert(lzw.end(), blocks.begin(), blocks.end());
    image(b, 0, 0, 6, 1, lzw);
    b.push_back(';');
    const gif::Decoded d = decodeBytes(b);
    EXPECT_EQ(d.error, "");
    ASSERT_EQ(d.frames.size(), 1u);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(d.frames[0].pixels[static_cast<std::size_t>(x)], grey(1)) << x;
}

TEST(GifDecoder, LocalTablesAndTransparencyBelongToTheirOwnImage) {
    const std::vector<int> px{0, 1, 2, 3};
    Bytes b = header(4, 1);
    // Image 1: a local table (all red) and transparent index 2.
    Bytes red;
    // 8 entries, to match the 2 in packed below: 2 << 2 = 8.
    for (int i = 0; i < 8; ++i)
        red.insert(red.end(), {0xff, 0, 0});
    gce(b, 2);
    image(b, 0, 0, 4, 1, literalLzw(px, 3), 0x80 | 2, red);
    // Image 2: a control block without transparency, no local table.
    gce(b, -1);
    image(b, 0, 0, 4, 1, literalLzw(px, 3));
    // Image 3: no control block: the last one's "no transparency" holds.
    image(b, 0, 0, 4, 1, literalLzw(px, 3));
    b.push_back(';');
    const gif::Decoded d = decodeBytes(b);
    EXPECT_EQ(d.error, "");
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_TRUE(d.frames[0].hasAlpha);
    EXPECT_EQ(d.frames[0].pixels, (std::vector<std::uint32_t>{0xffff0000u, 0xffff0000u, 0u, 0xffff0000u}));
    for (int i : {1, 2}) {
        EXPECT_FALSE(d.frames[static_cast<std::size_t>(i)].hasAlpha) << i;
        EXPECT_EQ(d.frames[static_cast<std::size_t>(i)].pixels, (std::vector<std::uint32_t>{grey(0), grey(1), grey(2), grey(3)})) << i;
    }
}

TEST(GifDecoder, FilmstripDrawsOnlyAValidFrame) {
    Bytes b = header(2, 2);
    image(b, 0, 0, 2, 2, literalLzw({7, 7, 7, 7}, 3));
    b.push_back(';');
    tavrix::toolkit::Filmstrip strip = tavrix::toolkit::loadGifFrames(b.data(), b.size());
    ASSERT_EQ(strip.frames.size(), 1u);
    juce::Image target(juce::Image::RGB, 20, 10, true);
    {
        juce::Graphics g(target);
        strip.currentFrame = 1; // outside the list: nothing
        strip.drawCurrentFrame(g, 20.0f, 10.0f);
        EXPECT_EQ(target.getPixelAt(10, 5).getARGB(), 0xff000000u);
        // From 1, past the one frame, the step wraps to 0.
        strip.advance();
        EXPECT_EQ(strip.currentFrame, 0);
        strip.drawCurrentFrame(g, 20.0f, 10.0f);
    }
    // The 2 x 2 frame is one grey, so smoothing cannot change it; (18, 8) shows that it was
    // stretched towards the far corner of the 20 x 10 target.
    EXPECT_EQ(target.getPixelAt(10, 5).getARGB(), grey(7));
    EXPECT_EQ(target.getPixelAt(18, 8).getARGB(), grey(7));

    const tavrix::toolkit::Filmstrip none = tavrix::toolkit::loadGifFrames("nope", 4);
    EXPECT_TRUE(none.frames.empty());
    EXPECT_FALSE(none.error.empty());
}
