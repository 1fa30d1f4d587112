/*
 * Collects stretches of audio and sends them as blocks of floats through output pins, either as
 * plain samples or as a spectrum computed in place. The modules share one pattern: the audio
 * routine copies input into a preallocated buffer, and the sample that completes a frame triggers
 * the sending. What follows differs: the frequency analyser and the scope wait between frames and
 * go idle once a static input has been shown, while the impulse response modules wait for a
 * trigger. A pin change wakes an idle module through onSetPins.
 */
#include "modules/stock/Analysers.h"

#include "sdk/RealFft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace analyser {

// The upper bound matters as much as the power of two: the analyser's buffers are allocated for
// kMaxSize and never grow.
bool acceptedSize(int32_t n) {
    return n >= kMinSize && n <= kMaxSize && fft::isPowerOfTwo(static_cast<std::size_t>(n));
}

int32_t framesPerSecond(int32_t r) {
    // Keeps the divisor in frameDone at 1 or more.
    return r < 1 ? 1 : r;
}

// Replaces n samples by n / 2 powers; the upper half of x is left with remnants of the transform.
// The DC term is halved because a constant gives twice the magnitude of a sine of the same
// amplitude, whose energy is split between positive and negative frequencies. The value the
// transform leaves in x[1] is not used: bin 1 overwrites it.
void powerSpectrum(float* x, int32_t n) {
    realFftOneBased(x, static_cast<std::size_t>(n), 1);
    const float dc = std::fabs(x[0]) * 0.5f;
    x[0] = dc * dc;
    // Ascending, each bin's pair lies at or above the slot it is written to.
    for (int32_t k = 1; k < n / 2; ++k)
        x[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
}

void magnitudeSpectrum(float* x, int32_t n) {
    realFftOneBased(x, static_cast<std::size_t>(n), 1);
    x[0] = std::fabs(x[0]) * 0.5f;
    for (int32_t k = 1; k < n / 2; ++k)
        x[k] = std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
}

} // namespace analyser

namespace {
int32_t wholeSampleRate(const MpPluginBase& m) {
    return static_cast<int32_t>(m.getSampleRate() > 0.0f ? m.getSampleRate() : 44100.0f);
}
} // namespace

// ---- Freq Analyser2 and 3 -----------------------------------------------------------------

FreqAnalyser::FreqAnalyser(bool overlap) : overlap_(overlap) {
    addPin(spectrum_);
    addPin(signal_);
    addPin(size_);
    addPin(rate_);
}

int32_t FreqAnalyser::open() {
    // Sized once for the largest frame: a new size never allocates on the audio thread.
    capture_.assign(analyser::kMaxSize, 0.0f);
    window_.assign(analyser::kMaxSize, 0.0f);
    // Overlapping frames reuse captured samples, so the transform needs its own copy; without
    // overlap it may destroy capture_, which the next frame refills from the start.
    work_.assign(overlap_ ? analyser::kMaxSize : 0, 0.0f);
    setSubProcess(&FreqAnalyser::subProcessRun);
    allowSleep(false);
    return MpBase2::open();
}

void FreqAnalyser::onSetPins() {
    allowSleep(false);
    if (size_.isUpdated()) {
        // A refused size becomes 0, which stops the module further down.
        n_ = analyser::acceptedSize(size_.getValue()) ? size_.getValue() : 0;
        writeIndex_ = 0;
        std::fill(capture_.begin(), capture_.end(), 0.0f);
        const double pi = 3.14159265358979323846;
        for (int32_t i = 0; i < n_; ++i) {
            // A squared sine is the Hann window: 0 at i = 0 and 1 at i = n_ / 2. Dividing by n_
            // and not n_ - 1 makes it periodic over the frame.
            const double s = std::sin(pi * i / n_);
            window_[static_cast<size_t>(i)] = static_cast<float>(s * s);
        }
    }
    // -1 sends frames without end while the signal streams. For a static signal two are sent,
    // since the frame in progress may still hold samples from before the change.
    framesToSend_ = signal_.isStreaming() ? -1 : 2;
    if (state_ == State::Idle) {
        state_ = State::Capture;
        writeIndex_ = 0;
    }
    if (n_ == 0) { // no frame size it takes: nothing to send
        // Idle also keeps the routine out of its loop, where a frame of 0 samples would count as
        // full at once.
        state_ = State::Idle;
        allowSleep(true);
    }
    setSubProcess(&FreqAnalyser::subProcessRun);
}

