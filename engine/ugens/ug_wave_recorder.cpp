/*
 * Records one or two audio inputs to a WAVE file, with the audio thread producing sample blocks
 * and a writer thread consuming them. open sizes the ring and starts the writer, which idles until
 * a file name reaches onPlugStateChange and startRecording publishes the request. From then on
 * writeSamples fills blocks, nextBlock publishes them through head_, and writerMain gives them
 * back through tail_. Two deferred calls drive the timing: flush sends a block at each interval,
 * and stopCall ends the recording at the time limit. Every ending passes through stopAt, which
 * must publish the last block before it raises finishRequested_.
 */
#include "engine/ugens/ug_wave_recorder.h"

#include "engine/master/KvAudioMaster.h"
#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/WavFile.h"
#include "sdk/BundleInfo.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace {
constexpr auto kWriterPoll = std::chrono::milliseconds(2);
std::atomic<bool> writersHeld{false};
const char16_t* const kFileNameHelp =
    u"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";

// Wall-clock times of finished renders, for the statistics line; never cleared.
struct RenderTimes {
    std::mutex lock;
    std::vector<double> seconds;
};
// One list serves all recorders of the process, so close can compare runs across graphs; it must
// hold the lock while using it.
RenderTimes& renderTimes() {
    static RenderTimes times;
    return times;
}
} // namespace

// quit_ overrides the hold in writerMain, so a join still completes while writers are held.
void ug_wave_recorder::holdWriters(bool hold) {
    writersHeld.store(hold, std::memory_order_release);
}

ug_wave_recorder::ug_wave_recorder() {
    flags |= UGF_AGGREGATION_POINT;
    fileName.reserve(kMaxName);
}

// A joinable std::thread must be joined before it is destroyed, or the program terminates. After
// close has joined the writer, nothing is left to do here.
ug_wave_recorder::~ug_wave_recorder() {
    if (writer_.joinable()) {
        if (recording_)
            stopAt(false);
        quit_.store(true, std::memory_order_release);
        writer_.join();
    }
}

// The calls follow the order of the Pin enum, whose values index plugs elsewhere in the class. In
// the Format list 32 bit float is entry 1, which startRecording tests for.
void ug_wave_recorder::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Left (Mono)", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &left_);
    listPin(pins, nullptr, u"Right", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &right_);
    listPin(pins, &fileName, u"File Name", DR_IN, DT_TEXT, u"Wavefile", u"wav", PF_FILENAME, kFileNameHelp, nullptr);
    listPin(pins, &format, u"Format", DR_IN, DT_ENUM, u"0", u"16 bit, 32 bit float", PF_MINIMISED,
            u"Sets the file format", nullptr);
    listPin(pins, &timeLimit, u"Time Limit", DR_IN, DT_DOUBLE, u"4", u"", PF_MINIMISED,
            u"Sets length of WAV file, in seconds", nullptr);
    listPin(pins, &playWavefile, u"Play Wavefile", DR_IN, DT_BOOL, u"0", u"", PF_MINIMISED | PF_PRIVATE,
            u"Plays sound once it is written to file", nullptr);
    listPin(pins, &reportStats, u"Report Stats", DR_IN, DT_BOOL, u"0", u"", PF_MINIMISED,
            u"After writing to File, shows efficiency statistics", nullptr);
}

int ug_wave_recorder::open() {
    ug_base::open();
    // With no live signal on Right the file is mono, and writeSamples then never reads right_.
    channels_ = plugs[kRight]->isDrivenLive() ? 2 : 1;
    description_ = getDescription();
    restartMessage_ = description_ + u" : For change to take effect, Restart sound";
    errorMessage_.reserve(2048);
    // The ring takes its full size here, so recording never allocates a block. The writer reads
    // ring_ without a lock, so its storage must stay put while recording.
    ring_.assign(kRingBlocks, Block{});
    fill_ = &ring_[0];
    fill_->size = 0;
    sampleRate_ = static_cast<uint32_t>(std::max(0.0f, getSampleRate()));
    if (!writer_.joinable())
        writer_ = std::thread([this] { writerMain(); });
    return 0;
}

