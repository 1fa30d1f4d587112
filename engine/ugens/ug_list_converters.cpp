/*
 * Turns audio levels or integer indices into values from an enumeration list. setupFromXml fetches
 * the list text, createClone hands it to copies, and open parses it into values, so open must come
 * after the text is set. From then on onPlugStateChange looks up the item and sends its value when
 * it differs from the last one sent. The voltage converters also watch a running input sample by
 * sample, but look up again only when it leaves the window around the current item.
 */
#include "engine/ugens/ug_list_converters.h"

#include "engine/ugens/UnitMechanics.h"
#include "sdk/EnumList.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>

namespace {
enum Pin { kSignalIn, kListOut };
}

std::vector<int16_t> parseListValues(const std::u16string& listText) {
    std::vector<int16_t> values;
    EnumListIterator it(listText);
    for (it.first(); !it.isDone(); it.next())
        values.push_back(static_cast<int16_t>(it.value));
    // The lookups index the list and use its size minus one without checking, so it must hold at
    // least one value.
    if (values.empty())
        values.push_back(0); // an empty list is the one value 0
    return values;
}

std::u16string readEnumListAttribute(TiXmlElement* element) {
    std::u16string list;
    // A null element or one without "Plugs" gives an empty text, which open later turns into the
    // single value 0.
    const TiXmlElement* plugs = element ? element->FirstChildElement("Plugs") : nullptr;
    for (const TiXmlElement* p = plugs ? plugs->FirstChildElement() : nullptr; p; p = p->NextSiblingElement())
        if (const char* text = p->Attribute("EnumList"))
            list = utf8ToWide(text);
    return list;
}

// ---- Voltage To List ---------------------------------------------------------------------

void ug_voltage_to_enum::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Signal in", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"Input signal", &in_);
    listPin(pins, &listOut, u"List Out", DR_OUT, DT_ENUM, u"0", u"", 0, u"", nullptr);
}

void ug_voltage_to_enum::setupFromXml(IKvAudioMaster* master, TiXmlElement* element) {
    ug_base::setupFromXml(master, element);
    listText = readEnumListAttribute(element);
}

ug_base* ug_voltage_to_enum::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    // clone() makes a unit with default fields, so the text is carried over here. The parsed
    // values are not copied; the copy builds them in its own open. The cast also matches the
    // derived ug_voltage_to_enum2.
    if (auto* converter = dynamic_cast<ug_voltage_to_enum*>(copy))
        converter->listText = listText;
    return copy;
}

int ug_voltage_to_enum::open() {
    ug_base::open();
    values = parseListValues(listText);
    // An ordinary level lies below this window, so the first streamed sample is looked up.
    windowLow = windowHigh = 1e8f;
    output = kNone;
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

int ug_voltage_to_enum::indexFor(float level, int count) {
    // With 4 items a level of 0.6 gives floor(3 * 0.6 + 0.5) = 2.
    return ugens::guardedIndex(std::floor(static_cast<float>(count - 1) * level + 0.5f), count - 1);
}

void ug_voltage_to_enum::setHysteresis(int index) {
    const int n = static_cast<int>(values.size());
    // The window is the item's share of n equal bands, widened by a third of a band on each side:
    // item 1 of 4 gets about 0.167 to 0.583. The end items are open outwards, so levels beyond the
    // range cause no new lookups.
    const float d = static_cast<float>(std::max(n, 1));
    windowLow = index == 0 ? -1e8f : (static_cast<float>(index) - 0.33333334f) / d;
    windowHigh = index == n - 1 ? 1e8f : (static_cast<float>(index) + 1.3333334f) / d;
}

void ug_voltage_to_enum2::setHysteresis(int index) {
    const int n = static_cast<int>(values.size());
    // A single item needs no window, and n - 1 would make the divisor zero.
    if (n < 2) {
        windowLow = -1e8f;
        windowHigh = 1e8f;
        return;
    }
    const float d = static_cast<float>(n - 1);
    // The window is centred on index / (n - 1) and reaches two thirds of a step each way, while
    // indexFor switches at half a step. Item 1 of 4 holds from about 0.111 to 0.556, although
    // rounding alone would change at 0.167 and 0.5.
    windowLow = index == 0 ? -1e8f : (static_cast<float>(index) - 0.6666666f) / d;
    windowHigh = index == n - 1 ? 1e8f : (static_cast<float>(index) + 0.6666666f) / d;
}

void ug_voltage_to_enum::map(float level, int64_t time) {
    if (std::isnan(level))
        return; // not a level: the output keeps its value
    const int index = indexFor(level, static_cast<int>(values.size()));
    const int16_t value = values[static_cast<size_t>(index)];
    // Neighbouring items may share a value; then nothing is sent and the window stays where it
    // was.
    if (value == output)
        return;
    // listOut is the variable bound to the output pin, so it is set before the transmit.
    output = listOut = value;
    plugs[kListOut]->transmitCurrentValue(time);
    setHysteresis(index);
}

void ug_voltage_to_enum::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (plug->index != kSignalIn)
        return;
    // The level at the change is mapped at once, so a still input needs no routine afterwards and
    // the unit can sleep.
    map(plug->getCurrentSample(), time);
    if (state == ST_RUN)
        setSubProcess(&ug_voltage_to_enum::processStreaming);
    else
        setSubProcess(&ug_base::sleepIfIdle);
}

void ug_voltage_to_enum::processStreaming(int start, int count) {
    const float* in = in_ + start;
    for (int i = 0; i < count; ++i) {
        const float v = in[i];
        // NaN fails both comparisons and is passed over here.
        if (v < windowLow || v > windowHigh)
            map(v, sampleClock + i);
    }
}

// ---- Int To List -------------------------------------------------------------------------

void ug_int_to_enum::listPins(ug_pin_list& pins) {
    listPin(pins, &input, u"Signal in", DR_IN, DT_INT, u"0", u"", 0, u"", nullptr);
    listPin(pins, &listOut, u"List Out", DR_OUT, DT_ENUM, u"0", u"", 0, u"", nullptr);
}

void ug_int_to_enum::setupFromXml(IKvAudioMaster* master, TiXmlElement* element) {
    ug_base::setupFromXml(master, element);
    listText = readEnumListAttribute(element);
}

ug_base* ug_int_to_enum::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    if (auto* converter = dynamic_cast<ug_int_to_enum*>(copy))
        converter->listText = listText;
    return copy;
}

int ug_int_to_enum::open() {
    ug_base::open();
    values = parseListValues(listText);
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

void ug_int_to_enum::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index != kSignalIn)
        return;
    const int last = static_cast<int>(values.size()) - 1;
    // Indices outside the list go to its ends: with 4 values, -3 picks the first and 9 the last.
    const int index = std::clamp(input, 0, last);
    const int16_t value = values[static_cast<size_t>(index)];
    if (value == output)
        return;
    output = listOut = value;
    plugs[kListOut]->transmitCurrentValue(time);
}
