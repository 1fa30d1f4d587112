// Controller-side parameters: one object per patch parameter mirrors, on the message thread,
// its value per voice as raw bytes, its range, name, hint, enumeration list, MIDI assignment
// and grab state. Editor objects reach them only through the controller, by handle and field
// (plugin/controller/GuiClient.h lists the fields).
//
// Three kinds: MpParameter_private (no host parameter), KvParameter_vst3_hostControl (a role
// the controller itself serves, made on demand) and MpParameterJuce (a public parameter, which
// also moves one host parameter of the plug-in framework through IHostParameter).
//
// Message thread only, except MpParameterJuce::storeHostValue (the host's parameter callback,
// any thread) and setHostValueFromRaw (also the host's state-restore thread); both touch only
// atomics and data that is fixed once the controller is initialised.
#pragma once

#include "sdk/RawView.h"
#include "sdk/EngineTimers.h"
#include "sdk/QueStreams.h"

#include <atomic>
#include <limits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MpController;

// Fixed-notation text of a value. decimals < 0 picks the precision: 3, plus one for each
// factor of ten by which |value| x 100 stays below 1 (at most 8). A negative value that shows
// only zeros loses its sign.
inline constexpr int32_t formatFloatAutomatic = -1;
std::u16string formatFloat(float value, int32_t decimals);

// The integer nearest to y, halves away from zero, held inside the int64 range.
int64_t nearestInteger(double y);

// The framework's host parameter as a public parameter moves it; the plug-in supplies an
// adapter. Called on the message thread, and on the host's state-restore thread.
class IHostParameter {
public:
    virtual ~IHostParameter() = default;
    virtual void beginChangeGesture() = 0;
    virtual void endChangeGesture() = 0;
    // Sets the host's normalised value and sends its value-changed notification.
    virtual void setValueNotifyingHost(float normalised) = 0;
};

class MpParameter : public kv_sdk::TimerClient {
public:
    // The period of the engine-update window's countdown, and its length in ticks.
    static constexpr int32_t activityTimerPeriodMs = 50;
    static constexpr int32_t activityTicks = 4;
    // Voices beyond this index are read and dropped, whatever a message claims.
    static constexpr int32_t maxVoices = 1024;

    explicit MpParameter(MpController* owner) : controller(owner) {}
    ~MpParameter() override = default;

    // 50 ms tick after an update from the processor: counts the window down; on the tick after
    // it reached 0 the gesture state is refreshed and the timer stops.
    bool onTimer() override = 0;
    virtual void updateGestureState() = 0;
    // The field's bytes for a voice; valid until the next access to this parameter.
    virtual RawView getFieldRaw(int32_t field, int32_t voice) = 0;
    // Writes a field; answers whether the parameter changed.
    virtual bool setFieldRaw(int32_t field, int64_t size, const void* data, int32_t voice) = 0;
    // A message from the processor addressed to this parameter ("ppc", "lern").
    virtual void updateFromDsp(int32_t messageId, gmpi::hosting::my_input_stream& stream) = 0;
    virtual int32_t getHostParameterIndex() const = 0;
    virtual bool isPolyphonic() const = 0;
    virtual int32_t getHostControl() const = 0;
    virtual float getNormalised() const = 0;
    virtual double getValueReal() const = 0;
    virtual std::u16string normalisedToText(float normalised) const = 0;
    virtual float textToNormalised(std::u16string_view text) const = 0;
    virtual double normalisedToReal(float normalised) const = 0;
    virtual float realToNormalised(double real) const = 0;
    // Passes a change made on the controller side on (to the processor, the host parameter).
    virtual void updateProcessor(int32_t field, int32_t voice) = 0;
    // A preset value about to reach the processor: moves the host parameter to it.
    virtual void setHostValueFromRaw(const std::string& raw) = 0;
    virtual void afterValueChanged() = 0;
    virtual void afterValueSet() = 0;
    virtual int32_t getVoiceCount() const = 0;

    // The raw value of voice 0, or empty.
    const std::string& value0() const;

