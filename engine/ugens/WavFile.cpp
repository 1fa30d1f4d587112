/*
 * Reads WAVE bytes into float samples, serves them through a looping block buffer, and builds
 * headers and files for writing. parse() checks the header and yields the format, data position
 * and loop; decode() uses them to turn the stored samples into floats. WavSampleStream hands out
 * decoded samples block by block, with spare frames kept around the read pointer for
 * interpolation. For file access, resolveWaveName turns a name into a path below the wave folder,
 * readRegularFile loads a file within a size limit, and AtomicFileWriter fills a temporary file
 * that commit() renames into place.
 */
#include "engine/ugens/WavFile.h"

#include "sdk/Platform.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wavfile {

const char* const kNotRiff = "Input stream doesn't comply with the RIFF specification";
const char* const kNotWave = "Input stream doesn't comply with the WAVE specification";
const char* const kBadBits = "The input stream uses an unhandled SignificantBitsPerSample parameter";
const char* const kUnsupportedPcm =
    "This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.";
const char* const kUnsupportedFormat = "This WAVE file format is not supported.  Convert it to PCM or Float";
const char* const kMalformed = "The WAVE file's header is damaged";

namespace {

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
bool isId(const uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

WavFileInfo WavFileInfo::parse(std::span<const uint8_t> bytes) {
    WavFileInfo info;
    const uint64_t size = bytes.size();
    const uint8_t* b = bytes.data();
    if (size < 4 || !isId(b, "RIFF"))
        throw std::runtime_error(kNotRiff);
    if (size < 12 || !isId(b + 8, "WAVE"))
        throw std::runtime_error(kNotWave);

    bool haveFormat = false;
    uint64_t dataBytes = 0;
    uint64_t pos = 12;
    // Each step moves on by at least the 8 bytes of a chunk head, so the walk always ends.
    while (pos + 8 <= size) {
        const uint8_t* head = b + pos;
        const uint64_t chunkSize = u32(head + 4);
        const uint64_t body = pos + 8;
        // chunkSize is what the file claims and present what it holds. Reads below go by present;
        // the step to the next chunk goes by chunkSize.
        const uint64_t present = std::min(chunkSize, size - body);
        if (isId(head, "fmt ")) {
            if (chunkSize < 16 || present < 16)
                throw std::runtime_error(kMalformed);
            const uint8_t* f = b + body;
            info.formatTag = u16(f);
            info.channels = u16(f + 2);
            info.sampleRate = u32(f + 4);
            info.byteRate = u32(f + 8);
            info.blockAlign = u16(f + 12);
            info.bitsPerSample = u16(f + 14);
            info.extensionSize = present >= 18 ? u16(f + 16) : 0;
            if (info.bitsPerSample == 0)
                throw std::runtime_error(kBadBits);
            // Tag 3 means float, which is read only at 32 bits; a smaller width is taken as PCM,
            // so tag 3 with 16 bits is decoded as 16-bit integers.
            if (info.formatTag == 3 && info.bitsPerSample < 32)
                info.formatTag = 1;
            haveFormat = true;
        } else if (isId(head, "data")) {
            // A short file ends the data where its bytes end.
            info.dataPosition = body;
            info.hasData = true;
            dataBytes = present;
        } else if (isId(head, "smpl")) {
            info.hasLoop = false;
            const uint8_t* s = b + body;
            // The chunk has a 36-byte head with the loop count at offset 28, then 24 bytes per
            // loop; only the first loop is read. Its bounds are checked against the frame count,
            // so the format and data chunks must come earlier or the loop is ignored.
            const uint64_t loops = present >= 32 ? u32(s + 28) : 0;
            if (loops >= 1 && present >= 36 + 24 && haveFormat && info.hasData && info.blockAlign != 0) {
                const uint64_t frames = dataBytes / info.blockAlign;
                const uint64_t start = u32(s + 36 + 8);
                const uint64_t end = static_cast<uint64_t>(u32(s + 36 + 12)) + 1; // stored inclusive
                if (start < end && end <= frames) {
                    info.hasLoop = true;
                    info.loopStart = start;
                    info.loopEnd = end;
                }
            }
        }
        // Chunks are padded to an even length: a 5-byte body moves pos by 8 + 5 + 1 = 14.
        pos = body + chunkSize + (chunkSize & 1); // 64-bit: cannot wrap
    }

    if (info.formatTag == 1) {
        const uint16_t w = info.bitsPerSample;
        if (w != 8 && w != 16 && w != 24 && w != 32)
            throw std::runtime_error(kUnsupportedPcm);
    } else if (info.formatTag == 3) {
        if (info.bitsPerSample != 32)
            throw std::runtime_error(kUnsupportedPcm);
    } else {
        throw std::runtime_error(kUnsupportedFormat);
    }
    // A frame must be exactly its channels' samples, because decode() runs through the data
    // without gaps: 24-bit stereo needs 2 * 3 = 6.
    if (info.channels == 0 || info.blockAlign == 0 ||
        info.blockAlign != static_cast<uint32_t>(info.channels) * (info.bitsPerSample / 8u))
        throw std::runtime_error(kMalformed);
    // The division drops a partial last frame: 10 bytes at 4 per frame give 2 frames.
    info.frameCount = info.hasData ? dataBytes / info.blockAlign : 0;
    // Checked again because a format or data chunk after the loop can change the frame count.
    if (info.hasLoop && !(info.loopStart < info.loopEnd && info.loopEnd <= info.frameCount))
        info.hasLoop = false;
    return info;
}

// p must hold n samples of the given width, and out must have room for n floats. Integers are
// scaled so that the lowest value gives -1. With isFloat the width is ignored and the 32-bit
// patterns are copied, so values beyond 1 and NaN pass through.
void convertSamples(const uint8_t* p, size_t n, int bits, bool isFloat, float* out) {
    switch (isFloat ? 0 : bits) {
    case 0:
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = u32(p + 4 * i);
            std::memcpy(out + i, &v, 4);
        }
        break;
    // 8-bit samples are unsigned with 128 as silence: 0 gives -1 and 255 gives 0.9921875.
    case 8:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<int>(p[i]) - 128) * (1.0f / 128.0f);
        break;
    case 16:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<int16_t>(u16(p + 2 * i))) * (1.0f / 32768.0f);
        break;
    case 24:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* s = p + 3 * i;
            // The three bytes go into the top of the word so that the sign lands in bit 31:
            // 0x800000 becomes 0x80000000, which scales to -1.
            const uint32_t v = (static_cast<uint32_t>(s[0]) << 8) | (static_cast<uint32_t>(s[1]) << 16) |
                               (static_cast<uint32_t>(s[2]) << 24);
            out[i] = static_cast<float>(static_cast<int32_t>(v)) * (1.0f / 2147483648.0f);
        }
        break;
    case 32:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<int32_t>(u32(p + 4 * i))) * (1.0f / 2147483648.0f);
        break;
    default:
        std::fill(out, out + n, 0.0f);
        break;
    }
}

