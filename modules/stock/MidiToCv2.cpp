#include "modules/stock/MidiToCv2.h"

#include <cfloat>
#include <cmath>

MidiToCv2::MidiToCv2() : bendCurrent_(DBL_MAX) {
    addPin(midiIn_);
    addPin(channel_);
    addPin(trigger_);
    addPin(gate_);
    addPin(pitch_);
    addPin(velocity_);
    addPin(aftertouch_);
    addPin(voiceActive_);
    addPin(voiceGate_);
    addPin(voiceTrigger_);
    addPin(velocityKeyOn_);
    addPin(voicePitch_);
    addPin(virtualVoiceId_);
    addPin(bender_);
    addPin(holdPedal_);
    addPin(sostenutoPedal_);
    addPin(glideStartPitch_);
    addPin(voiceAllocationMode_);
    addPin(portamento_);
    addPin(benderRange_);
    addPin(voiceAftertouch_);
    addPin(channelPressure_);
    addPin(voiceBender_);
}

int32_t MidiToCv2::open() {
    sampleRate_ = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    velocity_.setSmoothingMode(SmartAudioPin::Cubic);
    aftertouch_.setSmoothingMode(SmartAudioPin::Adaptive);
    trigger_.setTransitionSamples(sampleRate_ * 0.0005);
    const double fs = sampleRate_;
    bendRate_ = 66.666666666666667 / fs;
    bendMaxRate_ = 1000.0 / fs;
    bendMinRate_ = 20.0 / fs;
    setSubProcess(&MidiToCv2::subProcess);
    return MpBase2::open();
}

bool MidiToCv2::bendSet() const {
    return bendCurrent_ != DBL_MAX;
}

bool MidiToCv2::pedalDown() const {
    return holdPedal_.getValue() >= 5.0f || sostenutoPedal_.getValue() >= 5.0f;
}

