// The raw form of every pin data type, the pins' data type and direction numbers, and how
// value events (inline and out-of-line data) reach input pins.
#include "sdk/MpBase.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds copies, because the pin that produced the values is gone once roundTrip returns.
struct RawResult {
    int datatype;
    Bytes raw;
    bool updatedAfter; // the flag behind the value, to see that nothing wrote past the value
};

// Feeds bytes in as a host would and reads back the pin's own raw form. The two can differ in
// length: a bool takes 4 bytes and gives back 1.
template <class Pin> RawResult roundTrip(const Bytes& input) {
    // A new pin for each case, so bytes that a short input does not reach show the initial value.
    // That is how {9, 9} becomes {9, 9, 0, 0} for an int.
    Pin pin;
    pin.setValueRaw(static_cast<int32_t>(input.size()), input.data());
    const auto* raw = static_cast<const uint8_t*>(pin.getRawData());
    return {pin.getDatatype(), Bytes(raw, raw + pin.getByteSize()), pin.isUpdated()};
}

Bytes utf16(const std::u16string& s) {
    return tavrix::test::rawForHost(s);
}

// Each pin class is a different type, so the row stores a pointer to the matching roundTrip
// instance and one loop can run them all.
struct RawCase {
    const char* name;
    RawResult (*run)(const Bytes&);
    Bytes input;
    int datatype;
    Bytes expected;
};

// Multi-byte values are in little-endian order: {0, 0, 0x80, 0x3F} is 1.0f and {0xFE, 0xFF, 0xFF,
// 0xFF} is -2. Inputs longer than the value end in non-zero bytes, so a write past its end could
// show up in the updated flag.
const RawCase rawCases[] = {
    {"enum: 4 bytes copied", roundTrip<EnumInPin>, {1, 2, 3, 4}, DT_ENUM, {1, 2, 3, 4}},
    {"wide text: size / 2 code units", roundTrip<StringInPin>, utf16(u"abc"), DT_TEXT, utf16(u"abc")},
    {"wide text: an odd byte is dropped",
     roundTrip<StringInPin>,
     {'a', 0, 'b', 0, 'c'},
     DT_TEXT,
     utf16(u"ab")},
    {"wide text: empty", roundTrip<StringInPin>, {}, DT_TEXT, {}},
    {"double: 8 bytes",
     roundTrip<DoubleInPin>,
     {1, 2, 3, 4, 5, 6, 7, 8},
     DT_DOUBLE,
     {1, 2, 3, 4, 5, 6, 7, 8}},
    {"bool: a 4-byte 2 is true", roundTrip<BoolInPin>, {2, 0, 0, 0}, DT_BOOL, {1}},
    {"bool: a 4-byte value with only its high byte set is true",
     roundTrip<BoolInPin>,
     {0, 0, 0, 1},
     DT_BOOL,
     {1}},
    {"bool: a 4-byte 0 is false", roundTrip<BoolInPin>, {0, 0, 0, 0}, DT_BOOL, {0}},
    {"bool: a 1-byte value reads that byte", roundTrip<BoolInPin>, {7}, DT_BOOL, {1}},
    {"bool: any other size reads the first byte", roundTrip<BoolInPin>, {0, 1}, DT_BOOL, {0}},
    {"float: 4 bytes", roundTrip<FloatInPin>, {0, 0, 0x80, 0x3F}, DT_FLOAT, {0, 0, 0x80, 0x3F}},
    {"float: never more than its width",
     roundTrip<FloatInPin>,
     {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF},
     DT_FLOAT,
     {1, 2, 3, 4}},
    {"int: 4 bytes", roundTrip<IntInPin>, {0xFE, 0xFF, 0xFF, 0xFF}, DT_INT, {0xFE, 0xFF, 0xFF, 0xFF}},
    {"int: a short value fills its first bytes", roundTrip<IntInPin>, {9, 9}, DT_INT, {9, 9, 0, 0}},
    {"int64: 8 bytes", roundTrip<Int64InPin>, {8, 7, 6, 5, 4, 3, 2, 1}, DT_INT64, {8, 7, 6, 5, 4, 3, 2, 1}},
    {"int64: never more than its width", roundTrip<Int64InPin>, Bytes(12, 0xAA), DT_INT64, Bytes(8, 0xAA)},
    {"blob: its bytes",
     roundTrip<BlobInPin>,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     DT_BLOB,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"blob: empty", roundTrip<BlobInPin>, {}, DT_BLOB, {}},
    {"text8: its bytes, no terminator",
     roundTrip<Text8InPin>,
     {'h', 'e', 'l', 'l', 'o'},
     DT_TEXT8,
     {'h', 'e', 'l', 'l', 'o'}},
};

TEST(SdkPinRawForm, EveryDataTypeKeepsItsRawForm) {
    for (const auto& c : rawCases) {
        const auto result = c.run(c.input);
        EXPECT_EQ(result.datatype, c.datatype) << c.name;
        EXPECT_EQ(result.raw, c.expected) << c.name;
        // Setting the raw value does not mark the pin as updated, so a true flag here would come
        // from bytes written past the value.
        EXPECT_FALSE(result.updatedAfter) << c.name;
    }
}