    // ---- State common to every kind ----
    // Read from the state-restore thread too, hence atomic.
    std::atomic<bool> grabbed{false};         // field 14: a control holds the parameter
    std::atomic<int32_t> dspActivityTicks{0}; // 4 after each update from the processor
    MpController* controller;
    int32_t handle = -1;
    int32_t datatype = -1; // pin data type
    int32_t moduleHandle = -1;
    int32_t moduleParameterId = -1;
    bool persistent = false; // stored in presets and undo snapshots
    bool ignoreProgramChange = false;
    std::u16string name;                  // fields 1 and 2
    std::string hint;                     // field 17, UTF-8; "|" separates title and body
    std::u16string enumList;              // fields 7 and 8
    int32_t midiController = -1;          // field 11
    std::u16string sysex;                 // field 12
    std::string scratch;                  // bytes of the last computed field read
    std::vector<std::string> voiceValues; // field 0, one per voice
    std::string defaultValue;             // field 13
    double rangeMinimum = 0.0;            // field 5
    double rangeMaximum = 1.0;            // field 6
    int32_t hostControl = -1;
    bool polyphonic = false;
};

// The value storage and the behaviour every kind shares.
class MpParameter_base : public MpParameter {
public:
    using MpParameter::MpParameter;

    bool onTimer() override;
    void updateGestureState() override {}
    RawView getFieldRaw(int32_t field, int32_t voice) override;
    bool setFieldRaw(int32_t field, int64_t size, const void* data, int32_t voice) override;
    void updateFromDsp(int32_t messageId, gmpi::hosting::my_input_stream& stream) override;
    int32_t getHostParameterIndex() const override { return -1; }
    bool isPolyphonic() const override { return polyphonic; }
    int32_t getHostControl() const override { return hostControl; }
    float getNormalised() const override { return realToNormalised(getValueReal()); }
    double getValueReal() const override;
    std::u16string normalisedToText(float normalised) const override;
    float textToNormalised(std::u16string_view text) const override;
    double normalisedToReal(float normalised) const override;
    float realToNormalised(double real) const override;
    void setHostValueFromRaw(const std::string&) override {}
    void afterValueChanged() override {}
    void afterValueSet() override {}
    int32_t getVoiceCount() const override { return static_cast<int32_t>(voiceValues.size()); }

protected:
    // The raw value a normalised position stands for, by data type; false for types without
    // a numeric form.
    bool rawFromNormalised(float normalised, std::string& raw) const;
    // The item index of an enumerated int value (0 when no item has it).
    int32_t enumIndexOfValue(int64_t value) const;
    bool isEnumerated() const;
    RawView scratchView(const void* data, std::size_t size);
};

// A parameter without a host parameter; its changes go to the processor.
class MpParameter_private : public MpParameter_base {
public:
    MpParameter_private(MpController* owner, bool isPolyphonicParameter);
    void updateProcessor(int32_t field, int32_t voice) override;
};

// A host-control role that the controller serves itself (preset name and list, undo state,
// offline flag, ...). Its changes never reach the processor; the controller reacts to them.
class KvParameter_vst3_hostControl : public MpParameter_private {
public:
    // Name and data type from the host-control table, one voice of the type's fixed size.
    KvParameter_vst3_hostControl(MpController* owner, int32_t hostControlId);
    bool setFieldRaw(int32_t field, int64_t size, const void* data, int32_t voice) override;
    void updateProcessor(int32_t, int32_t) override {}
};

// A public parameter: mirrors one host parameter.
class MpParameterJuce : public MpParameter_base {
public:
    MpParameterJuce(MpController* owner, bool isInverted, int32_t hostIndex);

    void updateGestureState() override;
    int32_t getHostParameterIndex() const override { return hostParameterIndex; }
    bool isPolyphonic() const override { return false; }
    void updateProcessor(int32_t field, int32_t voice) override;
    void setHostValueFromRaw(const std::string& raw) override;

    // The host's parameter callback (any thread): keeps the normalised value for the
    // controller's next timer tick and raises the dirty flags.
    void storeHostValue(float normalised);

    std::atomic<float> hostValue{0.0f};
    std::atomic<bool> hostValueDirty{false};
    // The last value this parameter moved the host parameter to (host side, NaN for none):
    // a host value equal to it is the echo of the controller's own move, not a host edit.
    std::atomic<float> lastMovedHostValue{std::numeric_limits<float>::quiet_NaN()};
    const bool inverted;              // the document's range runs downwards
    const int32_t hostParameterIndex; // position among the host-mirrored parameters
    bool gestureOpen = false;
    IHostParameter* hostParameter = nullptr; // set by the processor; not owned

private:
    // Moves the host parameter to a normalised value inside a gesture of its own when no
    // grab or engine update holds one open.
    void moveHostParameter(float normalised);
};