void MidiToCv2::onSetPins() {
    const double fs = sampleRate_;
    const float active = voiceActive_.getValue();

    // 1. A trigger pulse on an active voice.
    if (voiceTrigger_.isUpdated() && active == 1.0f)
        trigger_.resetValue(1.0);

    // 2. A voice start sets velocity and aftertouch at once; a voice fading out drops the gate.
    bool noteStart = false;
    if (voiceActive_.isUpdated() && active > 0.0f) {
        if (active >= 1.0f) {
            velocity_.setValueImmediate(velocityKeyOn_.getValue() * 0.1);
            if (polyAftertouchSeen_ || !channelPressureSeen_)
                aftertouch_.setValueImmediate(voiceAftertouch_.getValue() * 0.1);
            else
                aftertouch_.setValueImmediate(channelPressure_.getValue());
            previousVoiceGate_ = 0.0f;
            noteStart = true;
        } else if (gateValue_ != 0.0f) {
            gateValue_ = 0.0f;
            gate_.setStreaming(false);
        }
    }

    // 3. A pedal released after the key.
    if ((holdPedal_.isUpdated() || sostenutoPedal_.isUpdated()) && gateValue_ != 0.0f &&
        voiceGate_.getValue() == 0.0f && (!pedalDown() || active < 1.0f)) {
        gateValue_ = 0.0f;
        gate_.setStreaming(false);
    }

    // 4. Bend: a jump glides at the maximum rate, small steps adaptively.
    bool pitchChanged = false;
    if (voiceBender_.isUpdated() || bender_.isUpdated() || benderRange_.isUpdated()) {
        const float b = benderRange_.getValue() * bender_.getValue() * 0.008333334f + voiceBender_.getValue() * 0.05f;
        if (!std::isfinite(b)) {
            // A bend that is not a number leaves the pitch where it is.
        } else if (!bendSet() || std::fabs(b - bendCurrent_) < 9.999999974752427e-7) {
            bendCurrent_ = bendTarget_ = b;
            bendIncrement_ = 0.0;
        } else if (b != bendTarget_) {
            bendTarget_ = b;
            if (std::fabs(b - bendCurrent_) > 0.45) {
                bendIncrement_ = (b - bendCurrent_) * bendMaxRate_;
            } else {
                bendRate_ = bendIncrement_ != 0.0 ? std::min(bendRate_ * 1.05, bendMaxRate_)
                                                  : std::max(bendRate_ * 0.9, bendMinRate_);
                bendIncrement_ = (b - bendCurrent_) * bendRate_;
            }
        }
        pitchChanged = true;
    }

    // 5. Constant glide time.
    const bool constantTime = (voiceAllocationMode_.getValue() & kConstantGlideTime) != 0;
    if ((portamento_.isUpdated() || voiceAllocationMode_.isUpdated()) && constantTime)
        glide_.setDuration(std::pow(10.0, portamento_.getValue() * 0.4 - 3.0) * fs);

    // 6. A new note glides from its start pitch; the bend lands where it was going.
    if (noteStart) {
        glide_.reset(glideStartPitch_.getValue() * 0.1);
        bendIncrement_ = 0.0;
        bendCurrent_ = static_cast<float>(bendTarget_);
    }

    // 7. The pitch target; a constant glide rate scales the time by the distance.
    if (voicePitch_.isUpdated() || noteStart) {
        if (!constantTime)
            glide_.setDuration(std::pow(10.0, portamento_.getValue() * 0.4 - 3.0) * fs *
                               std::fabs(glideStartPitch_.getValue() - voicePitch_.getValue()));
        glide_.setTarget(voicePitch_.getValue() * 0.1);
        pitchChanged = true;
    }

    // 8. The first update lands at once.
    if (firstUpdate_) {
        glide_.jumpToTarget();
        pitchChanged = true;
    }

    // 9.
    if (pitchChanged)
        pitch_.setStreaming(glide_.increment != 0.0 || bendIncrement_ != 0.0);

    // 10. The gate; a held pedal keeps it up after the key.
    bool fastVelocity = false;
    if (voiceGate_.isUpdated()) {
        const float g = voiceGate_.getValue();
        if (g != 0.0f)
            gateValue_ = 1.0f;
        else if (!pedalDown() || active < 1.0f)
            gateValue_ = 0.0f;
        gate_.setStreaming(false);
        fastVelocity = previousVoiceGate_ == 0.0f && g != 0.0f;
        previousVoiceGate_ = g;
    }

    // 11. A velocity change on a running voice glides: quickly with a new key, else slowly.
    if (velocityKeyOn_.isUpdated() && (!voiceActive_.isUpdated() || active <= 0.0f)) {
        velocity_.setTransitionSamples(fs * (fastVelocity ? 0.0015 : 0.008));
        velocity_.setValueSmoothed(velocityKeyOn_.getValue() * 0.1);
    }

    // 12., 13. Poly aftertouch, once seen above 0, wins over channel pressure for good.
    if (voiceAftertouch_.isUpdated()) {
        const float v = voiceAftertouch_.getValue();
        polyAftertouchSeen_ = polyAftertouchSeen_ || v > 0.0f;
        if (polyAftertouchSeen_ || !channelPressureSeen_)
            aftertouch_.setValueSmoothed(v * 0.1);
    }
    if (channelPressure_.isUpdated()) {
        const float v = channelPressure_.getValue();
        channelPressureSeen_ = channelPressureSeen_ || v > 0.0f;
        if (!polyAftertouchSeen_ && channelPressureSeen_)
            aftertouch_.setValueSmoothed(v);
    }

    firstUpdate_ = false;
}

void MidiToCv2::subProcess(int sampleFrames) {
    const int32_t position = getBlockPosition();
    if (pitch_.isStreaming() && glide_.increment == 0.0 && bendIncrement_ == 0.0)
        pitch_.setStreaming(false, position);
    float* gate = gate_.getBuffer() + position;
    float* pitch = pitch_.getBuffer() + position;
    // No bend is 0: the marker of an unset bend never reaches the pitch.
    const bool bendActive = bendSet();
    for (int i = 0; i < sampleFrames; ++i) {
        gate[i] = gateValue_;
        double bend = 0.0;
        if (bendActive) {
            bendCurrent_ += bendIncrement_;
            if ((bendIncrement_ > 0.0 && bendCurrent_ >= bendTarget_) ||
                (!(bendIncrement_ > 0.0) && bendCurrent_ <= bendTarget_)) {
                bendCurrent_ = bendTarget_;
                bendIncrement_ = 0.0;
            }
            bend = bendCurrent_;
        }
        pitch[i] = static_cast<float>(glide_.next() + bend);
    }
    velocity_.subProcess(position, sampleFrames);
    trigger_.subProcess(position, sampleFrames);
    aftertouch_.subProcess(position, sampleFrames);
}
