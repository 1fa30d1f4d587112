// The converters the engine inserts between float and audio pins: "FloatToVolts" (a float
// value in volts becomes an audio signal, optionally smoothed) and "VoltsToFloat" /
// "VoltsToFloat2" (a meter that reports a level of an audio signal as a float at an update
// rate). Their pin tables are static records; pins bind to members through bindPinValue.
// Audio thread while running.
#pragma once
#include "engine/units/ug_base.h"
#include "engine/ugens/ug_output_smoother.h"

struct StaticPinDescription;

class ug_float_to_volts : public ug_base {
public:
    static const StaticPinDescription pinTable[3];

    ug_float_to_volts();
    ug_base* clone(CloneMap&) override { return new ug_float_to_volts(); }
    void listPins(ug_pin_list& pins) override;
    void bindPinValue(int pinIndex, UPlug* plug) override;
    int open() override;
    void resume() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    void processSmoothing(int start, int count);

    float floatIn = 0.0f;
    int16_t smoothing = 2;
    ug_output_smoother smoother;

private:
    float* out_ = nullptr;
};

class ug_volts_to_float : public ug_base {
public:
    enum Response : int16_t {
        kDbVu = 0,
        kDbPpm = 1,
        kDbPeak = 2,
        kDbHeadroom = 3,
        kVoltsDcFast = 4,
        kVoltsDcAverage = 5,
        kVoltsRms = 6,
        kClipDetect = 7,
    };
    static const StaticPinDescription pinTable[4];

    ug_volts_to_float();
    ug_base* clone(CloneMap&) override { return new ug_volts_to_float(); }
    void listPins(ug_pin_list& pins) override;
    void bindPinValue(int pinIndex, UPlug* plug) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Measuring routines, one per kind of response.
    void measureNothing(int start, int count) {}
    void measurePeak(int start, int count);
    void measureDcAverage(int start, int count);
    void measureClip(int start, int count);
    void measureRms(int start, int count);
    // The report, run as a deferred call at its time.
    void report(int64_t time);

    int16_t response = kVoltsDcFast;
    int16_t updateRate = 10;
    float outputValue = 0.0f;
    float lastReported = -1000.0f;
    float level = 0.0f;
    float meanSquare = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float meanSquareCoefficient = 0.0f;
    int32_t updatePeriod = 1;
    using MeasureRoutine = void (ug_volts_to_float::*)(int, int);
    MeasureRoutine measuringRoutine = &ug_volts_to_float::measureNothing;
    bool reportScheduled = false;
    bool finished = false;

protected:
    void computeCoefficients();
    void computePeriod();
    void scheduleReport(int64_t time);

    float* in_ = nullptr;
};

// The converter the engine inserts (it stops no voice walks).
class ug_volts_to_float2 : public ug_volts_to_float {
public:
    ug_volts_to_float2();
    ug_base* clone(CloneMap&) override { return new ug_volts_to_float2(); }
};
