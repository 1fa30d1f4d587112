// "MIDI In": the graph's MIDI input from the engine's shell. The shell (the ring's one
// writer, on the audio thread before each block) puts timed MIDI 1.0 records into a ring of
// 1024 words; the module (the one reader) delivers each at its time as MIDI 2.0 on "MIDI Data"
// (a record due more than 100 ms ahead goes out at once), at least 0.1 ms apart, through the
// MPE converter while "MPE Mode" is on or an MPE configuration message has set up a zone,
// and counts the spans that delivered on "Activity". It registers with its audio master as a
// special I/O module, so the shell can find it; it refuses to open inside an oversampler.
// This system's shell accepts the module and writes nothing into the ring.
//
// Threads: construction and open on the graph-build thread; pushRecord (the shell) and the
// reader on the audio thread, without allocation.
#pragma once
#include "engine/hosting/HostIoModuleViews.h"
#include "sdk/Midi2Converter.h"
#include "sdk/Midi2MpeConverter.h"
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <array>
#include <atomic>
#include <cstdint>

class ug_base;

class MidiIn : public MpBase2, public ISpecialIoModule {
public:
    static const char* const moduleXml;
    static constexpr int32_t ringWords = 1024;
    static constexpr int64_t fillerTime = -9999;
    // Words of a record of n MIDI bytes: time (2), count (1), the bytes padded to whole words.
    static constexpr int32_t recordWords(int32_t bytes) { return (bytes + 15) / 4; }

    MidiIn();
    int32_t open() override;

    // Audio thread, the shell before the block: appends a record of size MIDI bytes at an
    // absolute sample time. False (the record dropped) when it does not fit.
    bool pushRecord(int64_t time, const uint8_t* bytes, int32_t size);
    // Audio thread: delivers the records that are due in this span.
    void subProcessReader(int sampleFrames);

    bool mpeActive() const { return mpeActive_; }
    int32_t lowerZone() const { return lowerZone_; }
    int32_t upperZone() const { return upperZone_; }
    int32_t spacing() const { return spacing_; }
    int32_t lookAhead() const { return lookAhead_; }

private:
    // The word index of the next record, skipping fillers and the unusable end; -1 when empty.
    int32_t nextRecord(int32_t read) const;
    void trackMpe(const uint8_t* bytes, int32_t size);
    void deliver(const uint8_t* bytes, int32_t size, int32_t position);

    MidiOutPin midiOut_;
    IntOutPin activity_;
    BoolInPin mpeMode_;

    std::array<uint32_t, ringWords> ring_{};
    std::atomic<int32_t> read_{0};
    std::atomic<int32_t> write_{0};

    ug_base* hostUnit_ = nullptr;
    int64_t ownClock_ = 0; // the time without an engine unit around the module (a test host)
    int32_t spacing_ = 4;
    int32_t lookAhead_ = 4410;
    Midi1To2Converter converter_;
    gmpi::midi_2_0::MpeConverter mpe_;
    int32_t rpn_[2] = {-1, -1}; // MIDI channels 1 and 16
    int32_t lowerZone_ = 0;
    int32_t upperZone_ = 0;
    bool mpeActive_ = false;
};