// Zero, negative and NaN products fail the >= 1 test and give the cap, as does infinity through
// the last line. 44100 Hz for 4 s gives 176400 frames. The comparison with the cap is made in
// double, so a huge value is never cast to an integer.
int64_t ug_wave_recorder::limitFrames(double sampleRate, double seconds, int channels, int bits) {
    const auto cap = static_cast<int64_t>(wavfile::maxFrames(channels, bits));
    const double frames = std::trunc(sampleRate * seconds);
    if (!(frames >= 1.0))
        return cap; // no limit but the file's own
    return frames < static_cast<double>(cap) ? static_cast<int64_t>(frames) : cap;
}

// ---- Audio thread ---------------------------------------------------------------------------

void ug_wave_recorder::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index != kFileName)
        return;
    // Only a name arriving in the first six samples starts a recording. After that start a change
    // cannot switch files and brings the restart message, at most once.
    if (sampleClock < 6 && !started_) {
        startRecording(time);
    } else if (started_ && !changeShown_) {
        changeShown_ = true;
        if (KvAudioMaster* master = getKvAudioMaster())
            master->showMessage(restartMessage_.data(), static_cast<int32_t>(restartMessage_.size()), 0);
    }
}

// started_ is set even for an empty name, so a name arriving later brings the restart message
// rather than a recording.
void ug_wave_recorder::startRecording(int64_t time) {
    started_ = true;
    if (fileName.empty() || ring_.empty())
        return; // nothing recorded, nothing said
    isFloat_ = format == 1;
    bits_ = isFloat_ ? 32 : 16;
    const size_t n = std::min(fileName.size(), kMaxName);
    std::copy_n(fileName.data(), n, requestName_);
    requestLength_ = static_cast<uint32_t>(fileName.size() > kMaxName ? kMaxName + 1 : n); // too long: refused
    openedAt_ = std::chrono::steady_clock::now();
    // The name, its length and the format are stored before this release, because the writer reads
    // them without a lock once it sees the flag.
    openRequested_.store(true, std::memory_order_release);

    // Choosing one of four instances here settles format and channel count once, so the sample
    // loop does not test them.
    if (isFloat_)
        setSubProcess(channels_ == 2 ? &ug_wave_recorder::writeSamples<true, 2> : &ug_wave_recorder::writeSamples<true, 1>);
    else
        setSubProcess(channels_ == 2 ? &ug_wave_recorder::writeSamples<false, 2>
                                     : &ug_wave_recorder::writeSamples<false, 1>);
    recording_ = true;
    // A block holds 16384 bits, so this is the number of frames that fills it: 1024 for 16-bit
    // mono, 512 for 16-bit stereo, 256 for float stereo.
    framesPerFlush_ = 16384 / (channels_ * bits_);
    const int64_t limit = limitFrames(getSampleRate(), timeLimit, channels_, bits_);
    // Handled before the sample at that time: exactly `limit` frames are written.
    postDeferredCall(time + limit, &ug_wave_recorder::stopCall);
    postDeferredCall(time + framesPerFlush_, &ug_wave_recorder::flushCall);
}

template <bool IsFloat, int Channels> void ug_wave_recorder::writeSamples(int start, int count) {
    // A writer error ends the recording from here: postErrors calls stopAt, which replaces this
    // sub-process with awaitWriter, and these samples are discarded.
    if (errorReady_.load(std::memory_order_acquire)) {
        postErrors();
        return;
    }
    constexpr int frameBytes = Channels * (IsFloat ? 4 : 2);
    const float* in[2] = {left_, right_};
    for (int i = start; i < start + count; ++i) {
        if (fill_->size + frameBytes > kBlockBytes)
            nextBlock(); // a full block before its flush time: send it now
        uint8_t* out = fill_->bytes + fill_->size;
        for (int c = 0; c < Channels; ++c) {
            const float x = in[c][i];
            if constexpr (IsFloat) {
                std::memcpy(out + 4 * c, &x, 4);
            } else {
                // 0.5 gives 16383.5, cut to 16383 and stored low byte first as FF 3F. Full scale
                // is symmetric, 32767 and -32767.
                const auto v = static_cast<int16_t>(ugens::clampFinite(x, -1.0f, 1.0f, 0.0f) * 32767.0f);
                const auto u = static_cast<uint16_t>(v);
                out[2 * c] = static_cast<uint8_t>(u);
                out[2 * c + 1] = static_cast<uint8_t>(u >> 8);
            }
        }
        fill_->size += frameBytes;
    }
}

