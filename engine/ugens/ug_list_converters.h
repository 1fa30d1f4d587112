// List converters: "Voltage To List" and "Voltage To List2" map an audio level onto the
// items of an enumeration list (with a hysteresis window around the current item, so a
// level near a boundary does not flicker), "KV Int To List" maps an index. The list is the
// "EnumList" attribute of the unit's plugs in the patch document; an empty list means the
// one value 0. Set up on the graph-build thread; mapping runs on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <string>
#include <vector>

// The values of an enumeration list; at least one (0 for an empty list). Build thread.
std::vector<int16_t> parseListValues(const std::u16string& listText);

class ug_voltage_to_enum : public ug_base {
public:
    static constexpr int16_t kNone = static_cast<int16_t>(0x8000);

    ug_base* clone(CloneMap&) override { return new ug_voltage_to_enum(); }
    ug_base* createClone(CloneMap& cloneMap) override;
    void listPins(ug_pin_list& pins) override;
    void setupFromXml(IKvAudioMaster* master, TiXmlElement* element) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread: remaps each sample that leaves the window.
    void processStreaming(int start, int count);

    // The item index for a level: round((n - 1) v) clamped to the list, in float first
    // (infinities clamp to the ends).
    static int indexFor(float level, int count);

    std::u16string listText;
    std::vector<int16_t> values;
    int16_t output = kNone;
    int16_t listOut = 0;
    float windowLow = 1e8f;
    float windowHigh = 1e8f;

protected:
    virtual void setHysteresis(int index);
    // Maps a level and sends a changed value at time; NaN levels are ignored.
    void map(float level, int64_t time);

    float* in_ = nullptr;
};

class ug_voltage_to_enum2 : public ug_voltage_to_enum {
public:
    ug_base* clone(CloneMap&) override { return new ug_voltage_to_enum2(); }

protected:
    void setHysteresis(int index) override;
};

class ug_int_to_enum : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_int_to_enum(); }
    ug_base* createClone(CloneMap& cloneMap) override;
    void listPins(ug_pin_list& pins) override;
    void setupFromXml(IKvAudioMaster* master, TiXmlElement* element) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    std::u16string listText;
    std::vector<int16_t> values{0};
    int32_t input = 0;
    int16_t listOut = 0;
    int16_t output = ug_voltage_to_enum::kNone;
};

// The "EnumList" of the last plug element that has one (empty when none).
std::u16string readEnumListAttribute(TiXmlElement* element);
