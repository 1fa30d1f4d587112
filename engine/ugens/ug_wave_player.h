// "Wave Player": plays a mono or stereo WAVE file on two audio outputs, started by a rising
// "Gate", looping the file's sustain loop while the gate stays high, transposed by "Pitch
// Shift" (1 V per octave) through the shared 8-tap windowed-sinc table, which also converts
// the file's sample rate to the engine's.
//
// Threads: the file is opened, parsed and decoded whole by the unit's own loader thread
// (started at open, on the graph-build thread) and handed to the audio thread by an atomic
// exchange; until then the outputs are silent. The audio thread only copies the requested
// name into preallocated storage and polls for the hand-over: no file call, no allocation,
// no lock. The file replaced is handed back to the loader to free.
#pragma once
#include "engine/units/ug_base.h"
#include "engine/ugens/WavFile.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class ug_wave_player : public ug_base {
public:
    enum Pin { kGate, kPitch, kLeft, kRight, kFileName };

    ug_wave_player();
    ~ug_wave_player() override;
    ug_base* clone(CloneMap&) override { return new ug_wave_player(); }
    void listPins(ug_pin_list& pins) override;
    // Build thread: the interpolation table, the loader thread.
    int open() override;
    // Audio thread.
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Audio thread: the one routine (gate scan, playback, silence).
    void process(int start, int count);

    // A decoded file, as the loader hands it over.
    struct Loaded {
        std::u16string name;            // the name it was loaded for
        std::unique_ptr<wavfile::WavSampleStream> stream; // null: nothing to play
        uint32_t sampleRate = 0;
        std::u16string message;         // for the user, whole ("description : text"); empty: none
        uint32_t sequence = 0;          // the request it answers
    };

    // Test hooks (process-wide): loaders wait while held; the cap on decoded samples.
    static void holdLoaders(bool hold);
    static void setSampleCap(uint64_t samples);
    static uint64_t sampleCap();
    // Whether every requested load has been handed over to the audio thread.
    bool loadSettled() const;
    bool hasFile() const { return current_ && current_->stream; }
    uint32_t increment() const { return increment_; }

    // The increment for a "Pitch Shift" sample x (volts / 10) and a rate ratio, in 2^-24
    // frames; capped at kMaxIncrement.
    static uint32_t incrementFor(float x, double rateRatio);
    static constexpr uint32_t kMaxIncrement = 32u << 24; // 32 frames a sample

    std::u16string fileName;

private:
    void loaderMain();
    Loaded* load(const std::u16string& name);
    void takeHandOver(int64_t time);
    void requestLoad();
    void restart(int64_t time, float pitchSample);
    void stopPlaying(int64_t time);
    template <int Channels> float render(int channel) const;
    bool refill(int carryFrames);

    float* gate_ = nullptr;
    float* pitch_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
    const float* table_ = nullptr;

    // Audio-thread playback state.
    Loaded* current_ = nullptr;
    std::u16string loadedName_;     // reserved: assigned without allocating
    bool playing_ = false;
    bool gateHigh_ = false;
    bool gateStreaming_ = false;
    bool scanGateOnce_ = false;
    bool pitchStreaming_ = false;
    bool errorShown_ = false;
    const float* cur_ = nullptr;
    const float* end_ = nullptr;
    uint32_t fraction_ = 0;
    uint32_t increment_ = 1u << 24;
    double rateRatio_ = 1.0;
    std::u16string description_;

    // Hand-over between the audio thread and the loader.
    static constexpr size_t kMaxName = 1024;
    char16_t requestName_[kMaxName + 1] = {};
    std::atomic<uint32_t> requestLength_{0};
    std::atomic<uint32_t> requestSequence_{0}; // written by the audio thread
    std::atomic<uint32_t> takenSequence_{0};   // the request whose name the loader has copied
    uint32_t requestsSent_ = 0;                // audio thread
    uint32_t requestsTaken_ = 0;               // audio thread
    bool requestPending_ = false;              // audio thread: a name waits to be sent
    std::atomic<Loaded*> pending_{nullptr};
    std::atomic<Loaded*> retired_{nullptr};
    std::atomic<bool> quit_{false};
    std::thread loader_;
};

// Registers "Wave Player" and "Wave Recorder". Runs with the other built-in registrations.
void registerWaveFileUnitGenerators();