void FreqAnalyser::analyse(int32_t position) {
    float* x = overlap_ ? work_.data() : capture_.data();
    for (int32_t i = 0; i < n_; ++i)
        x[i] = capture_[static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
    analyser::powerSpectrum(x, n_);
    // The powers fill slots 0 to n_ / 2 - 1, so the next slot is free to carry the sample rate to
    // the receiver. For n_ = 1024 that makes 513 floats.
    x[n_ / 2] = getSampleRate();
    spectrum_.sendPinUpdate((n_ / 2 + 1) * static_cast<int32_t>(sizeof(float)), x, position);
}

void FreqAnalyser::frameDone() {
    // Counts 2, 1, 0 for a static signal; -1 fails the first test and so never runs out.
    if (framesToSend_ > 0 && --framesToSend_ == 0) {
        state_ = State::Idle;
        allowSleep(true);
        return;
    }
    const int32_t fs = wholeSampleRate(*this);
    if (!overlap_) {
        const int32_t r = rate_.getValue() < 2 ? 1 : rate_.getValue();
        // At 48000 Hz with n_ = 1024 and a rate of 10 the wait is 46976 / 10 = 4697 samples. The
        // minimum of 100 also covers a frame longer than a second, where the difference is
        // negative.
        wait_ = std::max(100, (fs - n_) / r);
        state_ = State::Wait;
        writeIndex_ = 0;
        return;
    }
    // The hop is the distance between frame starts. With 48000 Hz, a rate of 20 and n_ = 4096 it
    // is 2400, so m is -1696: the newest 1696 samples move to the front and the next frame is full
    // after 2400 new ones. A hop longer than the frame leaves a gap to wait out instead.
    const int32_t hop = fs / analyser::framesPerSecond(rate_.getValue());
    const int32_t m = hop - n_;
    if (m >= 0) {
        wait_ = m;
        state_ = State::Wait;
        writeIndex_ = 0;
    } else if (-m < n_) {
        std::memmove(capture_.data(), capture_.data() + (n_ + m), static_cast<size_t>(-m) * sizeof(float));
        writeIndex_ = -m;
    } else {
        // A hop of 0, from a rate above the sample rate, ends here. Keeping all n_ samples would
        // leave the frame full with nothing to read, and the routine would loop without advancing.
        writeIndex_ = 0;
    }
}

void FreqAnalyser::subProcessRun(int sampleFrames) {
    const int32_t position = getBlockPosition();
    const float* in = signal_.getBuffer() + position;
    int32_t i = 0;
    while (i < sampleFrames && state_ != State::Idle) {
        if (state_ == State::Wait) {
            // A wait that ends exactly with the span takes the other branch and leaves wait_ at 0;
            // the next call then goes straight to capture.
            if (sampleFrames - i > wait_) { // the wait ends inside this span
                i += wait_;
                wait_ = 0;
                state_ = State::Capture;
            } else {
                wait_ -= sampleFrames - i;
                i = sampleFrames;
            }
            continue;
        }
        const int32_t take = std::min(sampleFrames - i, n_ - writeIndex_);
        std::copy_n(in + i, take, capture_.data() + writeIndex_);
        writeIndex_ += take;
        i += take;
        if (writeIndex_ == n_) {
            // Stamped with the frame's last sample, which keeps the position inside the block.
            // frameDone must come second, as it may shift capture_.
            analyse(position + i - 1);
            frameDone();
        }
    }
}

// ---- Impulse Response ---------------------------------------------------------------------

void ImpulseResponsePins::addTo(MpPluginBase& module) {
    module.addPin(trigger);
    module.addPin(signal);
    module.addPin(mode);
    module.addPin(capture);
    module.addPin(sampleRate);
}

ImpulseResponse::ImpulseResponse() {
    pins_.addTo(*this);
}

int32_t ImpulseResponse::open() {
    buffer_.assign(frame, 0.0f);
    setSubProcess(&ImpulseResponse::subProcessRun);
    return MpBase::open();
}

void ImpulseResponse::onSetPins() {
    capturing_ = true; // on from the current write index, without waiting for a trigger
    setSubProcess(&ImpulseResponse::subProcessRun);
}

void ImpulseResponse::analyse(int32_t position) {
    writeIndex_ = 0;
    pins_.sampleRate.setValue(getSampleRate(), position);
    // The transform overwrites the captured samples, which is harmless because the next capture
    // fills the whole buffer again.
    if (pins_.mode.getValue() != 0)
        analyser::magnitudeSpectrum(buffer_.data(), frame);
    // Whole floats: the first 512 samples, or the 512 magnitudes.
    pins_.capture.sendPinUpdate(frame / 2 * static_cast<int32_t>(sizeof(float)), buffer_.data(), position);
}

void ImpulseResponse::subProcessRun(int bufferOffset, int sampleFrames) {
    const float* trigger = pins_.trigger.getBuffer() + bufferOffset;
    const float* in = pins_.signal.getBuffer() + bufferOffset;
    int32_t i = 0;
    while (i < sampleFrames) {
        if (!capturing_) {
            // The trigger is a level, not an edge: one still high when a frame ends starts the
            // next frame at once, and during a capture it is ignored. The sample that triggers is
            // also the first one captured, as i stays on it.
            while (i < sampleFrames && !(trigger[i] >= 1.0f))
                ++i;
            if (i == sampleFrames)
                return;
            capturing_ = true;
        }
        const int32_t take = std::min(sampleFrames - i, frame - writeIndex_);
        std::copy_n(in + i, take, buffer_.data() + writeIndex_);
        writeIndex_ += take;
        i += take;
        if (writeIndex_ == frame) {
            analyse(bufferOffset + i - 1);
            capturing_ = false;
        }
    }
}

// ---- Impulse Response2 --------------------------------------------------------------------

ImpulseResponse2::ImpulseResponse2() {
    pins_.addTo(*this);
}

int32_t ImpulseResponse2::open() {
    ring_.assign(ring, 0.0f);
    work_.assign(ring, 0.0f);
    setSubProcess(&ImpulseResponse2::subProcessRun);
    return MpBase2::open();
}

// Leaves the ring, the write index and a pending countdown alone, so a pin change does not spoil a
// capture under way.
void ImpulseResponse2::onSetPins() {
    setSubProcess(&ImpulseResponse2::subProcessRun);
}

void ImpulseResponse2::analyse(int32_t position) {
    pins_.sampleRate.setValue(getSampleRate(), position);
    if (pins_.mode.getValue() == 0) {
        // Whole floats: 1024 samples before the trigger to 1024 after it.
        pins_.capture.sendPinUpdate(ring / 2 * static_cast<int32_t>(sizeof(float)), work_.data() + ring / 4,
                                    position);
        return;
    }
    // The transform works on the copy, so the ring keeps its history for the next trigger. It
    // spans the whole window, while the plain samples are only its middle half.
    analyser::magnitudeSpectrum(work_.data(), ring);
    pins_.capture.sendPinUpdate(ring / 2 * static_cast<int32_t>(sizeof(float)), work_.data(), position);
}

void ImpulseResponse2::subProcessRun(int sampleFrames) {
    const int32_t position = getBlockPosition();
    const float* trigger = pins_.trigger.getBuffer() + position;
    const float* in = pins_.signal.getBuffer() + position;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        // The window is taken before this sample is stored, so the ring still holds all 2048
        // samples before the trigger.
        if (triggerPosition_ >= 0 && --countdown_ < 1) {
            // The trigger sample lands in the middle of work_. With a ring of 4096 and a trigger
            // at index 100, from is (100 - 2048) & 4095 = 2148, and 2048 steps later the index
            // wraps round to 100. The mask needs a ring length that is a power of two.
            const int32_t from = (triggerPosition_ - ring / 2) & (ring - 1);
            for (int32_t k = 0; k < ring; ++k)
                work_[static_cast<size_t>(k)] = ring_[static_cast<size_t>((from + k) & (ring - 1))];
            analyse(position + i);
            triggerPosition_ = -1;
        }
        ring_[static_cast<size_t>(writeIndex_)] = in[i];
        // A negative triggerPosition_ means armed; further triggers are ignored until the window
        // has been sent. The sample that completes one window can already trigger the next.
        if (triggerPosition_ < 0 && trigger[i] >= 1.0f) {
            triggerPosition_ = writeIndex_;
            countdown_ = ring / 2;
        }
        writeIndex_ = (writeIndex_ + 1) & (ring - 1);
    }
}

