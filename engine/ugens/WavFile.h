// RIFF WAVE files for the wave player and the wave recorder: a parser that reads a whole file
// held in memory and trusts none of it, the sample conversions, the streaming reader the
// player's interpolator pulls blocks from, the 44-byte header the recorder writes, and the
// file-name policy that keeps both inside the product's wave folder.
//
// Threads: parsing, decoding and every file-system call run on the player's loader thread
// or the recorder's writer thread, never on the audio thread. WavSampleStream::readBlock and
// rewind work on memory only and are audio-thread safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wavfile {

// Fields of a parsed file. Every field starts at zero; what the file does not give stays so.
struct WavFileInfo {
    uint16_t formatTag = 0; // 1 PCM, 3 IEEE float
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extensionSize = 0;
    std::string path;
    uint64_t dataPosition = 0; // offset of the first "data" byte
    bool hasData = false;
    uint64_t frameCount = 0;   // clamped to the whole frames present in the file
    // The first "smpl" loop in frames, end exclusive; used only when loopStart < loopEnd <= frames.
    bool hasLoop = false;
    uint64_t loopStart = 0;
    uint64_t loopEnd = 0;

    // Parses a whole file. Throws std::runtime_error with the user's text for a file that
    // cannot be played (the texts of the format's refusals, or a damaged-header text). A
    // file without a "data" chunk or without frames parses with frameCount 0.
    static WavFileInfo parse(std::span<const uint8_t> bytes);

    // Reads frameCount frames from the file's bytes as floats, interleaved (channels per
    // frame), full scale +-1.0. out is resized; a refusal of memory throws std::bad_alloc.
    void decode(std::span<const uint8_t> bytes, std::vector<float>& out) const;
};

// Converts n samples of the given width (8, 16, 24 or 32-bit PCM, 32-bit float when isFloat)
// from little-endian bytes (n x bits / 8 of them) to floats.
void convertSamples(const uint8_t* bytes, size_t n, int bits, bool isFloat, float* out);

extern const char* const kNotRiff;
extern const char* const kNotWave;
extern const char* const kBadBits;
extern const char* const kUnsupportedPcm;
extern const char* const kUnsupportedFormat;
extern const char* const kMalformed;

// The player's view of a decoded file: blocks of 4096 interleaved samples with 8 frames of
// history in front, refilled by readBlock. Works on memory only (audio-thread safe).
class WavSampleStream {
public:
    static constexpr int kBufferSamples = 4096;
    static constexpr int kHistoryFrames = 8;

    // samples: frames x channels interleaved; loopEnd/loopStart in frames (loopEnd 0: none).
    WavSampleStream(std::vector<float> samples, int channels, uint64_t loopStart, uint64_t loopEnd);

    // Back to the first frame, history cleared.
    void rewind();
    // Refills the buffer: the returned pointer is the first sample to play, count the number
    // of samples newly available there (below 1 at the end of the data). loopAllowed: the
    // gate is high.
    const float* readBlock(bool loopAllowed, int& count);

    int channels() const { return channels_; }
    uint64_t frames() const { return totalSamples_ / static_cast<uint64_t>(channels_); }
    const float* buffer() const { return buffer_.data(); }

private:
    std::vector<float> samples_;
    std::vector<float> buffer_;
    int channels_;
    uint64_t totalSamples_;
    uint64_t consumed_ = 0;    // samples taken from the data so far
    int64_t loopEnd_ = -1;     // in samples, -1 none
    uint64_t loopStartSamples_ = 0;
    int fillEnd_ = 0;          // samples valid in the buffer after the last fill
};

// The 44-byte header of a PCM (bits 16) or float (bits 32) file of that many frames. Sizes
// are computed in 64 bits; the caller keeps dataBytes + 36 within 32 bits (maxFrames).
void makeHeader(uint8_t out[44], int channels, int bits, bool isFloat, uint32_t sampleRate, uint64_t frames);
// The most frames a file of that layout can hold with its sizes in 32 bits.
uint64_t maxFrames(int channels, int bits);

// ---- File names ---------------------------------------------------------------------------

// The product's wave folder: <documents>/Qor Audio/Tavrix/ (with the trailing '/').
std::string waveFolder();
// A name from a pin made into a full path inside the wave folder: relative only, '/' between
// folder names allowed, no "." or ".." part, no empty part, no NUL or control character, no
// '\\', no part with a leading or trailing space or a trailing dot, at most 255 bytes a part
// and 1024 in all. A name without an extension gets "." + extension. "res://" names are
// returned as they are when allowResources (they name embedded files). Empty: refused.
// Returns false with a reason when refused.
bool resolveWaveName(std::u16string_view name, std::u16string_view extension, bool allowResources,
                     std::string& path, std::string& reason);

// Reads a whole regular file (no FIFO, device or folder; opened without blocking) of at most
// maxBytes. False with a reason ("cannot open", "not a regular file", "larger than ...").
bool readRegularFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes, std::string& reason);

// A file written through a temporary file in the same folder (created exclusively, never
// through a symbolic link), renamed into place by commit(). Destroying an uncommitted
// writer removes the temporary file.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file (and the missing folders below the wave folder). False with
    // the system's reason.
    bool create(const std::string& finalPath, std::string& reason);
    bool write(const void* data, size_t size, std::string& reason);
    bool writeAt(uint64_t offset, const void* data, size_t size, std::string& reason);
    // Flushes to disk, closes and renames into place.
    bool commit(std::string& reason);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& temporaryPath() const { return tempPath_; }

private:
    void discard();
    int fd_ = -1;
    std::string finalPath_;
    std::string tempPath_;
};

// The system's text for an error number ("Unknown error" when it has none).
std::string systemReason(int error);

} // namespace wavfile