void WavFileInfo::decode(std::span<const uint8_t> bytes, std::vector<float>& out) const {
    const uint64_t samples = frameCount * channels;
    out.assign(samples, 0.0f);
    if (samples == 0)
        return;
    // parse() clamped the frames to the bytes present; check again for a foreign info.
    const uint64_t need = frameCount * blockAlign;
    if (dataPosition > bytes.size() || need > bytes.size() - dataPosition)
        throw std::runtime_error(kMalformed);
    convertSamples(bytes.data() + dataPosition, samples, bitsPerSample, formatTag == 3, out.data());
}

// ---- WavSampleStream ------------------------------------------------------------------------

WavSampleStream::WavSampleStream(std::vector<float> samples, int channels, uint64_t loopStart, uint64_t loopEnd)
    : samples_(std::move(samples)), buffer_(kBufferSamples, 0.0f), channels_(channels < 1 ? 1 : channels) {
    // Whole frames only: 7 samples in stereo count as 6. Positions and loop bounds are kept in
    // interleaved samples from here on, not in frames.
    totalSamples_ = samples_.size() - samples_.size() % static_cast<size_t>(channels_);
    if (loopEnd > loopStart && loopEnd * channels_ <= totalSamples_) {
        loopEnd_ = static_cast<int64_t>(loopEnd * channels_);
        loopStartSamples_ = loopStart * channels_;
    }
    rewind();
}

void WavSampleStream::rewind() {
    const int history = kHistoryFrames * channels_;
    std::fill(buffer_.begin(), buffer_.begin() + history, 0.0f);
    fillEnd_ = history;
    consumed_ = 0;
}