// ---- Scope3 -------------------------------------------------------------------------------

Scope3::Scope3() {
    addPin(captureA_);
    addPin(captureB_);
    addPin(signalA_);
    addPin(signalB_);
    addPin(voiceActive_);
    addPin(polyDetect_);
}

int32_t Scope3::open() {
    bufferA_.assign(frame, 0.0f);
    bufferB_.assign(frame, 0.0f);
    int32_t cloned = 0;
    if (getHost() && getHost()->isCloned(&cloned) == gmpi::MP_OK)
        perVoice_ = cloned != 0;
    state_ = State::Capture;
    setSubProcess(&Scope3::subProcessRun);
    const int32_t result = MpBase::open();
    polyDetect_.setValue(perVoice_);
    return result;
}

void Scope3::onSetPins() {
    if (signalA_.isUpdated())
        framesA_ = 2;
    if (signalB_.isUpdated())
        framesB_ = 2;
    // The first frame after idling is captured at once, without looking for a crossing, which a
    // static signal would not offer.
    if (state_ == State::Idle) {
        state_ = State::Capture;
        index_ = 0;
    }
    // Comes after the restart above so that a voice switched off ends up idle. Both receivers get
    // an empty update in place of a frame.
    if (voiceActive_.isUpdated() && voiceActive_.getValue() <= 0.0f && perVoice_) {
        captureA_.sendPinUpdate(0, nullptr);
        captureB_.sendPinUpdate(0, nullptr);
        state_ = State::Idle;
    }
    allowSleep(false);
    setSubProcess(&Scope3::subProcessRun);
}

