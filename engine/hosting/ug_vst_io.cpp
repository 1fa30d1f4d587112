/*
 * Carries audio and MIDI across the boundary between the host and the graph. For each block the
 * channel pointers are set through setIoBuffers first; the sub-process routines then use them span
 * by span and move them forward, so one block may be processed in several pieces. On the output
 * side a small state machine switches between plain copying and a gain ramp, with startFade and
 * subProcessSelect as the way into it. Incoming MIDI is converted and queued straight to the
 * connected plugs, while outgoing MIDI waits in a word ring until a consumer reads it.
 */
#include "engine/hosting/ug_vst_io.h"

#include "engine/units/DspEvent.h"
#include "engine/master/IKvAudioMaster.h"
#include "sdk/InterfaceObject.h"
#include "sdk/Midi2Packets.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cstring>

// ---- MidiOutRing -------------------------------------------------------------------------

int32_t MidiOutRing::freeWords() const {
    // One word always stays unused, so equal indexes can only mean an empty ring. With both at 0,
    // 1023 of the 1024 words are free.
    return writeIndex < readIndex ? readIndex - writeIndex - 1 : kWords - writeIndex - 1 + readIndex;
}

// Copies with memcpy because a record may start at any 32-bit word, which need not be aligned for
// an int64. The caller must have checked that the record fits before the end; a filler passes null
// and leaves its payload words as they were.
void MidiOutRing::putRecord(int32_t at, int64_t time, const uint8_t* bytes, int32_t length) {
    std::memcpy(&words[at], &time, 8);
    std::memcpy(&words[at + 2], &length, 4);
    if (bytes && length > 0)
        std::memcpy(&words[at + 3], bytes, static_cast<size_t>(length));
}

bool MidiOutRing::write(int64_t time, const uint8_t* bytes, int32_t length) {
    if (length < 0)
        return false;
    const int32_t need = recordWords(length);
    if (need > kWords - 1)
        return false;
    // Compared in bytes, yet equal to asking for whole words: 5 bytes take 5 words, and 4 free
    // words give 16 bytes, less than the 17 needed.
    if (freeWords() * 4 < length + 12)
        return false;
    // A record is never split across the end, so its payload can be copied in one piece on both
    // sides.
    if (writeIndex + need > kWords) {
        // Not enough room before the end: a filler takes the rest, the record starts at 0.
        const int32_t rest = kWords - writeIndex;
        if (rest >= 3) {
            // The length makes the filler cover the tail exactly: with 5 words left it is 8, and
            // recordWords(8) is 5.
            putRecord(writeIndex, kFillerTime, nullptr, (rest - 3) * 4);
        } else {
            // Too short for a filler header: the reader skips such a tail by its position.
            std::memset(&words[writeIndex], 0, static_cast<size_t>(rest) * 4);
        }
        // This cannot make the ring look empty: having passed the first room check with a record
        // longer than the tail, the reader is not at 0.
        writeIndex = 0;
        // The tail is used up now, so only the words before the reader count. If they are too few,
        // the record is dropped but the filler stays, and the reader skips it later.
        if (freeWords() * 4 < length + 12)
            return false;
    }
    putRecord(writeIndex, time, bytes, length);
    writeIndex = (writeIndex + need) % kWords;
    return true;
}

bool MidiOutRing::read(int64_t& time, uint8_t* bytes, int32_t capacity, int32_t& length) {
    while (readIndex != writeIndex) {
        // Mirrors the writer: fewer than 3 words before the end cannot hold a header, so nothing
        // was recorded there.
        if (kWords - readIndex < 3) {
            readIndex = 0;
            continue;
        }
        int64_t t = 0;
        int32_t n = 0;
        std::memcpy(&t, &words[readIndex], 8);
        std::memcpy(&n, &words[readIndex + 2], 4);
        // A stored length is checked before use, as a wrong one would carry the copy beyond the
        // array.
        if (n < 0 || recordWords(n) > kWords - readIndex) {
            readIndex = writeIndex; // damaged: drop the rest
            return false;
        }
        // Kept because the index moves on before the payload is copied.
        const int32_t at = readIndex;
        readIndex = (readIndex + recordWords(n)) % kWords;
        if (t == kFillerTime)
            continue;
        time = t;
        // Reports the full stored length even if the copy below is cut, so a caller can detect
        // truncation by comparing it with capacity.
        length = n;
        if (bytes && capacity > 0)
            std::memcpy(bytes, &words[at + 3], static_cast<size_t>(std::min(n, capacity)));
        return true;
    }
    return false;
}