// Returns the read pointer and sets count to the samples that may be played from it. Each call
// first moves the end of the last fill to the front, so a pointer from an earlier call shows other
// data afterwards. count can be zero or negative when little is left: an empty stream gives -4 *
// channels on the first call.
const float* WavSampleStream::readBlock(bool loopAllowed, int& count) {
    const int F = channels_;
    const int history = kHistoryFrames * F;
    float* buf = buffer_.data();
    const int from = std::max(fillEnd_ - history, 0);
    std::memmove(buf, buf + from, sizeof(float) * static_cast<size_t>(history));

    const bool wasAtStart = consumed_ == 0;
    int dest = history;
    // With loopAllowed false the stream runs on past the loop end to the last sample.
    const bool looped = loopEnd_ >= 0 && consumed_ >= static_cast<uint64_t>(loopEnd_) && loopAllowed;
    if (looped) {
        consumed_ = loopStartSamples_;
        // Filling from frame 4 puts the loop start at the returned pointer, over the look-ahead
        // read past the loop end, while the frames before it still hold the end of the loop.
        dest = 4 * F;
    }
    // While a loop is ahead, the fill reads 4 frames past its end, so that the pointer, which
    // always stops 4 frames before the end of a fill, arrives exactly at the loop end and the
    // taps ahead of it stay inside the fill.
    const uint64_t limit = (loopEnd_ >= 0 && consumed_ < static_cast<uint64_t>(loopEnd_))
                               ? std::min(static_cast<uint64_t>(loopEnd_) + static_cast<uint64_t>(4 * F), totalSamples_)
                               : totalSamples_;
    const uint64_t space = static_cast<uint64_t>(kBufferSamples - dest);
    // A stereo loop ending at frame 1000 has loopEnd_ 2000 and limit 2008, if the samples reach
    // that far.
    const uint64_t left = limit > consumed_ ? limit - consumed_ : 0;
    const int n = static_cast<int>(std::min(space, left));
    if (n > 0)
        std::memcpy(buf + dest, samples_.data() + consumed_, sizeof(float) * static_cast<size_t>(n));
    // Silence after the last sample, so the interpolator's look-ahead reads zeros.
    std::fill(buf + dest + n, buf + kBufferSamples, 0.0f);
    consumed_ += static_cast<uint64_t>(n);
    fillEnd_ = std::max(dest + n, history);

    // After a loop the new frames start at the pointer: the last 4 stay for the next block.
    if (looped) {
        count = n - 4 * F;
        return buf + 4 * F;
    }
    if (wasAtStart) {
        // The first block holds back 4 frames and the next one starts with them: in mono, 100 new
        // samples give 96 here and 100 in a following plain block.
        count = n - 4 * F;
        return buf + 8 * F;
    }
    count = n;
    return buf + 4 * F;
}

// ---- Header ---------------------------------------------------------------------------------

uint64_t maxFrames(int channels, int bits) {
    // The RIFF size field is 32 bits wide and counts 36 bytes besides the data. 16-bit stereo
    // therefore allows 4294967259 / 4 = 1073741814 frames; a width below 8 bits gives 0.
    const uint64_t align = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits / 8);
    return align == 0 ? 0 : (uint64_t{0xFFFFFFFF} - 36) / align;
}

// frames must not exceed maxFrames(), or the size fields lose their upper bits. For 1000 frames of
// 16-bit stereo the data takes 4000 bytes and the RIFF size is 4036: the data plus the 44-byte
// header less its first 8 bytes.
void makeHeader(uint8_t out[44], int channels, int bits, bool isFloat, uint32_t sampleRate, uint64_t frames) {
    const uint64_t dataBytes = static_cast<uint64_t>(bits) * frames / 8 * static_cast<uint64_t>(channels);
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, static_cast<uint32_t>(dataBytes + 36));
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, isFloat ? 3 : 1);
    put16(out + 22, static_cast<uint32_t>(channels));
    put32(out + 24, sampleRate);
    put32(out + 28, static_cast<uint32_t>(static_cast<uint64_t>(channels) * bits * sampleRate / 8));
    put16(out + 32, static_cast<uint32_t>(channels * (bits / 8)));
    put16(out + 34, static_cast<uint32_t>(bits));
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, static_cast<uint32_t>(dataBytes));
}

// ---- File names -----------------------------------------------------------------------------

std::string waveFolder() {
    std::string docs = wideToUtf8(getUserDocumentsFolder());
    if (docs.empty())
        return {};
    if (docs.back() != '/')
        docs += '/';
    return docs + "Qor Audio/Tavrix/";
}

