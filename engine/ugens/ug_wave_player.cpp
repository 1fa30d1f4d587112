/*
 * Plays a WAV file when its gate rises, at a speed set by the pitch input, with eight-tap
 * interpolation between frames. A loader thread finds, reads and decodes files, while the audio
 * thread renders and neither waits for a lock nor frees a loaded file. Names go to the loader
 * through one buffer guarded by two sequence numbers. Results come back through a pending slot,
 * and used ones return through a retired slot to be freed by the loader. Nothing plays until the
 * newest request has been answered.
 */
#include "engine/ugens/ug_wave_player.h"

#include "engine/master/KvAudioMaster.h"
#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/ug_wave_recorder.h"
#include "sdk/BundleInfo.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "sdk/Resources.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Shared by all players. While set, loaders take no new request, but they still free retired files
// and can still quit; a load already under way is not interrupted.
std::atomic<bool> loadersHeld{false};
// 64 Mi samples (256 MiB of floats): a few minutes of stereo audio.
std::atomic<uint64_t> decodedSampleCap{uint64_t{64} << 20};
// Limits the bytes read from disk or resources; the sample cap separately limits the decoded size.
constexpr uint64_t kMaxFileBytes = uint64_t{512} << 20;
constexpr auto kLoaderPoll = std::chrono::milliseconds(2);

const char16_t* const kFileNameHelp =
    u"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
} // namespace

void ug_wave_player::holdLoaders(bool hold) {
    loadersHeld.store(hold, std::memory_order_release);
}
void ug_wave_player::setSampleCap(uint64_t samples) {
    decodedSampleCap.store(samples, std::memory_order_release);
}
uint64_t ug_wave_player::sampleCap() {
    return decodedSampleCap.load(std::memory_order_acquire);
}

ug_wave_player::ug_wave_player() {
    // Names up to kMaxName can then be copied into these strings on the audio thread without
    // allocating.
    fileName.reserve(kMaxName);
    loadedName_.reserve(kMaxName);
}

ug_wave_player::~ug_wave_player() {
    // The loader must be joined before the slots are emptied, since it could otherwise store
    // another result after they were cleared.
    quit_.store(true, std::memory_order_release);
    if (loader_.joinable())
        loader_.join();
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
    delete current_;
}