// ---- VST Input ---------------------------------------------------------------------------

void ug_vst_in::listPins(ug_pin_list& pins) {
    // The MIDI pin must stay first, since plugs[kMidiOut] finds it by position.
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Audio", DR_OUT, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE, u"", nullptr);
}

std::vector<UPlug*> ug_vst_in::audioOutputs() const {
    std::vector<UPlug*> list;
    for (UPlug* plug : plugs)
        if (plug->direction == DR_OUT && plug->dataType == DT_AUDIO)
            list.push_back(plug);
    return list;
}

int ug_vst_in::open() {
    ug_base::open();
    outputs_ = audioOutputs();
    // Null until the first setIoBuffers, which subProcessCopy turns into silence.
    inputPointers_.assign(outputs_.size(), nullptr);
    for (UPlug* plug : outputs_)
        plug->setStreaming(sampleClock, ST_RUN);
    if (outputs_.empty())
        setSubProcess(&ug_base::sleepIfIdle);
    else
        setSubProcess(&ug_vst_in::subProcessCopy);
    return 0;
}

void ug_vst_in::setIoBuffers(const float* const* buffers, int32_t count) {
    for (size_t j = 0; j < inputPointers_.size(); ++j) {
        const float* channel = nullptr;
        // With a mono host and two outputs, both pointers start at channel 0 and then advance
        // separately.
        if (buffers && count > 0)
            channel = static_cast<int32_t>(j) < count ? buffers[j] : buffers[0];
        inputPointers_[j] = channel;
    }
}

void ug_vst_in::subProcessCopy(int bufferOffset, int sampleFrames) {
    for (size_t j = 0; j < outputs_.size(); ++j) {
        float* out = outputs_[j]->getSampleBlock();
        if (!out)
            continue;
        // A reference, so that the advance below is kept for the next span. If a 64-frame block
        // runs as 24 and 40, the second span reads from host frame 24 and writes at bufferOffset
        // 24.
        const float*& in = inputPointers_[j];
        if (in) {
            std::memcpy(out + bufferOffset, in, static_cast<size_t>(sampleFrames) * sizeof(float));
            in += sampleFrames;
        } else {
            // No host channel at all: the patch hears silence.
            std::memset(out + bufferOffset, 0, static_cast<size_t>(sampleFrames) * sizeof(float));
        }
    }
}

void ug_vst_in::midiIn(int64_t time, const uint8_t* data, int32_t size) {
    midiTime_ = time;
    if (!data || size <= 0 || plugs.empty())
        return;
    const gmpi::midi::message_view message(data, static_cast<size_t>(size));
    // The upper four bits of the first byte hold the packet's message type.
    if (!gmpi::midi_2_0::isWholeMidi2Packet(message) || (data[0] >> 4) != gmpi::midi_2_0::kChannelVoice64Type)
        return;
    UPlug* out = plugs[kMidiOut];
    mpe_.convert(data, size, [this, out](gmpi::midi::message_view packet, int) {
        for (UPlug* to : out->connections)
            to->owner->queuePinEvent(midiTime_, to->index, DT_MIDI, packet.data(),
                                     static_cast<int>(packet.size()));
    });
}

void ug_vst_in::setInputSilent(int32_t channel, bool silent) {
    if (channel < 0 || channel >= static_cast<int32_t>(outputs_.size()))
        return;
    UPlug* plug = outputs_[static_cast<size_t>(channel)];
    const int state = silent ? ST_ONE_OFF : ST_RUN;
    // Only a real change is announced, so repeating the same state every block sends nothing
    // downstream.
    if (plug->streamState != state)
        plug->setStreaming(sampleClock, state);
}