void Scope3::finishFrame(int32_t position) {
    constexpr int32_t bytes = frame * static_cast<int32_t>(sizeof(float));
    if (framesA_ > 0) {
        // The last slot of A carries the voice state, so its frame holds one sample of signal less
        // than that of B.
        bufferA_[frame - 1] = voiceActive_.getValue();
        captureA_.sendPinUpdate(bytes, bufferA_.data(), position);
    }
    if (framesB_ > 0)
        captureB_.sendPinUpdate(bytes, bufferB_.data(), position);
    // Only a static signal uses up its count, so a streaming one keeps being sent while the other
    // may already have stopped.
    if (framesA_ > 0 && !signalA_.isStreaming())
        --framesA_;
    if (framesB_ > 0 && !signalB_.isStreaming())
        --framesB_;
    index_ = 0;
    if (framesA_ > 0 || framesB_ > 0 || signalA_.isStreaming()) {
        // A tenth of a second, 4800 samples at 48000 Hz.
        wait_ = wholeSampleRate(*this) / 10;
        state_ = State::Wait;
    } else {
        state_ = State::Idle;
        allowSleep(true);
    }
}

void Scope3::subProcessRun(int bufferOffset, int sampleFrames) {
    const float* a = signalA_.getBuffer() + bufferOffset;
    const float* b = signalB_.getBuffer() + bufferOffset;
    int32_t i = 0;
    while (i < sampleFrames && state_ != State::Idle) {
        switch (state_) {
        case State::Wait:
            if (sampleFrames - i > wait_) {
                i += wait_;
                wait_ = 0;
                // The search for a crossing gives up after a third of a second, 16000 samples at
                // 48000 Hz, so a signal that never crosses zero is still shown.
                timeout_ = wholeSampleRate(*this) / 3;
                seenLow_ = false;
                state_ = State::Trigger;
            } else {
                wait_ -= sampleFrames - i;
                i = sampleFrames;
            }
            break;
        case State::Trigger:
            // A rising zero crossing of A: a sample at or below 0, then one above it.
            for (; i < sampleFrames; ++i) {
                if (--timeout_ < 0 || (seenLow_ && a[i] > 0.0f)) {
                    state_ = State::Capture;
                    index_ = 0;
                    // Leaves the loop without advancing i, so the sample above zero becomes the
                    // first of the frame.
                    break;
                }
                seenLow_ = seenLow_ || a[i] <= 0.0f;
            }
            break;
        case State::Capture: {
            const int32_t take = std::min(sampleFrames - i, frame - index_);
            // A signal with no frames left is not copied, but both share index_, so A and B stay
            // aligned in time.
            if (framesA_ > 0)
                std::copy_n(a + i, take, bufferA_.data() + index_);
            if (framesB_ > 0)
                std::copy_n(b + i, take, bufferB_.data() + index_);
            index_ += take;
            i += take;
            if (index_ == frame)
                finishFrame(bufferOffset + i - 1);
            break;
        }
        case State::Idle:
            break;
        }
    }
}