void ug_wave_player::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Gate", DR_IN, DT_AUDIO, u"10", u"", 1, u"Triggers wave file playback", &gate_);
    listPin(pins, nullptr, u"Pitch Shift", DR_IN, DT_AUDIO, u"5", u"100, 0, 10, 0", 1,
            u"1 Volt per Octave, 5V = Original Pitch", &pitch_);
    listPin(pins, nullptr, u"Left Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &left_);
    listPin(pins, nullptr, u"Right Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &right_);
    listPin(pins, &fileName, u"File Name", DR_IN, DT_TEXT, u"Wavefile", u"wav", PF_FILENAME, kFileNameHelp, nullptr);
}

int ug_wave_player::open() {
    table_ = buildInterpolationTable();
    plugs[kLeft]->setStreaming(0, ST_ONE_OFF);
    plugs[kRight]->setStreaming(0, ST_ONE_OFF);
    ug_base::open();
    // Set before the thread first starts, because load() puts it in front of its messages.
    description_ = getDescription();
    setSubProcess(&ug_wave_player::process);
    // Opening again keeps the thread that is already running.
    if (!loader_.joinable())
        loader_ = std::thread([this] { loaderMain(); });
    return 0;
}

// ---- Loader thread --------------------------------------------------------------------------

void ug_wave_player::loaderMain() {
    std::u16string name;
    name.reserve(kMaxName);
    while (!quit_.load(std::memory_order_acquire)) {
        // Frees what the audio thread has finished with. The slot must become empty before that
        // thread can take another result.
        delete retired_.exchange(nullptr, std::memory_order_acq_rel);
        const uint32_t wanted = requestSequence_.load(std::memory_order_acquire);
        // Equal numbers mean that no new name has been sent.
        if (wanted == takenSequence_.load(std::memory_order_relaxed) ||
            loadersHeld.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(kLoaderPoll);
            continue;
        }
        const uint32_t length = std::min<uint32_t>(requestLength_.load(std::memory_order_acquire), kMaxName);
        name.assign(requestName_, length);
        // Until this store the audio thread leaves requestName_ alone, so the copy above cannot
        // see a half-written name.
        takenSequence_.store(wanted, std::memory_order_release); // the audio thread may write again
        Loaded* loaded = nullptr;
        try {
            loaded = load(name);
        } catch (...) {
            loaded = nullptr; // out of memory: nothing to hand over but the silence below
        }
        if (!loaded)
            loaded = new (std::nothrow) Loaded();
        if (!loaded)
            continue;
        // Tells the audio thread which request this answers, so a late result for an older name is
        // not played.
        loaded->sequence = wanted;
        delete pending_.exchange(loaded, std::memory_order_acq_rel); // one never taken
    }
}

// Returns a stream, or a message saying why there is none, or neither for an empty name. It blocks
// and allocates, so it belongs on the loader thread; an exception that escapes is turned into an
// empty result by the caller.
ug_wave_player::Loaded* ug_wave_player::load(const std::u16string& name) {
    auto loaded = std::make_unique<Loaded>();
    loaded->name = name;
    if (name.empty())
        return loaded.release(); // an empty name loads nothing and says nothing

    std::string path;
    std::string reason;
    const bool named = wavfile::resolveWaveName(name, u"wav", true, path, reason);
    std::printf("ug_wave_player FileName:%s\n  resolved: %s\n", wideToUtf8(name).c_str(), path.c_str());
    std::fflush(stdout);

    // Built in advance; the failures below append their reason, and the text is used only if no
    // stream results.
    std::string error = "Can't open: " + (named ? path : wideToUtf8(name)) +
                        ". Check: filename is correct, check it's a WAVE file";
    std::vector<uint8_t> bytes;
    bool opened = false;
    if (!named) {
        error += ": " + reason;
    } else if (path.rfind("res://", 0) == 0) {
        gmpi::IProtectedFile2* file = nullptr;
        if (GmpiResourceManager::instance()->openResource(path.c_str(), &file) == 0 && file) {
            int64_t size = 0;
            file->getSize(&size);
            // The size is checked before the buffer grows, so an empty or oversized resource
            // counts as not opened.
            if (size > 0 && static_cast<uint64_t>(size) <= kMaxFileBytes) {
                bytes.resize(static_cast<size_t>(size));
                int64_t got = 0;
                file->read(bytes.data(), size, &got);
                // A short read keeps only the bytes that arrived.
                bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
                opened = !bytes.empty();
            }
            file->release();
        }
    } else if (wavfile::readRegularFile(path, kMaxFileBytes, bytes, reason)) {
        opened = true;
    } else if (reason.rfind("larger than", 0) == 0 || reason == "not a regular file") {
        // Just these two reasons are added; other read failures are covered by the general text.
        error += ": " + reason;
    }

    std::unique_ptr<wavfile::WavSampleStream> stream;
    if (opened) {
        try {
            wavfile::WavFileInfo info = wavfile::WavFileInfo::parse(bytes);
            info.path = path;
            // The renderer handles one or two channels only.
            if (info.channels > 2) {
                loaded->message = description_ + u" : " + u"Multichannel WAVE file format is not supported";
                return loaded.release();
            }
            if (info.frameCount > 0 && info.hasData) {
                // The cap counts samples of all channels, so the default of 67108864 allows
                // 33554432 stereo frames. It is tested before decoding, while no memory for the
                // samples has been taken yet.
                if (info.frameCount * info.channels > sampleCap()) {
                    error += ": the file is too long to load (more than " + std::to_string(sampleCap()) +
                             " samples)";
                } else {
                    std::vector<float> samples;
                    info.decode(bytes, samples);
                    stream = std::make_unique<wavfile::WavSampleStream>(
                        std::move(samples), info.channels, info.hasLoop ? info.loopStart : 0,
                        info.hasLoop ? info.loopEnd : 0);
                    loaded->sampleRate = info.sampleRate;
                }
            }
        } catch (const std::bad_alloc&) {
            error += ": not enough memory to load the file";
        } catch (const std::exception& e) {
            error += std::string(": ") + (*e.what() ? e.what() : "Unknown exception");
        }
    }
    if (stream) {
        loaded->stream = std::move(stream);
    } else {
        if (BundleInfo::instance()->isAuthoringTool)
            error += ", check your directory settings (Audio/Preferences).";
        loaded->message = description_ + u" : " + utf8ToWide(error);
        std::fprintf(stderr, "ug_wave_player: %s\n", error.c_str());
    }
    return loaded.release();
}

// ---- Audio thread ---------------------------------------------------------------------------

bool ug_wave_player::loadSettled() const {
    // True when no name waits to be sent and the last result taken belongs to the last request
    // sent.
    return !requestPending_ && requestsTaken_ == requestsSent_;
}

void ug_wave_player::requestLoad() {
    if (requestSequence_.load(std::memory_order_relaxed) != takenSequence_.load(std::memory_order_acquire)) {
        // The name is not stored separately: the retry reads fileName again, so several quick
        // changes end in one request for the latest.
        requestPending_ = true; // the loader still copies the last name: send at the next span
        return;
    }
    const size_t n = std::min(fileName.size(), kMaxName);
    std::copy_n(fileName.data(), n, requestName_);
    // A name longer than the room is sent cut short, which the loader cannot find.
    requestLength_.store(static_cast<uint32_t>(fileName.size() > kMaxName ? kMaxName : n),
                         std::memory_order_release);
    requestsSent_ = requestSequence_.load(std::memory_order_relaxed) + 1;
    // Published last with release order, so a loader that sees the new number also sees the name
    // and length. With both numbers at 4, this stores 5, and the buffer is the loader's until it
    // has stored 5 as taken.
    requestSequence_.store(requestsSent_, std::memory_order_release);
    requestPending_ = false;
}

void ug_wave_player::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    switch (plug->index) {
    case kFileName:
        // The same name is ignored only once its load is settled; while one is outstanding it is
        // requested again.
        if (fileName == loadedName_ && loadSettled())
            return;
        loadedName_ = fileName; // within its reserved room
        // A new name may show its own error, once.
        errorShown_ = false;
        armSleepCountdown();
        stopPlaying(time);
        requestLoad();
        break;
    case kPitch:
        pitchStreaming_ = state == ST_RUN;
        // Enough for a steady pitch; a streaming one is converted again for each sample in
        // process().
        if (hasFile())
            increment_ = incrementFor(plug->getCurrentSample(), rateRatio_);
        break;
    case kGate:
        gateStreaming_ = state == ST_RUN;
        // A gate that does not stream is looked at only on the first sample of the next span.
        scanGateOnce_ = true;
        break;
    default:
        break;
    }
}

