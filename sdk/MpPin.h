// SDK pins: the member objects through which a module (MpBase.h) receives values, streams
// and MIDI, and sends its output values and streaming states to the host.
//
// A module declares each pin as a member and registers it with addPin in its constructor, in
// the order of its pin list. Pins live and run on the audio thread with their module; only
// their construction and registration happen on the thread that builds the graph.
//
// Raw forms (what getByteSize/getRawData give and setValueRaw takes), by data type:
//   enum (int32) 4 bytes; wide text: UTF-16 code units, 2 bytes each, no terminator;
//   double 8; bool 1 byte (0 or 1; setValueRaw of 4 bytes reads an int32, any other size its
//   first byte); float 4; int 4; int64 8; blob: its bytes; text8: its bytes, no terminator.
// Fixed-width values never take more bytes than their width.
#pragma once

#include "sdk/MpBlob.h"
#include "sdk/PinDatatypes.h"
#include "sdk/mp_api.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

class MpPluginBase;

// A routine of the owning module that receives one event (a pin's event handler).
using MpEventHandler = void (MpPluginBase::*)(const gmpi::MpEvent*);

enum MpPinDirection : int32_t {
    MP_IN = 0,
    MP_OUT = 1,
};

// Base of every SDK pin.
class MpPinBase {
public:
    MpPinBase() = default;
    // Pins kept in a growing array are copied with their id, owner and handler.
    MpPinBase(const MpPinBase&) = default;
    MpPinBase& operator=(const MpPinBase&) = default;
    virtual ~MpPinBase() = default;

    virtual void setBuffer(float* buffer) {}
    // The three passes of one time stamp (audio thread).
    virtual void preProcessEvent(const gmpi::MpEvent* event) {}
    virtual void processEvent(const gmpi::MpEvent* event);
    virtual void postProcessEvent(const gmpi::MpEvent* event) {}
    virtual int getDatatype() const = 0;
    virtual int getDirection() const = 0;
    // The handler a pin registered without one gets: none, except for MIDI inputs.
    virtual MpEventHandler getDefaultEventHandler() { return nullptr; }
    // Graph start: outputs send their first value or stream state (audio thread).
    virtual void sendFirstUpdate() {}

    int32_t getId() const { return id_; }
    MpPluginBase* getPlugin() const { return plugin_; }
    MpEventHandler getEventHandler() const { return eventHandler_; }

    // Sends raw bytes to the host under this pin's id at blockPosition (-1: the module's
    // current position). Audio thread.
    void sendPinUpdate(int32_t size, const void* data, int32_t blockPosition = -1);

protected:
    // The module's current block position, or 0 before the pin is registered.
    int32_t currentBlockPosition() const;

    int32_t id_ = -1;
    MpPluginBase* plugin_ = nullptr;
    MpEventHandler eventHandler_ = nullptr;

    friend class MpPluginBase; // registration stores id, owner and handler
};

// ---- Raw forms of the value types ---------------------------------------------------------

namespace mp_detail {
// The data of an event: its extra data, else the eight inline bytes of parm3 and parm4.
// The size is clamped so that inline data is never read past those eight bytes.
struct EventBytes {
    const void* data;
    int32_t size;
};
EventBytes eventBytes(const gmpi::MpEvent* event);
} // namespace mp_detail

// Raw-form rules per value type: size, data, assignment from bytes and the equality that
// decides whether an output sends.
template <class T> struct MpValueRaw;

template <class T> struct MpFixedWidthRaw {
    static int32_t size(const T&) { return static_cast<int32_t>(sizeof(T)); }
    static const void* data(const T& v) { return &v; }
    static void set(T& v, int64_t size, const void* bytes) {
        if (size <= 0 || !bytes)
            return;
        // A shorter value is zero-extended: none of the old value's bytes survive.
        const auto n = size < static_cast<int64_t>(sizeof(T)) ? static_cast<std::size_t>(size) : sizeof(T);
        T fresh{};
        std::memcpy(&fresh, bytes, n);
        v = fresh;
    }
    static bool equal(const T& a, const T& b) { return a == b; }
};