int32_t ug_vst_in::getChannelCount() {
    // Before open the cached list is empty, so the plugs are counted directly.
    return static_cast<int32_t>(outputs_.empty() ? audioOutputs().size() : outputs_.size());
}

bool ug_vst_in::hasMidiConnections() {
    return !plugs.empty() && plugs[kMidiOut]->isConnected();
}

void ug_vst_in::setMpeMode(int32_t mode) {
    // Only modes 1 and 2 are remembered for getMpeMode; the converter is given whatever value
    // arrives.
    if (mode == 1 || mode == 2)
        mpeMode_ = mode;
    mpe_.setMode(mode);
}

// ---- VST Output --------------------------------------------------------------------------

ug_vst_out::ug_vst_out() {
    flags |= UGF_AGGREGATION_POINT;
}

void ug_vst_out::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Audio", DR_IN, DT_AUDIO, u"", u"",
            PF_AUTO_DUPLICATE | PF_CONTAINER_SPARE | PF_LINEAR_INPUT, u"", nullptr);
}

std::vector<UPlug*> ug_vst_out::audioInputs() const {
    std::vector<UPlug*> list;
    for (UPlug* plug : plugs)
        if (plug->direction == DR_IN && plug->dataType == DT_AUDIO)
            list.push_back(plug);
    return list;
}

int ug_vst_out::open() {
    ug_base::open();
    inputs_ = audioInputs();
    outputPointers_.assign(inputs_.size(), nullptr);
    silent_.assign(inputs_.size(), 0);
    changed_.assign(inputs_.size(), 0);
    hostChannels_ = 0;
    setSubProcess(&ug_vst_out::subProcessSelect);
    // Latency is settled once the graph is built; the host asks for it from other threads.
    const int32_t maxLatency = audioMaster ? audioMaster->getMaxLatency() : 0;
    // A missing audio master counts as a maximum of 0 and so reports no latency. The release store
    // pairs with the acquire load in getLatency.
    reportedLatency_.store(maxLatency < 1 ? 0 : std::max(0, getCumulativeLatency()),
                           std::memory_order_release);
    return 0;
}

void ug_vst_out::setIoBuffers(float* const* buffers, int32_t count) {
    hostChannels_ = buffers ? std::max(count, 0) : 0;
    // Null marks an input without a host channel: with 4 inputs and 2 channels, inputs 2 and 3 are
    // skipped by the copy and fade routines.
    for (size_t j = 0; j < outputPointers_.size(); ++j)
        outputPointers_[j] = static_cast<int32_t>(j) < hostChannels_ ? buffers[j] : nullptr;
}

int32_t ug_vst_out::getChannelCount() {
    return static_cast<int32_t>(inputs_.empty() ? audioInputs().size() : inputs_.size());
}

bool ug_vst_out::hasMidiConnections() {
    return !plugs.empty() && plugs[kMidiIn]->isConnected();
}

void ug_vst_out::subProcessSelect(int bufferOffset, int sampleFrames) {
    // Plain copying only at full gain: a silenced output asked to fade out again stays silent.
    if (gain_ != targetGain_ || gain_ < 1.0f)
        setSubProcess(&ug_vst_out::subProcessFade);
    else
        setSubProcess(&ug_vst_out::subProcessCopy);
    (this->*subProcess)(bufferOffset, sampleFrames);
}

void ug_vst_out::subProcessCopy(int bufferOffset, int sampleFrames) {
    for (size_t j = 0; j < inputs_.size(); ++j) {
        float*& out = outputPointers_[j];
        if (!out)
            continue;
        const float* in = inputs_[j]->getSampleBlock();
        if (in)
            std::memcpy(out, in + bufferOffset, static_cast<size_t>(sampleFrames) * sizeof(float));
        else
            std::memset(out, 0, static_cast<size_t>(sampleFrames) * sizeof(float));
        out += sampleFrames;
    }
}