// Gives the step per output sample in file frames, with 24 fractional bits. A sample of 0.5 (5 V)
// is the original pitch and each 0.1 is an octave: 0.6 with a rate ratio of 1 gives 2 x 16777216,
// two frames per sample.
uint32_t ug_wave_player::incrementFor(float x, double rateRatio) {
    const double octaves = (static_cast<double>(ugens::clampFinite(x, -10.0f, 10.0f, 0.5f)) - 0.5) * 10.0;
    const double inc = std::exp2(octaves) * rateRatio * 16777216.0;
    // Written as a negated test so that NaN also ends at the cap, since converting it to an
    // integer would be undefined.
    if (!(inc < static_cast<double>(kMaxIncrement)))
        return kMaxIncrement;
    return inc > 0.0 ? static_cast<uint32_t>(inc) : 0u;
}

void ug_wave_player::takeHandOver(int64_t time) {
    // Storing over a file that is still waiting to be freed would leak it.
    if (retired_.load(std::memory_order_acquire) != nullptr)
        return; // the loader has not freed the last one yet: take this one at a later span
    Loaded* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (!next)
        return;
    // The read pointers point into the old stream, so playing must end before that stream is given
    // away.
    stopPlaying(time);
    // From here on the loader may delete the old object at any moment.
    retired_.store(current_, std::memory_order_release);
    current_ = next;
    requestsTaken_ = next->sequence;
    if (!loadSettled())
        return; // an answer to an older name: wait for the newest
    if (!current_->message.empty() && !errorShown_) {
        errorShown_ = true;
        if (KvAudioMaster* master = getKvAudioMaster())
            master->showMessage(current_->message.data(), static_cast<int32_t>(current_->message.size()), 0);
    }
    if (current_->stream) {
        const float engineRate = getSampleRate();
        // A 22050 Hz file in a 44100 Hz engine gives 0.5, so it advances half a frame per sample
        // at the original pitch.
        rateRatio_ = engineRate > 0.0f ? static_cast<double>(current_->sampleRate) / engineRate : 1.0;
        // The gate is looked at afresh: a gate already high starts the file now.
        gateHigh_ = false;
        scanGateOnce_ = true;
    }
}

void ug_wave_player::stopPlaying(int64_t time) {
    // Changes only the state of the outputs; the caller has to write the zeros.
    if (playing_) {
        plugs[kLeft]->setStreaming(time, ST_ONE_OFF);
        plugs[kRight]->setStreaming(time, ST_ONE_OFF);
    }
    playing_ = false;
}

// Needs a loaded stream. Playback starts at the first frame with the pitch of the sample where the
// gate rose; if the stream yields no data, the player stays stopped.
void ug_wave_player::restart(int64_t time, float pitchSample) {
    wavfile::WavSampleStream& s = *current_->stream;
    s.rewind();
    fraction_ = 0;
    increment_ = incrementFor(pitchSample, rateRatio_);
    int n = 0;
    cur_ = s.readBlock(true, n);
    end_ = cur_ + std::max(n, 0);
    playing_ = n > 0;
    if (playing_) {
        plugs[kLeft]->setStreaming(time, ST_RUN);
        plugs[kRight]->setStreaming(time, ST_RUN);
    }
}

