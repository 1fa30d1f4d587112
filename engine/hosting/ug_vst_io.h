// The host input and output modules of a graph: "VST Input" presents the host's input
// channels as audio outputs (and host MIDI as a MIDI output), "VST Output" copies the
// graph's audio into the host's output channels, fades it out when the engine stops,
// reports which outputs fell silent and keeps the MIDI that reaches it in a ring. The graph
// loader creates both (and adds one audio plug per channel of the patch); the audio master
// hands them the host's channel pointers every block.
//
// Threads: created, given plugs and opened on the graph-build thread; everything else,
// including every ISpecialIoModule call, runs on the audio thread and never allocates.
#pragma once
#include "engine/hosting/HostIoModuleViews.h"
#include "engine/hosting/VstInputMpe.h"
#include "engine/units/ug_base.h"
#include "engine/ugens/ug_midi_device.h"

#include <atomic>
#include <cstdint>
#include <vector>

// MIDI that reached "VST Output": records of int64 time, int32 byte count and the bytes
// padded to whole words; a record takes (length + 15) / 4 words. A filler record (time
// kFillerTime) runs to the end of the ring where a record would not fit before it.
struct MidiOutRing {
    static constexpr int32_t kWords = 1024;
    static constexpr int64_t kFillerTime = -9999;

    uint32_t words[kWords] = {};
    int32_t readIndex = 0;  // in words
    int32_t writeIndex = 0; // in words

    // Audio thread: appends a record, or drops it when the ring has no room for it.
    // Answers whether it was written.
    bool write(int64_t time, const uint8_t* bytes, int32_t length);
    // Consumer side (any one thread): the next record that is not a filler; false when the
    // ring is empty. bytes must hold capacity bytes; longer records are cut.
    bool read(int64_t& time, uint8_t* bytes, int32_t capacity, int32_t& length);

    static int32_t recordWords(int32_t length) { return (length + 15) / 4; }

private:
    int32_t freeWords() const;
    void putRecord(int32_t at, int64_t time, const uint8_t* bytes, int32_t length);
};

class ug_vst_in : public ug_base, public ISpecialIoModuleAudioIn {
public:
    enum Pin { kMidiOut = 0, kAudio = 1 };

    ug_vst_in() = default;
    ~ug_vst_in() override = default;
    ug_base* clone(CloneMap&) override { return new ug_vst_in(); }
    void listPins(ug_pin_list& pins) override;
    // Build thread: one input pointer per audio output; every audio output streams.
    int open() override;

    // ---- ISpecialIoModuleAudioIn (audio thread) -----------------------------------------
    // Output j takes host channel j; outputs beyond the host's channels take channel 0.
    void setIoBuffers(const float* const* buffers, int32_t count) override;
    // A MIDI 2.0 packet at engine time: whole 64-bit channel-voice packets go through the MPE
    // stage to every input connected to "MIDI Out"; packets of any other type are dropped.
    void midiIn(int64_t time, const uint8_t* data, int32_t size) override;
    void setInputSilent(int32_t channel, bool silent) override;
    int32_t getChannelCount() override;
    bool hasMidiConnections() override;
    void setMpeMode(int32_t mode) override;

    // Audio thread: copies the host input of this span into the audio outputs.
    void subProcessCopy(int bufferOffset, int sampleFrames);

    // The audio output plugs, in channel order.
    std::vector<UPlug*> audioOutputs() const;
    int32_t getMpeMode() const { return mpeMode_; }
    const MpeZoneConverter& mpe() const { return mpe_; }

private:
    std::vector<UPlug*> outputs_;
    std::vector<const float*> inputPointers_;
    int64_t midiTime_ = 0;
    int32_t mpeMode_ = 1;
    MpeZoneConverter mpe_;
};

class ug_vst_out : public ug_midi_device, public ISpecialIoModuleAudioOut {
public:
    enum Pin { kMidiIn = 0, kAudio = 1 };

    ug_vst_out();
    ~ug_vst_out() override = default;
    ug_base* clone(CloneMap&) override { return new ug_vst_out(); }
    void listPins(ug_pin_list& pins) override;
    // Build thread: output pointers, silence bits and the latency to report.
    int open() override;
    // Audio thread: MIDI goes into the ring, everything else to the MIDI device base.
    void handleEvent(DspEvent* event) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // ---- ISpecialIoModuleAudioOut (audio thread) ----------------------------------------
    // Input j writes host channel j; inputs beyond the host's channels are not written.
    void setIoBuffers(float* const* buffers, int32_t count) override;
    int32_t getChannelCount() override;
    bool hasMidiConnections() override;
    MidiOutRing* getMidiOutRing() override { return &ring_; }
    // A linear 50 ms ramp towards 0 (fade out) or 1.
    void startFade(bool fadeOut) override;
    // Bit i: channel first + i is silent and was so already at the previous query.
    uint64_t getSilenceFlags(int32_t firstChannel, int32_t count) override;
    // The latency computed when the graph opened (0 without latency compensation).
    int32_t getLatency() override { return reportedLatency_.load(std::memory_order_acquire); }

    // Audio thread sub-process routines.
    void subProcessSelect(int bufferOffset, int sampleFrames);
    void subProcessCopy(int bufferOffset, int sampleFrames);
    void subProcessFade(int bufferOffset, int sampleFrames);

    std::vector<UPlug*> audioInputs() const;
    float currentGain() const { return gain_; }

private:
    std::vector<UPlug*> inputs_;
    std::vector<float*> outputPointers_;
    std::vector<uint8_t> silent_;
    std::vector<uint8_t> changed_;
    int32_t hostChannels_ = 0;
    float gain_ = 1.0f;
    float targetGain_ = 1.0f;
    float gainStep_ = 0.0f;
    std::atomic<int32_t> reportedLatency_{0};
    MidiOutRing ring_;
};
