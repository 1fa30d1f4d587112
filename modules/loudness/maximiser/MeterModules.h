// Small modules that carry the maximiser's settings in and its meter readings out:
// - "VX Enum Memory": an enumerated parameter of the patch (such as "OFF,ON") as its item index
//   with an "On" flag (any value but 0) and its opposite "Off", for the stages' switches;
// - "VX Level Meter": a stereo peak meter in decibels (-70 for silence) read about thirty times a
//   second, with clip flags per channel that latch at 0 dBFS until their reset input turns on;
// - "VX Gain Meter": the gain reduction of up to three gain streams in decibels (0 = none), the
//   deepest of each reading period.
// open runs on the graph-building thread, the rest on the audio thread.
#pragma once

#include "modules/loudness/maximiser/StageModule.h"

class VxEnumMemory : public StageModule<VxEnumMemory> {
public:
    static constexpr const char16_t* typeId = u"VX Enum Memory";
    static const char* const moduleXml;
    VxEnumMemory();
    void onSetPins() override;

private:
    IntInPin value_;
    IntOutPin out_;
    BoolOutPin on_;
    BoolOutPin off_;
};

// Readings per second of the meters.
inline constexpr double meterReadingsPerSecond = 30.0;
// The floor of the decibel readings.
inline constexpr float meterFloorDb = -70.0f;

class VxLevelMeter : public StageModule<VxLevelMeter> {
public:
    static constexpr const char16_t* typeId = u"VX Level Meter";
    static const char* const moduleXml;
    VxLevelMeter();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin left_, right_;
    BoolInPin resetL_, resetR_;
    FloatOutPin peakL_, peakR_;
    BoolOutPin clipL_, clipR_;
    int period_ = 1600;
    int count_ = 0;
    float maxL_ = 0.0f, maxR_ = 0.0f;
    bool clippedL_ = false, clippedR_ = false;
};

class VxGainMeter : public StageModule<VxGainMeter> {
public:
    static constexpr const char16_t* typeId = u"VX Gain Meter";
    static const char* const moduleXml;
    VxGainMeter();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin a_, b_, c_;
    FloatOutPin reduction_;
    int period_ = 1600;
    int count_ = 0;
    float minGain_ = 1.0f;
};

// 20 log10 of a level, limited below to the meters' floor (which silence and NaN read).
float meterDb(float level);