// Refills after the read pointer passed the block's end by carryFrames; false at the end of
// the data. Loops until the pointer lies inside a block, however far it overshot.
bool ug_wave_player::refill(int carryFrames) {
    wavfile::WavSampleStream& s = *current_->stream;
    const int F = s.channels();
    while (true) {
        int n = 0;
        const float* p = s.readBlock(gateHigh_, n);
        if (n < 1)
            return false;
        const int frames = n / F;
        // With 5 frames to carry and blocks of 3, the first block leaves 2, and reading resumes at
        // frame 2 of the second.
        if (carryFrames < frames) {
            cur_ = p + carryFrames * F;
            end_ = p + n;
            return true;
        }
        carryFrames -= frames;
    }
}

template <int Channels> float ug_wave_player::render(int channel) const {
    // The top 5 bits of the fraction choose one of 32 table rows and the low 19 blend it with the
    // next, so the table needs a 33rd row. A fraction of 0x840000 gives row 16 and an equal mix
    // with row 17.
    const uint32_t k = fraction_ >> 19;
    const uint32_t f19 = fraction_ & 0x7FFFF;
    const float* a = table_ + k * 8;
    const float* b = a + 8;
    // The taps run from 3 frames before the read position to 4 after it, so the stream's blocks
    // must be readable that far beyond both ends.
    const float* p = cur_ - 3 * Channels + channel;
    float sumK = 0.0f;
    float sumNext = 0.0f;
    for (int t = 0; t < 8; ++t) {
        const float v = p[t * Channels];
        sumK += a[t] * v;
        sumNext += b[t] * v;
    }
    return (sumNext * static_cast<float>(f19) + sumK * static_cast<float>(0x80000 - f19)) * (1.0f / 1048576.0f);
}

void ug_wave_player::process(int start, int count) {
    // Done first, so a file that has just arrived can start within this span.
    takeHandOver(sampleClock);
    if (requestPending_)
        requestLoad();
    // After a change of name the old stream is still held, but it must not sound.
    const bool file = hasFile() && table_ && loadSettled();
    const bool scanning = file && (gateStreaming_ || scanGateOnce_);
    if (!file || (!playing_ && !scanning)) {
        std::fill(left_ + start, left_ + start + count, 0.0f);
        std::fill(right_ + start, right_ + start + count, 0.0f);
        // No sleep while a load is outstanding, because the result is collected only by calls to
        // this method.
        if (loadSettled() && !gateStreaming_ && !scanGateOnce_)
            ugens::countDownToSleep(*this, count);
        scanGateOnce_ = scanGateOnce_ && file; // an unloaded gate change waits for a file
        return;
    }
    const int F = current_->stream->channels();
    const int last = start + count;
    for (int i = start; i < last; ++i) {
        if (gateStreaming_ || (scanGateOnce_ && i == start)) {
            const bool high = gate_[i] > 0.0f;
            // Only a rising edge restarts the file. A falling gate does not stop it here; refill()
            // passes the new gate state to the stream.
            if (high && !gateHigh_) {
                gateHigh_ = true;
                restart(sampleClock + (i - start), pitch_[i]);
            }
            gateHigh_ = high;
        }
        if (!playing_) {
            left_[i] = 0.0f;
            right_[i] = 0.0f;
            continue;
        }
        if (pitchStreaming_)
            increment_ = incrementFor(pitch_[i], rateRatio_);
        if (F == 1) {
            left_[i] = right_[i] = render<1>(0);
        } else {
            left_[i] = render<2>(0);
            right_[i] = render<2>(1);
        }
        // A fraction of 0.75 plus a step of 0.5 makes 1.25: the pointer moves one frame and 0.25
        // is kept.
        const uint32_t sum = fraction_ + increment_; // increment capped: no overflow
        cur_ += static_cast<ptrdiff_t>(sum >> 24) * F;
        fraction_ = sum & 0xFFFFFF;
        // At high pitch a step can jump well past the block, so the overshoot in frames goes
        // along.
        if (cur_ >= end_ && !refill(static_cast<int>((cur_ - end_) / F))) {
            // Sample i has already been written, so the outputs stop streaming one sample later
            // and the rest of the span is cleared.
            stopPlaying(sampleClock + (i + 1 - start));
            std::fill(left_ + i + 1, left_ + last, 0.0f);
            std::fill(right_ + i + 1, right_ + last, 0.0f);
            break;
        }
    }
    scanGateOnce_ = false;
}

// ---- Registration ---------------------------------------------------------------------------


void registerWaveFileUnitGenerators() {
    using ugens::createUnit;
    // The recorder is registered here too, so one call covers both wave file units.
    registerLegacyModule(u"Wave Player", 522, 323, nullptr, &createUnit<ug_wave_player>, 256);
    registerLegacyModule(u"Wave Recorder", 523, 323, nullptr, &createUnit<ug_wave_recorder>, 256);
}