namespace {
bool hasExtension(std::u16string_view name) {
    // A dot in a folder name does not count: v1.2/kick has no extension.
    const size_t slash = name.rfind(u'/');
    const size_t dot = name.rfind(u'.');
    return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

bool checkPart(std::u16string_view part, std::string& reason) {
    if (part.empty()) {
        reason = "empty folder name";
        return false;
    }
    if (part == u"." || part == u"..") {
        reason = "'.' or '..' in the name";
        return false;
    }
    if (part.front() == u' ' || part.back() == u' ' || part.back() == u'.') {
        reason = "a leading or trailing space or dot";
        return false;
    }
    if (part.size() > 255) {
        reason = "name too long";
        return false;
    }
    return true;
}
} // namespace

bool resolveWaveName(std::u16string_view name, std::u16string_view extension, bool allowResources,
                     std::string& path, std::string& reason) {
    path.clear();
    if (name.empty()) {
        reason = "no file name";
        return false;
    }
    if (name.substr(0, 6) == u"res://") {
        if (!allowResources) {
            reason = "an embedded resource cannot be written";
            return false;
        }
        path = wideToUtf8(name);
        return true;
    }
    if (name.size() > 1024) {
        reason = "name too long";
        return false;
    }
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u':') {
            reason = "a control character, '\\' or ':' in the name";
            return false;
        }
    }
    if (name.front() == u'/') {
        reason = "an absolute path";
        return false;
    }
    // Each part between slashes is checked, so drums//kick and kick/ fail on an empty part, and
    // ../kick cannot climb out of the wave folder.
    size_t start = 0;
    while (true) {
        const size_t slash = name.find(u'/', start);
        const std::u16string_view part =
            name.substr(start, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - start);
        if (!checkPart(part, reason))
            return false;
        if (slash == std::u16string_view::npos)
            break;
        start = slash + 1;
    }
    const std::string folder = waveFolder();
    if (folder.empty()) {
        reason = "no documents folder";
        return false;
    }
    std::u16string full(name);
    // drums/kick with extension wav becomes drums/kick.wav, while kick.aif keeps its own.
    if (!extension.empty() && !hasExtension(full))
        full += u"." + std::u16string(extension);
    path = folder + wideToUtf8(full);
    return true;
}

std::string systemReason(int error) {
    const char* text = error != 0 ? std::strerror(error) : nullptr;
    return text && *text ? std::string(text) : std::string("Unknown error");
}

bool readRegularFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = systemReason(errno);
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the type and size are those of the file that
    // is read.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        reason = systemReason(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        ok = false;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        reason = "larger than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break; // a file that shrank: what was read is what there is
            got += static_cast<size_t>(r);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return ok;
}

// ---- AtomicFileWriter -----------------------------------------------------------------------

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

void AtomicFileWriter::discard() {
    // After a successful commit fd_ is -1, so neither the destructor nor a second call removes
    // anything.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tempPath_.c_str());
    }
    fd_ = -1;
}

bool AtomicFileWriter::create(const std::string& finalPath, std::string& reason) {
    discard();
    finalPath_ = finalPath;
    const size_t slash = finalPath.rfind('/');
    if (slash == std::string::npos || slash + 1 == finalPath.size()) {
        reason = "no file name";
        return false;
    }
    // Missing folders on the way (each made only with the user's own permissions).
    for (size_t at = 1; at < slash; ++at) {
        // For /a/b/c.wav this makes /a, and the call below makes /a/b. The result is not looked
        // at, since an existing folder gives an error too.
        if (finalPath[at] == '/') {
            const std::string folder = finalPath.substr(0, at);
            ::mkdir(folder.c_str(), 0755);
        }
    }
    ::mkdir(finalPath.substr(0, slash).c_str(), 0755);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        // The temporary file lies in the target's own folder because rename works only within one
        // file system. O_EXCL refuses an existing name, and the next attempt number is then tried,
        // up to 100 names.
        tempPath_ = finalPath.substr(0, slash + 1) + "." + finalPath.substr(slash + 1) + ".tmp" +
                    std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        reason = systemReason(errno);
        return false;
    }
    return true;
}

// Writes all of data at the current position, repeating after short or interrupted writes. On
// failure part of it may be in the temporary file, which stays until discard().
bool AtomicFileWriter::write(const void* data, size_t size, std::string& reason) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t w = ::write(fd_, p, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            reason = w < 0 ? systemReason(errno) : std::string("Unknown error");
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// pwrite leaves the file position alone, so earlier bytes such as a header can be replaced between
// calls to write().
bool AtomicFileWriter::writeAt(uint64_t offset, const void* data, size_t size, std::string& reason) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t w = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            reason = w < 0 ? systemReason(errno) : std::string("Unknown error");
            return false;
        }
        p += w;
        offset += static_cast<uint64_t>(w);
        size -= static_cast<size_t>(w);
    }
    return true;
}

bool AtomicFileWriter::commit(std::string& reason) {
    if (fd_ < 0) {
        reason = "no file open";
        return false;
    }
    // The data is flushed before the rename, so the final name does not come to stand for a file
    // whose contents could still be lost.
    if (::fsync(fd_) != 0) {
        reason = systemReason(errno);
        discard();
        return false;
    }
    const int closed = ::close(fd_);
    const int closeError = errno;
    fd_ = -1;
    if (closed != 0) {
        reason = systemReason(closeError);
        ::unlink(tempPath_.c_str());
        return false;
    }
    // rename replaces an existing file in one step: readers see the old file or the new one, and a
    // failure leaves the old one.
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        reason = systemReason(errno);
        ::unlink(tempPath_.c_str());
        return false;
    }
    return true;
}

} // namespace wavfile