template <> struct MpValueRaw<int32_t> : MpFixedWidthRaw<int32_t> { static constexpr int datatype = DT_INT; };
template <> struct MpValueRaw<float> : MpFixedWidthRaw<float> { static constexpr int datatype = DT_FLOAT; };
template <> struct MpValueRaw<double> : MpFixedWidthRaw<double> {
    static constexpr int datatype = DT_DOUBLE;
};
template <> struct MpValueRaw<int64_t> : MpFixedWidthRaw<int64_t> {
    static constexpr int datatype = DT_INT64;
};
template <> struct MpValueRaw<bool> {
    static constexpr int datatype = DT_BOOL;
    static int32_t size(const bool&) { return 1; }
    static const void* data(const bool& v) { return &v; } // one byte, 0 or 1
    static void set(bool& v, int64_t size, const void* bytes) {
        if (size <= 0 || !bytes)
            return;
        if (size == 4) {
            int32_t i;
            std::memcpy(&i, bytes, 4);
            v = i != 0;
        } else {
            v = *static_cast<const uint8_t*>(bytes) != 0;
        }
    }
    static bool equal(const bool& a, const bool& b) { return a == b; }
};
template <> struct MpValueRaw<std::u16string> {
    static constexpr int datatype = DT_TEXT;
    static int32_t size(const std::u16string& v) { return static_cast<int32_t>(v.size() * 2); }
    static const void* data(const std::u16string& v) { return v.data(); }
    static void set(std::u16string& v, int64_t size, const void* bytes) {
        const auto units = (size > 0 && bytes) ? static_cast<std::size_t>(size / 2) : 0;
        v.resize(units);
        if (units)
            std::memcpy(v.data(), bytes, units * 2); // the bytes need not be aligned
    }
    static bool equal(const std::u16string& a, const std::u16string& b) { return a == b; }
};
template <> struct MpValueRaw<std::string> {
    static constexpr int datatype = DT_TEXT8;
    static int32_t size(const std::string& v) { return static_cast<int32_t>(v.size()); }
    static const void* data(const std::string& v) { return v.data(); }
    static void set(std::string& v, int64_t size, const void* bytes) {
        if (size > 0 && bytes)
            v.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
        else
            v.clear();
    }
    static bool equal(const std::string& a, const std::string& b) { return a == b; }
};
template <> struct MpValueRaw<MpBlob> {
    static constexpr int datatype = DT_BLOB;
    static int32_t size(const MpBlob& v) { return static_cast<int32_t>(v.size()); }
    static const void* data(const MpBlob& v) { return v.data(); }
    static void set(MpBlob& v, int64_t size, const void* bytes) {
        v.assignRaw(size > 0 && bytes ? size : 0, bytes);
    }
    static bool equal(const MpBlob& a, const MpBlob& b) { return a == b; }
};

// ---- Control pins -------------------------------------------------------------------------

// A typed value followed by its updated flag.
template <class T, int DataType> class MpControlPinBase : public MpPinBase {
public:
    MpControlPinBase() : value_() {}
    explicit MpControlPinBase(const T& initialValue) : value_(initialValue) {}

    int getDatatype() const override { return DataType; }
    // Sends the value at the module's current position.
    void sendFirstUpdate() override { sendPinUpdate(getByteSize(), getRawData()); }

    // Replaces the value with raw bytes (see the raw-form table above).
    virtual void setValueRaw(int32_t size, const void* data) { MpValueRaw<T>::set(value_, size, data); }
    virtual void setValueRaw(std::size_t size, const void* data) {
        MpValueRaw<T>::set(value_, static_cast<int64_t>(size), data);
    }
    virtual int32_t getByteSize() const { return MpValueRaw<T>::size(value_); }
    virtual const void* getRawData() const { return MpValueRaw<T>::data(value_); }

    const T& getValue() const { return value_; }
    operator const T&() const { return value_; }
    // True during the time stamp at which a new value arrived (read it in onSetPins).
    bool isUpdated() const { return updated_; }
    // Blob pins: room for values of up to size bytes, so that later values of that size are
    // stored (and sent) on the audio thread without allocating. Call in open.
    void reserve(int64_t size) requires std::is_same_v<T, MpBlob> { value_.reserve(size); }

protected:
    T value_;
    bool updated_ = false;
};

// A control pin of fixed direction and data type. Inputs take value events; outputs send.
template <class T, int Direction, int DataType = MpValueRaw<T>::datatype>
class MpControlPin : public MpControlPinBase<T, DataType> {
    using Base = MpControlPinBase<T, DataType>;

public:
    using Base::Base;

    int getDirection() const override { return Direction; }

    void preProcessEvent(const gmpi::MpEvent* event) override {
        if constexpr (Direction == MP_IN) {
            if (event->eventType == gmpi::EVENT_PIN_SET) {
                const auto bytes = mp_detail::eventBytes(event);
                this->setValueRaw(bytes.size, bytes.data);
                this->updated_ = true;
            }
        }
    }
    void postProcessEvent(const gmpi::MpEvent* event) override {
        if constexpr (Direction == MP_IN) {
            if (event->eventType == gmpi::EVENT_PIN_SET)
                this->updated_ = false;
        }
    }