// Closes the current block and picks the next. The release on head_ makes the block's bytes
// visible to the writer, so the block must not be touched after it. A block filled in scratch_ is
// counted as dropped and does not move head_.
void ug_wave_recorder::nextBlock() {
    if (fill_ == &scratch_)
        dropped_.fetch_add(1, std::memory_order_relaxed);
    else
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    const uint64_t head = head_.load(std::memory_order_relaxed);
    // The difference is the number of blocks not yet consumed. With head 1024 and tail 0, slot 0
    // is still unread and samples go to scratch_; the next call after tail reaches 1 returns to
    // slot 0.
    const bool room = head - tail_.load(std::memory_order_acquire) < static_cast<uint64_t>(kRingBlocks);
    fill_ = room ? &ring_[head % kRingBlocks] : &scratch_;
    fill_->size = 0;
}

// Each call books the next one, a chain that ends at the first call after recording_ turns false.
void ug_wave_recorder::flush() {
    if (!recording_)
        return;
    if (fill_->size > 0)
        nextBlock();
    ++flushes_;
    postDeferredCall(sampleClock + framesPerFlush_, &ug_wave_recorder::flushCall);
}

void ug_wave_recorder::flushCall(EventProcessor* target, const DspEvent*) {
    static_cast<ug_wave_recorder*>(target)->flush();
}

void ug_wave_recorder::stopCall(EventProcessor* target, const DspEvent*) {
    auto* self = static_cast<ug_wave_recorder*>(target);
    if (self->recording_)
        self->stopAt(true);
}

// The partial block goes out through head_ before finishRequested_ is released, so a writer that
// sees the flag also sees the final head_. In the other order it could finish without the last
// samples.
void ug_wave_recorder::stopAt(bool requestEngineStop) {
    if (fill_ && fill_->size > 0)
        nextBlock();
    recording_ = false;
    finishRequested_.store(true, std::memory_order_release);
    setSubProcess(&ug_wave_recorder::awaitWriter);
    if (requestEngineStop)
        if (KvAudioMaster* master = getKvAudioMaster())
            master->requestStop();
}

void ug_wave_recorder::awaitWriter(int, int) {
    // The writer may still fail on the last blocks or the header: stay awake to say so.
    if (errorReady_.load(std::memory_order_acquire))
        postErrors();
    if (writerDone_.load(std::memory_order_acquire))
        setSubProcess(&ug_base::sleepIfIdle);
}

// The acquire on errorReady_ makes errorMessage_ readable here. stopAt gets false because the
// engine stop is requested here already.
void ug_wave_recorder::postErrors() {
    if (errorShown_ || !errorReady_.load(std::memory_order_acquire))
        return;
    errorShown_ = true;
    if (KvAudioMaster* master = getKvAudioMaster()) {
        master->showMessage(errorMessage_.data(), static_cast<int32_t>(errorMessage_.size()), 0);
        master->requestStop();
    }
    if (recording_)
        stopAt(false);
}

// ---- Graph closing --------------------------------------------------------------------------

void ug_wave_recorder::close() {
    if (recording_)
        stopAt(false);
    // The join comes before postErrors, so a failure in the last blocks or the header is still
    // shown.
    if (writer_.joinable()) {
        quit_.store(true, std::memory_order_release);
        writer_.join();
    }
    postErrors();
    if (reportStats && started_ && BundleInfo::instance()->isAuthoringTool && sampleRate_ > 0) {
        // An efficiency of 100 means real time: 4 s of audio in 2 s gives 200. The clock is read
        // after the join, so finishing the file counts too.
        const double audio = static_cast<double>(sampleClock) / sampleRate_;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - openedAt_).count();
        const double efficiency = wall > 0.0 ? audio * 100.0 / wall : 0.0;
        double median = 0.0;
        double mean = 0.0;
        size_t count = 0;
        {
            RenderTimes& times = renderTimes();
            std::lock_guard<std::mutex> hold(times.lock);
            times.seconds.push_back(wall);
            std::vector<double> sorted = times.seconds;
            std::sort(sorted.begin(), sorted.end());
            count = sorted.size();
            // An even count takes the upper middle value: runs of 1 s and 3 s give median 3 and
            // mean 2.
            median = sorted[count / 2];
            for (double s : sorted)
                mean += s;
            mean /= static_cast<double>(count);
        }
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << audio << "s rendered in " << wall << "s.  Efficiency = " << efficiency << "\n"
             << " median: " << median << " Mean: " << mean << " (" << count << " runs).";
        showMessage(utf8ToWide(text.str()));
    }
    ug_base::close();
}