TEST(SdkPinRawForm, DatatypeAndDirectionOfEveryPinClass) {
    // The pin is held through its base class, so the answers come from the virtual calls a module
    // would use. The unique_ptr makes a Case movable but not copyable.
    struct Case {
        const char* name;
        std::unique_ptr<MpPinBase> pin;
        int datatype;
        int direction;
    };
    // The expected numbers are written out instead of using the DT_ names, so renumbering those
    // constants fails here. Direction 0 is an input and 1 an output.
    Case cases[] = {
        {"FloatInPin", std::make_unique<FloatInPin>(), 6, 0},
        {"FloatOutPin", std::make_unique<FloatOutPin>(), 6, 1},
        {"EnumInPin", std::make_unique<EnumInPin>(), 0, 0},
        {"EnumOutPin", std::make_unique<EnumOutPin>(), 0, 1},
        {"StringInPin", std::make_unique<StringInPin>(), 1, 0},
        {"StringOutPin", std::make_unique<StringOutPin>(), 1, 1},
        {"DoubleInPin", std::make_unique<DoubleInPin>(), 3, 0},
        {"BoolOutPin", std::make_unique<BoolOutPin>(), 4, 1},
        {"IntInPin", std::make_unique<IntInPin>(), 8, 0},
        {"Int64OutPin", std::make_unique<Int64OutPin>(), 9, 1},
        {"BlobOutPin", std::make_unique<BlobOutPin>(), 10, 1},
        {"Text8InPin", std::make_unique<Text8InPin>(), 12, 0},
        {"AudioInPin", std::make_unique<AudioInPin>(), 5, 0},
        {"AudioOutPin", std::make_unique<AudioOutPin>(), 5, 1},
        {"SmartAudioPin", std::make_unique<SmartAudioPin>(), 5, 1},
        {"MidiInPin", std::make_unique<MidiInPin>(), 2, 0},
        {"MidiOutPin", std::make_unique<MidiOutPin>(), 2, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pin->getDatatype(), c.datatype) << c.name;
        EXPECT_EQ(c.pin->getDirection(), c.direction) << c.name;
        // These pins were not added to a module, so they have no id and no owner yet.
        EXPECT_EQ(c.pin->getId(), -1) << c.name;
        EXPECT_EQ(c.pin->getPlugin(), nullptr) << c.name;
    }
    // Only a MIDI input brings its own handler.
    EXPECT_NE(MidiInPin().getDefaultEventHandler(), nullptr);
    EXPECT_EQ(MidiOutPin().getDefaultEventHandler(), nullptr);
    EXPECT_EQ(FloatInPin().getDefaultEventHandler(), nullptr);
}

// 0 float, 1 wide text, 2 blob, 3 bool, 4 double.
class InputsModule : public MpBase2 {
public:
    // Ids follow the order of these calls, and the events in the test address pins by them.
    // Reordering the calls would send values to the wrong pins.
    InputsModule() {
        addPin(f);
        addPin(text);
        addPin(blob);
        addPin(flag);
        addPin(d);
    }
    void onSetPins() override {
        // The letters follow this expression, not the order of the events. The bool pin uses "q"
        // because "f" and "b" are taken.
        seen.push_back((f.isUpdated() ? "f" : "") + std::string(text.isUpdated() ? "t" : "") +
                       (blob.isUpdated() ? "b" : "") + (flag.isUpdated() ? "q" : "") +
                       (d.isUpdated() ? "d" : ""));
    }
    FloatInPin f;
    StringInPin text;
    BlobInPin blob;
    BoolInPin flag;
    DoubleInPin d;
    // One string is added per onSetPins call, so the length also tells how often it was called.
    std::vector<std::string> seen;
};

TEST(SdkPinRawForm, ValueEventsCarryInlineAndOutOfLineData) {
    InputsModule module;
    tavrix::test::SdkEventChain chain;
    const uint8_t three[3] = {7, 8, 9};
    chain
        .pinValue(0, 0, 0.5f)                          // inline, 4 bytes
        .pinValue(0, 1, std::u16string(u"ten chars!")) // 20 bytes: out of line
        .pinValueRaw(0, 2, three, 3)                   // inline, 3 bytes
        .pinValue(0, 3, true)                          // 4-byte int
        .pinValue(0, 4, 0.125);                        // inline, 8 bytes
    // All five events are at position 0, so they are applied before one common onSetPins call.
    // That is why seen holds the single entry "ftbqd" and not five entries.
    module.process(4, chain.head());
    EXPECT_EQ(module.f.getValue(), 0.5f);
    EXPECT_EQ(module.text.getValue(), u"ten chars!");
    EXPECT_EQ(module.blob.getValue(), MpBlob(3, three));
    EXPECT_TRUE(module.flag.getValue());
    EXPECT_EQ(module.d.getValue(), 0.125);
    EXPECT_EQ(module.seen, (std::vector<std::string>{"ftbqd"}));

    // A size above eight bytes without out-of-line data is read as the eight inline bytes.
    gmpi::MpEvent e{};
    // parm1 is the pin id and parm2 the size in bytes. The empty initializer leaves the
    // out-of-line pointer null, which is the condition this part tests.
    e.eventType = gmpi::EVENT_PIN_SET;
    e.parm1 = 1;
    e.parm2 = 1000;
    const char16_t units[4] = {u'w', u'x', u'y', u'z'};
    // The inline data spans two 4-byte fields: "wx" goes into parm3 and "yz" into parm4. The
    // claimed size of 1000 is cut to these eight bytes, which make four code units.
    std::memcpy(&e.parm3, units, 4);
    std::memcpy(&e.parm4, units + 2, 4);
    module.process(4, &e);
    EXPECT_EQ(module.text.getValue(), u"wxyz");
    // A negative size is an empty value.
    e.parm2 = -5;
    // The inline bytes still hold "wxyz", so the empty text comes from the size alone and must
    // replace the value set before.
    module.process(4, &e);
    EXPECT_EQ(module.text.getValue(), u"");
}

} // namespace