    // Outputs: stores and sends a value that differs from the stored one (texts and blobs
    // compare size and contents); an equal value sends nothing. blockPosition -1 is the
    // module's current position. Audio thread (a longer text or blob may allocate).
    void setValue(const T& value, int32_t blockPosition = -1) requires(Direction == MP_OUT) {
        if (MpValueRaw<T>::equal(this->value_, value))
            return;
        this->value_ = value;
        sendValue(blockPosition);
    }
    MpControlPin& operator=(const T& value) requires(Direction == MP_OUT) {
        setValue(value);
        return *this;
    }
    // Outputs: sends the stored value as it is, whether it changed or not.
    void sendValue(int32_t blockPosition = -1) requires(Direction == MP_OUT) {
        this->sendPinUpdate(this->getByteSize(), this->getRawData(), blockPosition);
    }
};

using FloatInPin = MpControlPin<float, MP_IN>;
using FloatOutPin = MpControlPin<float, MP_OUT>;
using DoubleInPin = MpControlPin<double, MP_IN>;
using DoubleOutPin = MpControlPin<double, MP_OUT>;
using IntInPin = MpControlPin<int32_t, MP_IN>;
using IntOutPin = MpControlPin<int32_t, MP_OUT>;
using EnumInPin = MpControlPin<int32_t, MP_IN, DT_ENUM>;
using EnumOutPin = MpControlPin<int32_t, MP_OUT, DT_ENUM>;
using Int64InPin = MpControlPin<int64_t, MP_IN>;
using Int64OutPin = MpControlPin<int64_t, MP_OUT>;
using BoolInPin = MpControlPin<bool, MP_IN>;
using BoolOutPin = MpControlPin<bool, MP_OUT>;
using BlobInPin = MpControlPin<MpBlob, MP_IN>;
using BlobOutPin = MpControlPin<MpBlob, MP_OUT>;
using Text8InPin = MpControlPin<std::string, MP_IN>;
using Text8OutPin = MpControlPin<std::string, MP_OUT>;

// Wide-text pins.
class StringInPin : public MpControlPin<std::u16string, MP_IN> {};
class StringOutPin : public MpControlPin<std::u16string, MP_OUT> {
public:
    // Both set through setValue's rule at the current position.
    StringOutPin& operator=(const char16_t* text);
    const std::u16string& operator=(const std::u16string& text);
};

// ---- Audio pins ---------------------------------------------------------------------------

class MpAudioPinBase : public MpPinBase {
public:
    void setBuffer(float* buffer) override { buffer_ = buffer; }
    int getDatatype() const override { return DT_AUDIO; }
    // A spare slot after sendFirstUpdate; does nothing.
    virtual void audioPinSpare() {}

    // The samples of the current block (index 0 is the process call's first sample).
    float* getBuffer() const { return buffer_; }
    bool isStreaming() const { return streaming_; }

protected:
    float* buffer_ = nullptr;
    bool streaming_ = false;
};

class AudioInPin : public MpAudioPinBase {
public:
    int getDirection() const override { return MP_IN; }
    // Streaming start and stop (audio thread).
    void preProcessEvent(const gmpi::MpEvent* event) override;
    void postProcessEvent(const gmpi::MpEvent* event) override;

    // The sample at index (-1: the module's block position); 0 without a buffer.
    float getValue(int32_t index = -1) const;
    // Set at construction, so it holds before the first streaming event too.
    bool isUpdated() const { return updated_; }

private:
    bool updated_ = true;
};

class AudioOutPin : public MpAudioPinBase {
public:
    int getDirection() const override { return MP_OUT; }
    void sendFirstUpdate() override { setStreaming(true); }

    // Declares the output streaming, or static from blockPosition on (-1: the module's
    // position). Setting static again at a later position marks a step to a new value and
    // keeps the module awake for one more block. Audio thread.
    void setStreaming(bool isStreaming, int32_t blockPosition = -1);
};

// An audio output that renders a value, static or gliding to a new one. The module's
// sub-process calls subProcess for every segment it renders; the glide shape is chosen once
// per value change, never per sample.
class SmartAudioPin : public AudioOutPin {
public:
    enum SmoothingMode : int32_t {
        Linear = 0,   // constant rate, rate = 1 / transition length
        Cubic = 1,    // S-curve over the transition length (any mode but 0 and 2)
        Adaptive = 2, // linear, faster for rapid successive changes, slower for isolated ones
    };

    SmartAudioPin() = default;
    SmartAudioPin(const SmartAudioPin&) = default;
    SmartAudioPin& operator=(const SmartAudioPin&) = default;