// ---- Writer thread --------------------------------------------------------------------------

void ug_wave_recorder::reportError(const std::string& text) {
    if (errorReady_.load(std::memory_order_relaxed))
        return; // one message
    errorMessage_ = description_ + u" : " + utf8ToWide(text);
    errorReady_.store(true, std::memory_order_release);
}

// Waits for a request, opens the file, drains the ring until told to finish, then completes the
// header. After an error it keeps draining without writing, so slots still come free, and it sets
// writerDone_ on every way out because awaitWriter waits for it.
void ug_wave_recorder::writerMain() {
    while (!openRequested_.load(std::memory_order_acquire)) {
        if (quit_.load(std::memory_order_acquire)) {
            writerDone_.store(true, std::memory_order_release);
            return;
        }
        std::this_thread::sleep_for(kWriterPoll);
    }
    const std::u16string name(requestName_, std::min<size_t>(requestLength_, kMaxName));
    std::string path;
    std::string reason;
    wavfile::AtomicFileWriter file;
    bool failed = false;
    if (requestLength_ > kMaxName || !wavfile::resolveWaveName(name, u"wav", false, path, reason)) {
        if (requestLength_ > kMaxName)
            reason = "name too long";
        const std::string shown = path.empty() ? wideToUtf8(name) : path;
        std::fprintf(stderr, "Wave Recorder: failed to open: %s\n", shown.c_str());
        reportError("File open error: '" + shown + "' (" + reason + ")");
        failed = true;
    } else if (!file.create(path, reason)) {
        const std::string message = "File open error: '" + path + "' (" + reason + ")";
        std::fprintf(stderr, "Wave Recorder: %s\n", message.c_str());
        reportError(message);
        failed = true;
    } else {
        // Holds the place of the header, whose sizes are known only at the end; the final one
        // overwrites it at offset 0.
        const uint8_t zeros[44] = {};
        if (!file.write(zeros, sizeof zeros, reason)) {
            reportError("Error writing file header to '" + path + "' (" + reason + ")");
            failed = true;
        } else {
            std::fprintf(stderr, "Wave Recorder: Writing to file: %s\n", path.c_str());
        }
    }

    uint64_t bytes = 0;
    while (true) {
        if (writersHeld.load(std::memory_order_acquire) && !quit_.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(kWriterPoll);
            continue;
        }
        const uint64_t head = head_.load(std::memory_order_acquire);
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        for (; tail < head; ++tail) {
            const Block& block = ring_[tail % kRingBlocks];
            if (!failed) {
                if (file.write(block.bytes, static_cast<size_t>(block.size), reason)) {
                    bytes += static_cast<uint64_t>(block.size);
                } else {
                    reportError("Error writing audio data (" + reason + ")");
                    failed = true;
                }
            }
            // Frees the slot, so it must follow the write: the audio thread may refill the block
            // as soon as it sees the new tail_.
            tail_.store(tail + 1, std::memory_order_release);
        }
        // head_ is read again after the flag, since blocks may have been published after the drain
        // above. Only if it still equals tail is the ring empty for good.
        if (finishRequested_.load(std::memory_order_acquire)) {
            if (head_.load(std::memory_order_acquire) == tail)
                break;
            continue;
        }
        // Tested after the finish flag, so a close during a recording, which calls stopAt first,
        // still gets the whole ring written.
        if (quit_.load(std::memory_order_acquire))
            break;
        std::this_thread::sleep_for(kWriterPoll);
    }

    if (!failed && file.isOpen()) {
        uint8_t header[44];
        const uint64_t frameBytes = static_cast<uint64_t>(channels_) * static_cast<uint64_t>(bits_ / 8);
        // bytes counts only blocks actually written, so the header matches the file even when
        // blocks were dropped: 705600 bytes of 16-bit stereo give 176400 frames.
        wavfile::makeHeader(header, channels_, bits_, isFloat_, sampleRate_, bytes / frameBytes);
        if (!file.writeAt(0, header, sizeof header, reason) || !file.commit(reason))
            reportError("Error writing file header (" + reason + ")");
    }
    writerDone_.store(true, std::memory_order_release);
}
