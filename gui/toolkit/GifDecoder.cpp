/*
 * Reads a GIF from memory front to back and returns its images as separate ARGB pixels, without
 * composing them over one another. decode() checks the header, then walks the blocks with one
 * Reader; for an image it hands that same Reader to decodeLzw(), whose BitReader pulls codes out
 * of the data sub-blocks while PixelSink places the resulting colours. Because the Reader is
 * shared, decodeLzw() must leave it just after the image's data, or the next block would be read
 * from the wrong place. Frames finished before an error are kept with the error text.
 */
#include "gui/toolkit/GifDecoder.h"

#include <array>

namespace tavrix::toolkit::gif {
namespace {

constexpr int tableSize = 4096;

// Cursor over borrowed memory, which must outlive it. pos_ stays at or below n_, so remaining()
// cannot wrap below zero.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool atEnd() const { return pos_ >= n_; }
    std::size_t remaining() const { return n_ - pos_; }
    // -1 past the end.
    int byte() { return pos_ < n_ ? p_[pos_++] : -1; }
    // Low byte first: 0x40 0x01 gives 64 + 256 = 320. A short read moves to the end, so later
    // reads fail too.
    int u16() {
        if (remaining() < 2)
            return (pos_ = n_), -1;
        const int v = p_[pos_] | (p_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    bool read(std::uint8_t* out, std::size_t count) {
        if (remaining() < count)
            return (pos_ = n_), false;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = p_[pos_ + i];
        pos_ += count;
        return true;
    }
    void skip(std::size_t count) { pos_ = count < remaining() ? pos_ + count : n_; }
    // Skips data sub-blocks up to and including the zero-length one (or the end).
    void skipSubBlocks() {
        for (;;) {
            const int len = byte();
            if (len <= 0)
                return;
            skip(static_cast<std::size_t>(len));
        }
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

using Palette = std::array<std::uint32_t, 256>;

// Reads 2 << (packed & 7) RGB entries, opaque; entries beyond stay opaque black.
bool readPalette(Reader& in, int packed, Palette& out) {
    out.fill(0xff000000u);
    // Gives 2 to 256 entries, so the index stays inside the 256-entry palette.
    const int count = 2 << (packed & 7);
    for (int i = 0; i < count; ++i) {
        std::uint8_t rgb[3];
        if (!in.read(rgb, 3))
            return false;
        out[static_cast<std::size_t>(i)] = 0xff000000u | (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
    }
    return true;
}

// Codes least-significant bit first across the data sub-blocks.
class BitReader {
public:
    explicit BitReader(Reader& in) : in_(in) {}
    // -1 when the data ends (a zero-length block, or the file).
    int code(int width) {
        while (bitCount_ < width) {
            if (blockLeft_ == 0) {
                if (ended_)
                    return -1;
                const int len = in_.byte();
                if (len <= 0) {
                    // The zero-length block is consumed here and remembered, so finish() does not
                    // take the byte after it for another block length.
                    ended_ = true;
                    return -1;
                }
                blockLeft_ = len;
            }
            const int b = in_.byte();
            if (b < 0) {
                ended_ = true;
                return -1;
            }
            --blockLeft_;
            // Widths reach 12 at most, so no more than 11 bits are waiting here and 19 after the
            // new byte, well inside 32.
            bits_ |= static_cast<std::uint32_t>(b) << bitCount_;
            bitCount_ += 8;
        }
        const int c = static_cast<int>(bits_ & ((1u << width) - 1u));
        bits_ >>= width;
        bitCount_ -= width;
        return c;
    }
    // Leaves the reader after the image's data.
    void finish() {
        if (ended_) {
            // A block that ended the data early was the terminator already.
            return;
        }
        in_.skip(static_cast<std::size_t>(blockLeft_));
        in_.skipSubBlocks();
    }

private:
    Reader& in_;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    int blockLeft_ = 0;
    bool ended_ = false;
};

// Places pixels left to right, rows in order or in the four interlace passes.
class PixelSink {
public:
    PixelSink(Frame& f, bool interlaced) : f_(f), interlaced_(interlaced) {}
    bool full() const { return row_ >= f_.height; }
    void put(std::uint32_t argb) {
        if (full())
            return;
        // The check above keeps row_ below the height and x_ is reset at the width, so surplus
        // codes cannot write outside the frame.
        f_.pixels[static_cast<std::size_t>(row_) * static_cast<std::size_t>(f_.width) + static_cast<std::size_t>(x_)] = argb;
        if (++x_ < f_.width)
            return;
        x_ = 0;
        if (!interlaced_) {
            ++row_;
            return;
        }
        static constexpr int start[4] = {0, 4, 2, 1};
        static constexpr int step[4] = {8, 8, 4, 2};
        row_ += step[pass_];
        // A loop, as low images leave whole passes empty: with height 3, the row goes 0, then past
        // 4 to 2, then 1. After the last pass row_ stays past the height and full() turns true.
        while (row_ >= f_.height && pass_ < 3) {
            ++pass_;
            row_ = start[pass_];
        }
    }

private:
    Frame& f_;
    bool interlaced_;
    int x_ = 0, row_ = 0, pass_ = 0;
};

// Decodes one image's LZW data into f. Returns an error text, empty when fine.
// minCodeSize is 1..8.
std::string decodeLzw(Reader& in, int minCodeSize, Frame& f, bool interlaced, const Palette& colours) {
    // For minCodeSize 2 the indices are 0 to 3, clear is 4, end is 5, new entries start at 6 and
    // codes begin 3 bits wide.
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;

    std::array<std::uint16_t, tableSize> prefix{};
    std::array<std::uint8_t, tableSize> suffix{};
    std::array<std::uint8_t, tableSize> first{}; // the first index of each entry's string
    // One slot more than the table, for the root index that is pushed after the loop's depth check
    // has allowed up to tableSize entries.
    std::array<std::uint8_t, tableSize + 1> stack{};
    for (int i = 0; i < clear; ++i)
        suffix[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

    int width = minCodeSize + 1;
    int limit = 1 << width;
    int freeCode = clear + 2;
    int previous = -1;

    BitReader bits(in);
    PixelSink sink(f, interlaced);
    std::string error;

    while (!sink.full()) {
        const int code = bits.code(width);
        if (code < 0)
            break; // data ended early: what was decoded stays
        if (code == clear) {
            width = minCodeSize + 1;
            limit = 1 << width;
            freeCode = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            break;
        // A code may equal freeCode only when there is a previous string to build it from and room
        // to store it; after a clear, the first code must therefore be a plain index.
        if (code > freeCode || (code == freeCode && (previous < 0 || freeCode >= tableSize))) {
            error = "GIF code " + std::to_string(code) + " above the next free code " + std::to_string(freeCode);
            break;
        }
        // Expand onto the stack, newest index first.
        int depth = 0;
        int c = code;
        std::uint8_t firstIndex;
        // The encoder used an entry in the same step that defines it: if the previous string was 1
        // 2, this code means 1 2 1.
        if (code == freeCode) {
            // The previous string plus its own first index.
            firstIndex = first[static_cast<std::size_t>(previous)];
            stack[static_cast<std::size_t>(depth++)] = firstIndex;
            c = previous;
        }
        // Each prefix is smaller than its own entry's code, so the walk ends at a root index below
        // clear.
        while (c >= clear) {
            if (depth >= tableSize) {
                error = "GIF string longer than the code table";
                break;
            }
            stack[static_cast<std::size_t>(depth++)] = suffix[static_cast<std::size_t>(c)];
            c = prefix[static_cast<std::size_t>(c)];
        }
        if (!error.empty())
            break;
        stack[static_cast<std::size_t>(depth++)] = static_cast<std::uint8_t>(c);
        firstIndex = static_cast<std::uint8_t>(c);
        while (depth > 0)
            sink.put(colours[stack[static_cast<std::size_t>(--depth)]]);

        // The first code after a clear has no predecessor, so it adds nothing. A full table is
        // kept unchanged and decoding goes on with 12-bit codes until a clear.
        if (previous >= 0 && freeCode < tableSize) {
            prefix[static_cast<std::size_t>(freeCode)] = static_cast<std::uint16_t>(previous);
            suffix[static_cast<std::size_t>(freeCode)] = firstIndex;
            first[static_cast<std::size_t>(freeCode)] = first[static_cast<std::size_t>(previous)];
            ++freeCode;
            // Codes widen as soon as the next free code no longer fits: from 3 to 4 bits when
            // freeCode reaches 8.
            if (freeCode >= limit && limit < tableSize) {
                limit <<= 1;
                ++width;
            }
        }
        previous = code;
    }
    bits.finish();
    return error;
}

} // namespace

Decoded decode(const void* data, std::size_t size) {
    Decoded out;
    if (data == nullptr || size == 0) {
        out.error = "GIF data empty";
        return out;
    }
    Reader in(static_cast<const std::uint8_t*>(data), size);
    std::uint8_t sig[6];
    if (!in.read(sig, 6) || sig[0] != 'G' || sig[1] != 'I' || sig[2] != 'F' || sig[3] != '8' || (sig[4] != '7' && sig[4] != '9') || sig[5] != 'a') {
        out.error = "not a GIF87a or GIF89a file";
        return out;
    }
    const int sw = in.u16();
    const int sh = in.u16();
    if (sw <= 0 || sh <= 0) {
        out.error = "GIF logical screen size is zero";
        return out;
    }
    if (sw > maxSide || sh > maxSide) {
        out.error = "GIF logical screen larger than 4096 x 4096";
        return out;
    }
    out.screenWidth = sw;
    out.screenHeight = sh;
    const int packed = in.byte();
    in.byte(); // background index
    // Testing the last of the three bytes is enough, since byte() keeps returning -1 once the end
    // is reached.
    if (in.byte() < 0) {
        out.error = "GIF header truncated";
        return out;
    }
    if ((packed & 0x80) == 0) {
        out.error = "GIF has no global colour table";
        return out;
    }
    Palette global;
    if (!readPalette(in, packed, global)) {
        out.error = "GIF colour table truncated";
        return out;
    }

    int transparent = -1;
    std::int64_t totalPixels = 0;
    while (!in.atEnd()) {
        const int introducer = in.byte();
        if (introducer == ';')
            break;
        if (introducer == '!') {
            const int label = in.byte();
            if (label == 0xF9) {
                const int len = in.byte();
                if (len > 0) {
                    std::uint8_t block[256] = {};
                    in.read(block, static_cast<std::size_t>(len));
                    // A control block states per image whether it has a transparent colour.
                    transparent = (block[0] & 1) != 0 && len >= 4 ? block[3] : -1;
                }
            }
            in.skipSubBlocks();
            continue;
        }
        if (introducer != ',')
            continue;

        const int left = in.u16(), top = in.u16(), w = in.u16(), h = in.u16();
        const int ipacked = in.byte();
        // Covers the four values before it too: a short u16() moves to the end, so this byte is
        // then -1.
        if (ipacked < 0) {
            out.error = "GIF image descriptor truncated";
            break;
        }
        if (w <= 0 || h <= 0) {
            out.error = "GIF image of zero size refused";
            break;
        }
        if (w > maxSide || h > maxSide) {
            out.error = "GIF image larger than 4096 x 4096 refused";
            break;
        }
        if (static_cast<int>(out.frames.size()) >= maxFrames) {
            out.error = "GIF has more than " + std::to_string(maxFrames) + " images; the rest are ignored";
            break;
        }
        // Counted before the pixels are allocated. The budget of 67108864 holds exactly four 4096
        // x 4096 images; a fifth is refused.
        totalPixels += std::int64_t{w} * h;
        if (totalPixels > maxTotalPixels) {
            out.error = "GIF images together exceed the pixel budget; the rest are ignored";
            break;
        }
        // A local colour table serves this image only.
        Palette colours = global;
        if ((ipacked & 0x80) != 0 && !readPalette(in, ipacked, colours)) {
            out.error = "GIF local colour table truncated";
            break;
        }
        // Done after a local table is read, which would otherwise overwrite the entry.
        if (transparent >= 0)
            colours[static_cast<std::size_t>(transparent)] = 0;

        const int minCodeSize = in.byte();
        if (minCodeSize < 0) {
            out.error = "GIF image data missing";
            break;
        }
        if (minCodeSize < 1 || minCodeSize > 8) {
            out.error = "GIF minimum code size " + std::to_string(minCodeSize) + " outside 1..8";
            break;
        }
        Frame f;
        f.left = left;
        f.top = top;
        f.width = w;
        f.height = h;
        f.hasAlpha = transparent >= 0;
        // Pixels the data never reaches keep this value: transparent, or opaque black for an image
        // without alpha.
        f.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), f.hasAlpha ? 0u : 0xff000000u);
        const std::string err = decodeLzw(in, minCodeSize, f, (ipacked & 0x40) != 0, colours);
        // Stored before the error is looked at, so a partly decoded image is kept as well.
        out.frames.push_back(std::move(f));
        if (!err.empty()) {
            out.error = err;
            break;
        }
    }
    if (out.frames.empty() && out.error.empty())
        out.error = "GIF holds no image";
    return out;
}

} // namespace tavrix::toolkit::gif