void ug_vst_out::subProcessFade(int bufferOffset, int sampleFrames) {
    float g = gain_;
    for (size_t j = 0; j < inputs_.size(); ++j) {
        float*& out = outputPointers_[j];
        if (!out)
            continue;
        const float* in = inputs_[j]->getSampleBlock();
        // Every channel restarts from the same gain, so all of them follow an identical ramp.
        g = gain_;
        for (int k = 0; k < sampleFrames; ++k) {
            out[k] = in ? g * in[bufferOffset + k] : 0.0f;
            g = std::clamp(g + gainStep_, 0.0f, 1.0f);
        }
        out += sampleFrames;
    }
    if (inputs_.empty() ||
        std::none_of(outputPointers_.begin(), outputPointers_.end(), [](float* p) { return p; })) {
        // No channel to write: the gain still moves, so a stop always completes.
        for (int k = 0; k < sampleFrames; ++k)
            g = std::clamp(g + gainStep_, 0.0f, 1.0f);
    }
    // Stored only after the last channel, so the next span continues the ramp where this one
    // ended.
    gain_ = g;
    if (gainStep_ < 0.0f) {
        // The fade routine stays selected at zero gain, so it keeps writing silence and calls
        // onStopComplete again for each further span.
        if (!(gain_ > 0.0f)) {
            gain_ = 0.0f;
            if (audioMaster)
                audioMaster->onStopComplete();
        }
    } else if (gain_ >= 1.0f) {
        gain_ = 1.0f;
        // Back through the selector, which picks plain copying for the next span now that the gain
        // is full.
        setSubProcess(&ug_vst_out::subProcessSelect);
    }
}

void ug_vst_out::startFade(bool fadeOut) {
    const float rate = getSampleRate();
    // At 48000 Hz the step is 1/2400, so a full ramp takes about 2400 samples. It starts from the
    // current gain: a fade reversed at 0.4 needs about 1440 samples to reach 1, without a jump. An
    // unknown rate gives a step of 1, done in one sample.
    const float step = rate > 0.0f ? 20.0f / rate : 1.0f;
    gainStep_ = fadeOut ? -step : step;
    targetGain_ = fadeOut ? 0.0f : 1.0f;
    setSubProcess(&ug_vst_out::subProcessSelect);
}

void ug_vst_out::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    ug_midi_device::onPlugStateChange(time, plug, state);
    for (size_t j = 0; j < inputs_.size(); ++j) {
        if (inputs_[j] != plug)
            continue;
        // A stopped stream may hold a constant other than zero, which is not silence, so the
        // sample value is tested too.
        const bool silent = state != ST_RUN && plug->getCurrentSample() == 0.0f;
        silent_[j] = silent ? 1 : 0;
        changed_[j] = 1;
        return;
    }
}

uint64_t ug_vst_out::getSilenceFlags(int32_t firstChannel, int32_t count) {
    uint64_t mask = 0;
    const int32_t channels = static_cast<int32_t>(inputs_.size());
    // Bits are relative to firstChannel, and the mask has room for 64 of them.
    for (int32_t i = 0; i < count && i < 64; ++i) {
        const int32_t c = firstChannel + i;
        if (c < 0 || c >= channels)
            continue;
        // A channel that fell silent since the last query answers 0 once and sets its bit from the
        // next query on. Asking clears the change mark, so an additional query in the same block
        // would bring the bit forward.
        if (silent_[static_cast<size_t>(c)] && !changed_[static_cast<size_t>(c)])
            mask |= uint64_t{1} << i;
        changed_[static_cast<size_t>(c)] = 0;
    }
    return mask;
}

void ug_vst_out::handleEvent(DspEvent* event) {
    if (event->eventType == kEventMidi) {
        // The result is ignored: when the ring is full the message is lost, and MIDI does not
        // reach the base class either way.
        ring_.write(event->timeStamp, event->data(), event->payloadSize);
        return;
    }
    ug_midi_device::handleEvent(event);
}