    // Sets the mode and derives rate (15 ms), minimum (50 ms) and maximum (1 ms) rate from
    // the host's sample rate. Not for the audio thread's inner loops (asks the host).
    void setSmoothingMode(int32_t mode);
    // Transition length in samples (at least 1); rate = 1 / length.
    void setTransitionSamples(double samples);
    // Glides to value from blockPosition (-1: the module's position). Audio thread.
    void setValueSmoothed(double value, int32_t blockPosition = -1);
    // Jumps to value. Audio thread.
    void setValueImmediate(double value, int32_t blockPosition = -1);
    // Outputs value for the transition length, then 0: a trigger pulse. Audio thread.
    void resetValue(double value, int32_t blockPosition = -1);

    // Renders count samples from buffer index start with the current routine. Audio thread.
    void subProcess(int32_t start, int32_t count) { (this->*render_)(start, count); }

    double getCurrentValue() const { return current_; }
    double getTargetValue() const { return target_; }
    double getTransitionSamples() const { return transitionSamples_; }
    double getRate() const { return rate_; }
    int32_t getSmoothingMode() const { return mode_; }

private:
    using Render = void (SmartAudioPin::*)(int32_t start, int32_t count);

    void renderInitial(int32_t start, int32_t count);
    void renderStatic(int32_t start, int32_t count);
    void renderLinear(int32_t start, int32_t count);
    void renderCubic(int32_t start, int32_t count);
    void renderPulse(int32_t start, int32_t count);
    void fill(int32_t start, int32_t count, float value);
    void becomeStatic(int32_t position);

    Render render_ = &SmartAudioPin::renderInitial;
    double transitionSamples_ = 40.0;
    double rate_ = 0.025;
    double current_ = 0.0;
    double target_ = 0.0;
    int32_t mode_ = Linear;
    double dy1_ = 0.0; // first difference: also the increment of a linear glide
    double dy2_ = 0.0;
    double dy3_ = 0.0;
    int32_t remaining_ = 0;
    double maxRate_ = 0.0;
    double minRate_ = 0.0;
};

// ---- MIDI pins ----------------------------------------------------------------------------

class MidiInPin : public MpPinBase {
public:
    int getDatatype() const override { return DT_MIDI; }
    int getDirection() const override { return MP_IN; }
    // Passes the event's bytes to the module's onMidiMessage.
    MpEventHandler getDefaultEventHandler() override;
};

class MidiOutPin : public MidiInPin {
public:
    int getDirection() const override { return MP_OUT; }
    MpEventHandler getDefaultEventHandler() override { return nullptr; }
    // Sends MIDI bytes at blockPosition (-1: the module's position). Audio thread.
    void send(const void* data, int32_t size, int32_t blockPosition = -1) {
        sendPinUpdate(size, data, blockPosition);
    }
};

// ---- Value ramp ---------------------------------------------------------------------------

// A per-sample linear ramp towards a target, for modules that smooth a value themselves.
struct ValueRamp {
    double increment = 0.0;
    double current = 0.0;
    double target = 0.0;
    double rate = 0.0; // 1 / duration
    double duration = 0.0;

    void setDuration(double d) {
        const double clamped = d < 1.0 ? 1.0 : d;
        if (clamped != duration) {
            duration = clamped;
            rate = 1.0 / duration;
        }
    }
    void setTarget(double t) {
        target = t;
        increment = (target - current) * rate;
    }
    // One step (audio thread).
    float next() {
        current += increment;
        if ((increment > 0.0 && current >= target) || (!(increment > 0.0) && current <= target)) {
            current = target;
            increment = 0.0;
        }
        return static_cast<float>(current);
    }
    void jumpToTarget() {
        current = target;
        increment = 0.0;
    }
    void reset(double v) {
        current = target = v;
        increment = 0.0;
    }
};

// ---- Pin iterator -------------------------------------------------------------------------

// Walks the pins of the module's description through the host's iterator. Ask for it in
// open, not in the constructor. Not for the audio thread (the host allocates the iterator).
class PinIterator {
public:
    explicit PinIterator(MpPluginBase* module);
    ~PinIterator();
    PinIterator(const PinIterator&) = delete;
    PinIterator& operator=(const PinIterator&) = delete;

    bool isValid() const { return iterator_ != nullptr; }
    int32_t getCount();
    int32_t first();
    int32_t next();
    int32_t getPinId();
    int32_t getPinDirection();
    int32_t getPinDatatype();

private:
    gmpi::IMpPinIterator* iterator_ = nullptr;
};
