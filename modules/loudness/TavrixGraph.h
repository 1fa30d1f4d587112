// "VX SignalPeakScroller": the level-history module behind the editor's scrolling graph. It
// condenses its four audio inputs ("Signal In", "Compressor", "Clipper", "Signal Out") into
// 10 ms points (LevelHistoryDsp) and sends every few points (about every 50 ms) one blob of
// floats on "PM Value Out": sequence number, input count, then the points. Never sleeps.
// open runs on the graph-building thread, the rest on the audio thread.
#pragma once

#include "modules/loudness/LevelHistoryDsp.h"
#include "sdk/MpBase.h"

#include <memory>
#include <vector>

class TavrixGraph : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"VX SignalPeakScroller";
    // Creates the module with its blob output; answers its IMpPlugin2 view with one reference.
    static gmpi::IMpUnknown* create();

    TavrixGraph();

    // Creates one audio input (ids 1, 2, ...) per pin of the module's description that is
    // not a blob, sets the history up for the host's sample rate and sizes the blob. Fails
    // (MP_FAIL) unless exactly four audio inputs were created. Graph-building thread.
    int32_t open() override;
    // Installs the history routine (after a successful open) and forbids sleeping. Audio thread.
    void onSetPins() override;

    // Audio thread.
    void subProcess(int sampleFrames);

    const LevelHistoryDsp& history() const { return history_; }
    int inputCount() const { return static_cast<int>(inputs_.size()); }

private:
    BlobOutPin valueOut_;
    std::vector<std::unique_ptr<AudioInPin>> inputs_;
    LevelHistoryDsp history_;
};
