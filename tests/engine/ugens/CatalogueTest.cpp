// Every built-in unit generator is registered under its type id with the registration
// numbers or names, flags and pins of the catalogue. One table, one block of rows per family
// of units; a family adds its block when it is built.
#include "engine/hosting/ug_plugin3.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the built-in unit generators against a hand-written table of their registrations. Each
// family function returns a block of rows, catalogue() joins the blocks, and the test looks up
// each row's id in the ModuleFactory and compares what it finds field by field. The Registration
// value of a row decides which columns are compared, so the others are only placeholders. The test
// then makes one unit per row in a fresh graph and compares its plug count with the pins listed.
// The built-ins and the SDK hosting have to be installed before the first lookup.
enum class Registration {
    kLegacy,    // registerLegacyModule(id, number1, number2, ...)
    kNamed,     // registerNamedLegacyModule(id, name, category, ...)
    kStatic,    // ModuleFactory::registerStaticModule(record)
    kSdk,       // registerModuleFactoryXml(0, module XML, factory): an SDK module
};

// One expected pin. The place of a row in its list is part of the expectation: the test reads pins
// by position, and without an explicit id the position is also the expected pin id. Inserting or
// reordering a row therefore shifts the ids of the pins after it. Name, metadata and flags are
// compared exactly; only the default text is normalised first.
struct PinRow {
    const char16_t* name;
    int direction;
    int datatype;
    const char16_t* defaultText; // as written in the pin list; compared normalised
    const char16_t* metadata;
    uint32_t flags;
    // Any negative value means "use the position". Rows that leave the field out get -1 from this
    // initialiser, so a pin at position 2 is expected to have id 2.
    int32_t id = -1; // the pin id when the module's XML gives one; else its position
};

// One expected unit. The helper functions fill this struct by position, so a change in the field
// order has to be carried into each of them. The text fields are plain pointers that the rows fill
// from string literals, which live for the whole program; a pointer to a temporary string would
// dangle once the block function returns.
struct CatalogueRow {
    const char16_t* id;
    Registration registration;
    int32_t number1; // legacy
    int32_t number2;
    const char16_t* name; // named
    const char16_t* category;
    // Written without MODULE_FLAG_OWN_PIN_LIST, which the test adds itself for legacy and named
    // rows.
    int32_t flags; // as registered
    std::vector<PinRow> pins;
};

constexpr int IN = DR_IN;
constexpr int OUT = DR_OUT;
constexpr uint32_t NL = PF_NONLINEAR_AUDIO_INPUT; // the unnamed bit 0x1
constexpr uint32_t LIN = PF_LINEAR_INPUT;

// Builds a row that is checked by its two numbers. Name and category stay null, because the test
// does not read them for kLegacy; a legacy row that needs its name checked would need a new
// comparison there as well.
CatalogueRow legacy(const char16_t* id, int32_t n1, int32_t n2, int32_t flags, std::vector<PinRow> pins) {
    return {id, Registration::kLegacy, n1, n2, nullptr, nullptr, flags, std::move(pins)};
}

// ---- Arithmetic, comparison and level --------------------------------------------------------
std::vector<CatalogueRow> arithmeticAndLevelRows() {
    // Only the first input is linear here. Divide and Multiply share this list, while Subtract,
    // with both inputs nonlinear, spells out its own.
    const std::vector<PinRow> mathPins0Linear = {
        {u"Input 1", IN, DT_AUDIO, u"8", u"", LIN},
        {u"Input 2", IN, DT_AUDIO, u"8", u"", NL},
        {u"Output", OUT, DT_AUDIO, u"0", u"", 0},
    };
    // Both inputs are linear. Despite the name, this list serves Ring Modulator and Level Adj, not
    // Multiply, so an edit here changes what is expected of those two units.
    const std::vector<PinRow> multiplierPins = {
        {u"Input 1", IN, DT_AUDIO, u"8", u"", LIN},
        {u"Input 2", IN, DT_AUDIO, u"8", u"", LIN},
        {u"Output", OUT, DT_AUDIO, u"0", u"", 0},
    };
    // Float Adder2 is the exception in this block: it expects flags 0 where the others expect 256,
    // and its output comes before its input, so "Out" has id 0 and "In" has id 1. The second
    // number is no unique key, since Divide, Multiply and Subtract all carry 312; a unit is found
    // by its id text alone.
    return {
        legacy(u"Float Adder2", 155, 32829, 0,
               {{u"Out", OUT, DT_AUDIO, u"0", u"", 0}, {u"In", IN, DT_AUDIO, u"0", u"", PF_ADDER_INPUT | LIN}}),
        legacy(u"Divide", 507, 312, 256, mathPins0Linear),
        legacy(u"Multiply", 506, 312, 256, mathPins0Linear),
        legacy(u"Subtract", 508, 312, 256,
               {{u"Input 1", IN, DT_AUDIO, u"8", u"", NL},
                {u"Input 2", IN, DT_AUDIO, u"8", u"", NL},
                {u"Output", OUT, DT_AUDIO, u"0", u"", 0}}),
        legacy(u"Ring Modulator", 461, 317, 256, multiplierPins),
        legacy(u"Level Adj", 411, 303, 256, multiplierPins),
        legacy(u"Quantiser", 503, 303, 256,
               {{u"Signal In", IN, DT_AUDIO, u"0", u"", NL},
                {u"Step Size", IN, DT_AUDIO, u"1", u"", NL},
                {u"Signal Out", OUT, DT_AUDIO, u"", u"", 0}}),
        legacy(u"Clipper", 419, 317, 256,
               {{u"Signal In", IN, DT_AUDIO, u"0", u"", NL},
                {u"Hi Limit", IN, DT_AUDIO, u"5", u"", NL},
                {u"Lo Limit", IN, DT_AUDIO, u"-2", u"-100, 0, 0, -10", NL},
                {u"Signal Out", OUT, DT_AUDIO, u"", u"", 0}}),
        legacy(u"Comparator", 498, 303, 256,
               {{u"Input A", IN, DT_AUDIO, u"8", u"", NL},
                {u"Input B", IN, DT_AUDIO, u"8", u"", NL},
                {u"Output", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Hi Out Val", IN, DT_FLOAT, u"5", u"", 0},
                {u"Lo Out Val", IN, DT_FLOAT, u"-5", u"", 0}}),
        legacy(u"Rectifier", 451, 303, 256,
               {{u"Signal in", IN, DT_AUDIO, u"0", u"", NL}, {u"Signal Out", OUT, DT_AUDIO, u"", u"", 0}}),
        legacy(u"Sample and Hold", 465, 144, 256,
               {{u"Audio", IN, DT_AUDIO, u"8", u"", LIN},
                {u"Hold", IN, DT_AUDIO, u"8", u"", NL},
                {u"Output", OUT, DT_AUDIO, u"0", u"", 0}}),
        legacy(u"Peak Follower", 441, 303, 256,
               {{u"Signal in", IN, DT_AUDIO, u"0", u"", NL},
                {u"Attack", IN, DT_AUDIO, u"8", u"", NL},
                {u"Decay", IN, DT_AUDIO, u"7", u"", NL},
                {u"Signal Out", OUT, DT_AUDIO, u"0", u"", 0}}),
        legacy(u"Monostable", 489, 325, 256,
               {{u"Signal in", IN, DT_AUDIO, u"0", u"", NL},
                {u"Pulse Length (ds)", IN, DT_AUDIO, u"0.1", u"", NL},
                {u"Signal Out", OUT, DT_AUDIO, u"", u"", 0}}),
    };
}

// ---- Gain, pan, cross-fade and one-pole filters ------------------------------------------------
std::vector<CatalogueRow> gainPanFilterRows() {
    // Pan and X-Mix share this list text for "Fade Law". Metadata is compared character by
    // character, so the missing space in "Equal Power(+3dB)" is part of the expectation.
    const char16_t* laws = u"Equal Intensity (0dB), Equal Power(+3dB), Sqr Root";
    // Shared by the low-pass and the high-pass unit. The trailing space in the "Freq Scale" list
    // must stay, because metadata is not trimmed before comparing. This "Freq Scale" also carries
    // NL, unlike the pin of the same name on the oscillators, so the two rows are not
    // interchangeable.
    const std::vector<PinRow> onePolePins = {
        {u"Signal", IN, DT_AUDIO, u"0", u"", LIN},
        {u"Pitch", IN, DT_AUDIO, u"5", u"", NL},
        {u"Output", OUT, DT_AUDIO, u"0", u"", 0},
        {u"Freq Scale", IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ", PF_MINIMISED | NL},
    };
    // Inputs and outputs are mixed in registration order, not grouped. In Pan, for example, the
    // outputs sit at positions 2 and 3 and "Volume" follows at 4; moving it next to the other
    // inputs would make the expected ids wrong.
    return {
        legacy(u"VCA", 413, 303, 256,
               {{u"Signal", IN, DT_AUDIO, u"0", u"", LIN},
                {u"Volume", IN, DT_AUDIO, u"8", u"", NL},
                {u"Output", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Response Curve", IN, DT_ENUM, u"1", u"Exponential=1,Linear,Decibel,Decibel (old)=0", 0}}),
        legacy(u"Pan", 437, 303, 256,
               {{u"Input", IN, DT_AUDIO, u"0", u"", LIN},
                {u"Pan", IN, DT_AUDIO, u"0", u"5,-5,5,-5", NL},
                {u"Left Out", OUT, DT_AUDIO, u"5", u"", 0},
                {u"Right Out", OUT, DT_AUDIO, u"5", u"", 0},
                {u"Volume", IN, DT_AUDIO, u"8", u"", NL},
                {u"Fade Law", IN, DT_ENUM, u"1", laws, PF_MINIMISED}}),
        legacy(u"X-Mix", 442, 303, 256,
               {{u"Input A", IN, DT_AUDIO, u"0", u"", LIN},
                {u"Input B", IN, DT_AUDIO, u"0", u"", LIN},
                {u"Mix", IN, DT_AUDIO, u"0", u"5,-5,5,-5", NL},
                {u"Signal Out", OUT, DT_AUDIO, u"", u"", 0},
                {u"Fade Law", IN, DT_ENUM, u"1", laws, PF_MINIMISED}}),
        legacy(u"1 Pole LP", 458, 301, 256, onePolePins),
        legacy(u"1 Pole HP", 501, 301, 256, onePolePins),
    };
}

// ---- Control values, lists and switches --------------------------------------------------------
CatalogueRow named(const char16_t* id, const char16_t* name, const char16_t* category, int32_t flags,
                   std::vector<PinRow> pins) {
    // The two zeros only fill the number columns. A kNamed row is checked by name, category and
    // flags, so the registered numbers may be anything.
    return {id, Registration::kNamed, 0, 0, name, category, flags, std::move(pins)};
}
CatalogueRow staticRecord(const char16_t* id, std::vector<PinRow> pins) {
    // 0x100 is a minimum here, not the exact value: for kStatic the test only asks that these bits
    // are set and accepts others beside them. It equals the 256 written in the legacy rows.
    return {id, Registration::kStatic, 0, 0, nullptr, nullptr, 0x100, std::move(pins)};
}

// Expected rows for fixed values, panel controls, converters and switches. The panel controls
// share a block of leading pins through controlPins, so their own pins do not start at position 0.
std::vector<CatalogueRow> controlValueRows() {
    constexpr uint32_t MIN = PF_MINIMISED;
    constexpr uint32_t PRIV = PF_PRIVATE;
    // Contains PF_AUTO_DUPLICATE, so such a pin is not counted as fixed. The "Fixed Values" units
    // have this one pin only, and a newly made one is expected to have no plugs at all.
    constexpr uint32_t SPARE_OUT = PF_AUTO_RENAME | PF_AUTO_DUPLICATE | PF_SETTABLE_OUTPUT | PF_CONTAINER_SPARE;
    // Puts the six pins common to Slider, List Entry and Text Entry in front of the unit's own
    // pins. The common pins take positions 0 to 5, so adding one here moves the expected id of
    // each own pin in all three units.
    auto controlPins = [](std::vector<PinRow> own) {
        std::vector<PinRow> pins = {
            {u"Channel", IN, DT_ENUM, u"-1", u"", PF_IGNORE_PATCH_CHANGE | PRIV | NL},
            {u"MIDI In", IN, DT_MIDI, u"0", u"", PRIV},
            {u"MIDI Out", OUT, DT_MIDI, u"", u"", PRIV},
            {u"MIDI Controller ID", IN, DT_ENUM, u"-1", u"", PRIV | NL},
            {u"Ignore Program Change", IN, DT_BOOL, u"0", u"", PRIV},
            {u"MIDI NRPN", IN, DT_ENUM, u"0", u"range 0,16255", PRIV},
        };
        // The own pins must go at the end. For Slider, "Signal Out" lands at position 6 and
        // "patchValue" at 12; for Text Entry, whose own list has three pins, "patchValue" lands at
        // 8.
        pins.insert(pins.end(), own.begin(), own.end());
        return pins;
    };
    // The same pin is used by three controls but at different positions: 11 in Slider, 8 in List
    // Entry and 7 in Text Entry. It can be shared because it carries no fixed id.
    const PinRow showTitle = {u"Show Title On Panel", IN, DT_BOOL, u"1", u"", MIN};
    // VoltsToFloat and VoltsToFloat2 are expected to have identical pins. Some items in the
    // "Response" list have a space after the comma and some do not; the comparison sees the
    // difference, so the text should not be tidied.
    const std::vector<PinRow> voltsToFloatPins = {
        {u"Volts In", IN, DT_AUDIO, u"", u"None,Fast (4 samp),Smooth (30ms)", LIN},
        {u"Response", IN, DT_ENUM, u"4",
         u"dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS, Clip Detect", 0},
        {u"Update Rate", IN, DT_ENUM, u"10", u"1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40,60 Hz=60", 0},
        {u"Float Out", OUT, DT_FLOAT, u"", u"", 0},
    };
    // Two units share these pins and differ only in their registration numbers. KV Int To List has
    // its own list because its input is DT_INT, not DT_AUDIO.
    const std::vector<PinRow> voltageToListPins = {{u"Signal in", IN, DT_AUDIO, u"0", u"", LIN},
                                                   {u"List Out", OUT, DT_ENUM, u"0", u"", 0}};
    // Legacy and named flags are compared exactly, so each extra bit must be in the number: IO Mod
    // has 260, which is 256 + 4, and the panel controls have 384, which is 256 + 128. KV Default
    // Setter has an empty pin list, which is a real expectation: the registered unit must have no
    // pins and a new one no plugs.
    return {
        legacy(u"Fixed Values", 462, 32828, 256, {{u"Spare Value", OUT, DT_AUDIO, u"0", u"", SPARE_OUT}}),
        named(u"KV:Fixed Values_Text", u"Fixed Values (text)", u"Controls", 256,
              {{u"Spare Value", OUT, DT_TEXT, u"", u"", SPARE_OUT}}),
        named(u"KV:Fixed Values_Float", u"Fixed Values (float)", u"Controls", 256,
              {{u"Spare Value", OUT, DT_FLOAT, u"", u"", SPARE_OUT}}),
        named(u"KV:Fixed Values_Int", u"Fixed Values (int)", u"Controls", 256,
              {{u"Spare Value", OUT, DT_INT, u"", u"", SPARE_OUT}}),
        named(u"KV:Fixed Values_Bool", u"Fixed Values (bool)", u"Controls", 256,
              {{u"Spare Value", OUT, DT_BOOL, u"", u"", SPARE_OUT}}),
        legacy(u"KV Default Setter", 151, 32829, 256, {}),
        legacy(u"IO Mod", 404, 0, 260,
               {{u"Spare", IN, DT_AUDIO, u"0", u"",
                 PF_CONTAINER_IO_PLUG | PF_AUTO_DUPLICATE | PF_AUTO_RENAME | PF_CONTAINER_SPARE | NL}}),
        legacy(u"Slider", 405, 144, 384,
               controlPins({{u"Signal Out", OUT, DT_AUDIO, u"", u"", PF_AUTO_CONFIGURE_PARAMETER},
                            {u"Lo Value", IN, DT_FLOAT, u"0", u"", PRIV},
                            {u"Hi Value", IN, DT_FLOAT, u"10", u"", PRIV},
                            {u"Appearance", IN, DT_ENUM, u"1",
                             u"None=-1,Plain Slider, Vert Slider, Horiz Slider, Knob, Button, Button (toggle),Plain "
                             u"Button, Small Knob, Small Button, Small Button (Toggle)",
                             MIN},
                            {u"Show Readout", IN, DT_BOOL, u"1", u"", MIN},
                            showTitle,
                            {u"patchValue", IN, DT_FLOAT, u"0", u"", PRIV | PF_PARAMETER}})),
        legacy(u"List Entry", 407, 32828, 384,
               controlPins({{u"Choice", OUT, DT_ENUM, u"", u"", PF_AUTO_CONFIGURE_PARAMETER},
                            {u"Appearance", IN, DT_ENUM, u"0",
                             u"Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary Switch, "
                             u"Rotary (No Text), Up/Down Select",
                             MIN},
                            showTitle,
                            {u"patchValue", IN, DT_ENUM, u"0", u"", PRIV | PF_PARAMETER}})),
        legacy(u"Text Entry", 406, 32828, 384,
               controlPins({{u"Text Out", OUT, DT_TEXT, u"0", u"", PF_AUTO_CONFIGURE_PARAMETER},
                            showTitle,
                            {u"patchValue", IN, DT_TEXT, u"0", u"", PRIV | PF_PARAMETER}})),
        staticRecord(u"FloatToVolts", {{u"Smoothing", IN, DT_ENUM, u"2", u"None,Fast (4 samp),Smooth (30ms)", 0},
                                       {u"Float In", IN, DT_FLOAT, u"", u"", 0},
                                       {u"Volts Out", OUT, DT_AUDIO, u"", u"", 0}}),
        staticRecord(u"VoltsToFloat", voltsToFloatPins),
        staticRecord(u"VoltsToFloat2", voltsToFloatPins),
        legacy(u"Voltage To List", 499, 144, 256, voltageToListPins),
        legacy(u"Voltage To List2", 487, 299, 256, voltageToListPins),
        legacy(u"KV Int To List", 135, 299, 256,
               {{u"Signal in", IN, DT_INT, u"0", u"", 0}, {u"List Out", OUT, DT_ENUM, u"0", u"", 0}}),
        legacy(u"Switch (1->Many)", 438, 239, 256,
               {{u"Choice", IN, DT_ENUM, u"0", u"{AUTO}", 0},
                {u"Input", IN, DT_AUDIO, u"0", u"", LIN},
                {u"Spare Output", OUT, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE | PF_AUTO_RENAME | PF_CONTAINER_SPARE}}),
        legacy(u"Switch (Many->1)", 439, 239, 256,
               {{u"Choice", IN, DT_ENUM, u"0", u"{AUTO}", 0},
                {u"Output", OUT, DT_AUDIO, u"", u"", 0},
                {u"Spare Input", IN, DT_AUDIO, u"", u"",
                 LIN | PF_AUTO_DUPLICATE | PF_AUTO_RENAME | PF_CONTAINER_SPARE}}),
        legacy(u"random", 148, 144, 256,
               {{u"Trigger in", IN, DT_BOOL, u"1", u"", NL}, {u"Output", OUT, DT_AUDIO, u"", u"", 0}}),
    };
}

// ---- Delay lines and look-ahead ----------------------------------------------------------------
std::vector<CatalogueRow> delayRows() {
    // Delay and Delay2 have the same six pins and differ in three texts: the default and the
    // metadata of "Modulation", and the default delay time. Anything else changed in this lambda
    // applies to both units.
    auto delayPins = [](const char16_t* modulation, const char16_t* metadata, const char16_t* time) {
        return std::vector<PinRow>{
            {u"Signal In", IN, DT_AUDIO, u"", u"", LIN},
            {u"Modulation", IN, DT_AUDIO, modulation, metadata, NL},
            {u"Signal Out", OUT, DT_AUDIO, u"", u"", 0},
            {u"Delay Time (secs)", IN, DT_FLOAT, time, u"", PF_MINIMISED},
            {u"Interpolate Output", IN, DT_BOOL, u"0", u"", PF_MINIMISED},
            {u"Feedback", IN, DT_AUDIO, u"0", u"10,0,10,0", NL},
        };
    };
    // Compensated Delay and Lookahead2 look alike but cannot share a list: the name, default and
    // flags of the first pin differ, and so does the default of the output, "0" against "5".
    return {
        legacy(u"Delay", 417, 32829, 256, delayPins(u"5", u"5,-5,5,-5", u"0.25")),
        legacy(u"Delay2", 517, 144, 256, delayPins(u"10", u"10,0,10,0", u"1.0")),
        named(u"Compensated Delay", u"Compensated Delay", u"Effects", 256,
              {{u"Latency (ms)", IN, DT_FLOAT, u"0", u"", PF_MINIMISED},
               {u"Signal In", IN, DT_AUDIO, u"0", u"", LIN},
               {u"Signal Out", OUT, DT_AUDIO, u"0", u"", 0}}),
        named(u"Lookahead2", u"Lookahead2", u"Special", 256,
              {{u"ms", IN, DT_FLOAT, u"1", u"", 0},
               {u"Signal In", IN, DT_AUDIO, u"0", u"", LIN},
               {u"Signal Out", OUT, DT_AUDIO, u"5", u"", 0}}),
        named(u"KV: Cancellation Helper", u"Cancellation Helper", u"Debug", 256, {}),
    };
}

// ---- Wave files ----------------------------------------------------------------------------------
std::vector<CatalogueRow> waveFileRows() {
    // The datatype is part of the check, so "Time Limit" must stay DT_DOUBLE even though the delay
    // units keep their time in a DT_FLOAT pin. "Play Wavefile" is the one pin here that also
    // carries PF_PRIVATE; leaving that bit out would fail the exact flag comparison.
    return {
        legacy(u"Wave Player", 522, 323, 256,
               {{u"Gate", IN, DT_AUDIO, u"10", u"", NL},
                {u"Pitch Shift", IN, DT_AUDIO, u"5", u"100, 0, 10, 0", NL},
                {u"Left Out", OUT, DT_AUDIO, u"", u"", 0},
                {u"Right Out", OUT, DT_AUDIO, u"", u"", 0},
                {u"File Name", IN, DT_TEXT, u"Wavefile", u"wav", PF_FILENAME}}),
        legacy(u"Wave Recorder", 523, 323, 256,
               {{u"Left (Mono)", IN, DT_AUDIO, u"", u"", LIN},
                {u"Right", IN, DT_AUDIO, u"", u"", LIN},
                {u"File Name", IN, DT_TEXT, u"Wavefile", u"wav", PF_FILENAME},
                {u"Format", IN, DT_ENUM, u"0", u"16 bit, 32 bit float", PF_MINIMISED},
                {u"Time Limit", IN, DT_DOUBLE, u"4", u"", PF_MINIMISED},
                {u"Play Wavefile", IN, DT_BOOL, u"0", u"", PF_MINIMISED | PF_PRIVATE},
                {u"Report Stats", IN, DT_BOOL, u"0", u"", PF_MINIMISED}}),
    };
}

// ---- Envelopes and oscillators -----------------------------------------------------------------
std::vector<CatalogueRow> envelopeOscillatorRows() {
    // Numbers such as 32819 and 32822 lie above 32767, the largest signed 16-bit value, so the
    // number columns need their 32-bit type. In Phase Dist Osc the two wave lists differ: "Wave2"
    // starts with an extra "None=-1" entry, although both pins have the default "0".
    return {
        legacy(u"ADSR", 402, 144, 256,
               {{u"Gate", IN, DT_AUDIO, u"1", u"", NL},
                {u"Attack", IN, DT_AUDIO, u"0", u"", NL},
                {u"Decay", IN, DT_AUDIO, u"5", u"", NL},
                {u"Sustain", IN, DT_AUDIO, u"7", u"", NL},
                {u"Release", IN, DT_AUDIO, u"4", u"", NL},
                {u"Overall Level", IN, DT_AUDIO, u"10", u"", NL},
                {u"Signal Out", OUT, DT_AUDIO, u"0", u"", 0}}),
        legacy(u"Oscillator", 32819, 144, 256,
               {{u"Pitch", IN, DT_AUDIO, u"5", u"100, 0, 10, 0", NL},
                {u"Pulse Width", IN, DT_AUDIO, u"5", u"", NL},
                {u"Waveform", IN, DT_ENUM, u"1", u"Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise", NL},
                {u"Audio Out", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Sync", IN, DT_AUDIO, u"0", u"100, 0, 5, -5", NL},
                {u"Phase Mod", IN, DT_AUDIO, u"0", u"100, 0, 10, 0", NL},
                {u"Freq Scale", IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ", PF_MINIMISED},
                {u"PM Depth", IN, DT_AUDIO, u"5", u"100, 0, 10, 0", NL},
                {u"Smooth Peaks (Gibbs Effect)", IN, DT_BOOL, u"1", u"", PF_MINIMISED},
                {u"Sync X-Fade (Anti Alias)", IN, DT_BOOL, u"1", u"", PF_MINIMISED}}),
        legacy(u"Phase Dist Osc", 32822, 32820, 256,
               {{u"Pitch", IN, DT_AUDIO, u"5", u"100, 0, 10, 0", NL},
                {u"Modulation Depth", IN, DT_AUDIO, u"5", u"", NL},
                {u"Audio Out", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Wave1", IN, DT_ENUM, u"0", u"Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3", NL},
                {u"Wave2", IN, DT_ENUM, u"0", u"None=-1,Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3", NL},
                {u"Freq Scale", IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ", PF_MINIMISED}}),
    };
}

// ---- Logic, counters and sequencers ------------------------------------------------------------
CatalogueRow sdkModule(const char16_t* id, const char16_t* name, const char16_t* category, std::vector<PinRow> pins) {
    // The flags column is 0 because the test does not compare flags for SDK modules. What it does
    // check is the name, the category, the pins and the module kind, which must be 2 here and 1
    // for the other registrations.
    return {id, Registration::kSdk, 0, 0, name, category, 0, std::move(pins)};
}

std::vector<CatalogueRow> logicRows() {
    // Five gates share this list. The output comes first and the input that duplicates itself
    // comes last. Only the output counts as a fixed pin, so a new gate is expected to have one
    // plug. NOT Gate has one plain input instead and needs its own row.
    const std::vector<PinRow> gatePins = {
        {u"Output", OUT, DT_AUDIO, u"", u"", 0},
        {u"Input", IN, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE | PF_CONTAINER_SPARE | NL},
    };
    // Here the output is the pin that duplicates itself, so a new counter is expected to have two
    // plugs, "Clock" and "Reset", although three pins are listed.
    const std::vector<PinRow> counterPins = {
        {u"Clock", IN, DT_AUDIO, u"", u"", NL},
        {u"Reset", IN, DT_AUDIO, u"", u"", NL},
        {u"Out", OUT, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE},
    };
    // The two step sequencers differ by "Steps", which stands at position 2 in KV StepSequencer3
    // and pushes "Out" from 2 to 3 and "In" from 3 to 4. Since "In" duplicates itself, the
    // expected plug counts are three and four.
    return {
        legacy(u"AND Gate", 452, 325, 256, gatePins),
        legacy(u"NAND Gate", 455, 325, 256, gatePins),
        legacy(u"NOR Gate", 357, 325, 256, gatePins),
        legacy(u"OR Gate", 453, 325, 256, gatePins),
        legacy(u"XOR Gate", 454, 325, 256, gatePins),
        legacy(u"NOT Gate", 456, 325, 256,
               {{u"Signal in", IN, DT_AUDIO, u"0", u"", NL}, {u"Signal Out", OUT, DT_AUDIO, u"", u"", 0}}),
        legacy(u"Step Counter", 493, 32829, 256, counterPins),
        legacy(u"Step Counter2", 525, 325, 256, counterPins),
        sdkModule(u"KV Integer Counter2", u"Integer Counter", u"Experimental",
                  {{u"Gate", IN, DT_BOOL, u"", u"", 0},
                   {u"Reset", IN, DT_BOOL, u"", u"", 0},
                   {u"Steps", IN, DT_INT, u"4", u"", 0},
                   {u"Out", OUT, DT_INT, u"", u"", 0}}),
        sdkModule(u"KV StepSequencer2", u"Step Sequencer2", u"Old",
                  {{u"Gate", IN, DT_BOOL, u"", u"", 0},
                   {u"Reset", IN, DT_BOOL, u"", u"", 0},
                   {u"Out", OUT, DT_AUDIO, u"", u"", 0},
                   {u"In", IN, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE | NL}}),
        sdkModule(u"KV StepSequencer3", u"Step Sequencer3", u"Experimental",
                  {{u"Gate", IN, DT_BOOL, u"", u"", 0},
                   {u"Reset", IN, DT_BOOL, u"", u"", 0},
                   {u"Steps", IN, DT_INT, u"8", u"", 0},
                   {u"Out", OUT, DT_AUDIO, u"", u"", 0},
                   {u"In", IN, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE | NL}}),
    };
}

// ---- Feedback delays -------------------------------------------------------------------------------
std::vector<CatalogueRow> feedbackDelayRows() {
    // 0x20100 is 0x20000 plus the 0x100 that other rows write as 256. All feedback units use it
    // and it is compared in full, so a unit registered with plain 256 would fail.
    constexpr int32_t kFlags = 0x20100;
    // Builds the pins of a feedback unit whose input and output have the same datatype. The third
    // pin really has an empty name: the test compares it like any other name, and the trace for a
    // failure on it shows an empty line.
    auto eventPins = [](int type) {
        return std::vector<PinRow>{{u"In", IN, type, u"", u"", 0},
                                   {u"Out", OUT, type, u"", u"", 0},
                                   {u"", OUT, DT_MIDI, u"", u"", PF_PRIVATE}};
    };
    // Captures by reference, which is fine because the lambda is used only inside this function,
    // while eventPins still exists.
    auto event = [&](const char16_t* id, const char16_t* name, int type) {
        return named(id, name, u"Special/Feedback", kFlags, eventPins(type));
    };
    // The volts unit is written out because it has four pins, with "Delay Time Out" ahead of the
    // unnamed one. Two MIDI rows share the name "Feedback - MIDI" but have different ids; this
    // works because units are looked up by id and the name is only compared.
    return {
        named(u"Feedback Delay", u"Feedback - Volts", u"Special/Feedback", kFlags,
              {{u"Audio In", IN, DT_AUDIO, u"0", u"", LIN},
               {u"Audio Out", OUT, DT_AUDIO, u"5", u"", 0},
               {u"Delay Time Out", OUT, DT_FLOAT, u"", u"", 0},
               {u"", OUT, DT_MIDI, u"", u"", PF_PRIVATE}}),
        event(u"Feedback Delay - MIDI", u"Feedback - MIDI", DT_MIDI),
        event(u"KV Feedback Delay - MIDI", u"Feedback - MIDI", DT_MIDI), // the id cable loops ask for
        event(u"KV Feedback Delay - Text", u"Feedback - Text", DT_TEXT),
        event(u"KV Feedback Delay - Double", u"Feedback - Double", DT_DOUBLE),
        event(u"KV Feedback Delay - Bool", u"Feedback - Bool", DT_BOOL),
        event(u"KV Feedback Delay - Float", u"Feedback - Float", DT_FLOAT),
        event(u"KV Feedback Delay - Int", u"Feedback - Int", DT_INT),
        event(u"KV Feedback Delay - Int64", u"Feedback - Int64", DT_INT64),
        event(u"KV Feedback Delay - Blob", u"Feedback - Blob", DT_BLOB),
    };
}

// ---- MIDI unit generators ------------------------------------------------------------------------
std::vector<CatalogueRow> midiRows() {
    // Text shared by the "Channel" pins of this block. voiceRows holds its own copy, so a change
    // to the registered list has to be made in both places.
    const char16_t* channels = u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
    // The pieces are joined by the compiler into one string with nothing between them, and several
    // breaks fall inside a word: "Data Ent" and "ry Slider" give "Data Entry Slider". Adding a
    // space or comma at a break, or correcting a spelling, changes the expected metadata and fails
    // the comparison.
    const char16_t* controllerList =
        u"<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time,6 - Data Ent"
        u"ry Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,12 - Effect 1 Control,13 - Effect 2 Cont"
        u"rol,14,15,16 - General Purpose Slider,17 - General Purpose Slider,18 - General Purpose Slider,19 - G"
        u"eneral Purpose Slider,20,21,22,23,24,25,26,27,28,29,30,31,32,33 - Mod Wheel LSB=33,34 - Breath LSB,3"
        u"5 - LSB,36 - Foot LSB,37 - Portamento Time LSB,38 - Data Entry Slider LSB,39 - Volume LSB,40 - Balan"
        u"ce LSB,41,42 - Pan LSB=42,43 - Expression LSB,44 - Effect 1 LSB,45 - Effect 2 LSB,46,47,48 - General"
        u" Purpose LSB=48,49 - General Purpose LSB,50 - General Purpose LSB,51 - General Purpose LSB,52,53,54,"
        u"55,56,57,58,59,60,61,62,63,64 - Hold Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft pedal,68 - Le"
        u"gato,69 - Hold 2 Pedal,70 - Sound Variation,71 - Sound Timbre,72 - Release Time,73 - Attack Time,74 "
        u"- Sound Brightness,75 - Sound Control,76 - Sound Control,77 - Sound Control,78 - Sound Control,79 - "
        u"Sound Control,80 - General Purpose button,81 - General Purpose button,82 - General Purpose button,83"
        u" - General Purpose button,84,85,86,87,88 - Hires Velocity Prefix,89,90,91 - Effects Level,92 - Treme"
        u"lo Level,93 - Chorus Level,94 - Celeste level,95 - phaser level,96 - Data button Increment,97 - data"
        u" button decrement,98 - NRPN LO,98/99 - NRPN HI,100 - RPN LO,100/101 - RPN HI,102=102,103,104,105,106"
        u",107,108,109,110,111,112,113,114,115,116,117,118,119,120 - All sound off,121 - All controllers off,1"
        u"22 - local keybord on/off,123 - All notes off,124 - Omni Off,125 - Omni on,126 - Monophonic,127 - Po"
        u"lyphonic";
    constexpr uint32_t IGN = PF_IGNORE_PATCH_CHANGE;
    // The list is completed by the loops below, and the order of the pushes fixes the positions:
    // "MIDI In" 0, "Channel" 1, the "Type" pins 2 to 5, "Aftertouch" 6, "Bender" 7 and the
    // "Controller" pins 8 to 11, twelve in all.
    std::vector<PinRow> controllers = {{u"MIDI In", IN, DT_MIDI, u"0", u"", 0},
                                       {u"Channel", IN, DT_ENUM, u"-1", channels, NL | IGN}};
    // The four pins have the same name and differ only in their default, "1" to "4". Position
    // tells them apart, so the pin at position 4 must have the default "3".
    for (const char16_t* d : {u"1", u"2", u"3", u"4"})
        controllers.push_back({u"Type", IN, DT_ENUM, d, controllerList, NL});
    controllers.push_back({u"Aftertouch", OUT, DT_AUDIO, u"", u"", 0});
    controllers.push_back({u"Bender", OUT, DT_AUDIO, u"", u"", 0});
    // Four identical outputs. They must follow "Bender", or the ids expected for both would no
    // longer match.
    for (int k = 0; k < 4; ++k)
        controllers.push_back({u"Controller", OUT, DT_AUDIO, u"", u"", 0});
    // In MIDI Filter the second output, "MIDI Excluded", comes after all the inputs at position 9,
    // so it cannot be moved up beside "MIDI Out". KeyBoard expects 384 where the other rows here
    // expect 256.
    return {
        legacy(u"Trigger to MIDI", 484, 144, 256,
               {{u"Gate", IN, DT_AUDIO, u"0", u"", NL},
                {u"Pitch", IN, DT_AUDIO, u"5", u"", NL},
                {u"Velocity", IN, DT_AUDIO, u"5", u"", NL},
                {u"Channel", IN, DT_ENUM, u"0", channels, NL | IGN},
                {u"MIDI Out", OUT, DT_MIDI, u"", u"", 0},
                {u"Freq Scale", IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ", PF_MINIMISED}}),
        legacy(u"Controllers", 431, 292, 256, controllers),
        legacy(u"MIDI Filter", 492, 292, 256,
               {{u"MIDI In", IN, DT_MIDI, u"", u"", 0},
                {u"MIDI Out", OUT, DT_MIDI, u"", u"", 0},
                {u"Channel Lo", IN, DT_ENUM, u"1", u"range 1,16", NL},
                {u"Channel Hi", IN, DT_ENUM, u"16", u"range 1,16", NL},
                {u"Note Lo", IN, DT_ENUM, u"0", u"range 0,127", NL},
                {u"Note Hi", IN, DT_ENUM, u"127", u"range 0,127", NL},
                {u"Velocity Lo", IN, DT_ENUM, u"0", u"range 0,127", NL},
                {u"Velocity Hi", IN, DT_ENUM, u"127", u"range 0,127", NL},
                {u"Program Change", IN, DT_ENUM, u"1", u"Off,On", 0},
                {u"MIDI Excluded", OUT, DT_MIDI, u"", u"", 0}}),
        legacy(u"KeyBoard", 464, 144, 384,
               {{u"Channel", IN, DT_ENUM, u"0", channels, NL | IGN}, {u"MIDI Out", OUT, DT_MIDI, u"", u"", 0}}),
    };
}

// ---- MIDI 2.0 converter modules -------------------------------------------------------------------
std::vector<CatalogueRow> midi2Rows() {
    // The last row gives explicit pin ids: 1, 3 and 99999 for the pins at positions 0, 1 and 2.
    // Its two "Object" pins share a name and are told apart by direction and id. The large id does
    // not affect the plug count, which is still three.
    return {
        sdkModule(u"KV MIDI2 Converter", u"MIDI2 Converter", u"MIDI",
                  {{u"MIDI In", IN, DT_MIDI, u"", u"", 0},
                   {u"MIDI Out", OUT, DT_MIDI, u"", u"", 0},
                   {u"Output Mode", IN, DT_ENUM, u"", u"MIDI 1.0, MIDI 2.0", 0}}),
        sdkModule(u"KV MPE to MIDI2", u"MPE to MIDI2", u"MIDI",
                  {{u"MIDI In", IN, DT_MIDI, u"", u"", 0},
                   {u"MIDI Out", OUT, DT_MIDI, u"", u"", 0},
                   {u"MPE Mode", IN, DT_ENUM, u"", u"MPE Off, MPE On", 0}}),
        sdkModule(u"KV Blob2 Test", u"Object Test", u"Debug",
                  {{u"Trigger", IN, DT_BOOL, u"", u"", 0, 1},
                   {u"Object", IN, DT_BLOB2, u"", u"", 0, 3},
                   {u"Object", OUT, DT_BLOB2, u"", u"", 0, 99999}}),
    };
}

// ---- Voice utilities and MIDI to voltage -------------------------------------------------------
std::vector<CatalogueRow> voiceRows() {
    // Flag sets for the pins of this block, each built on the one before where it helps. Flags are
    // compared exactly, so the choice matters: in Midi to CV, "Bender" and "HoldPedal" use HOST,
    // while "SostenutoPedal" uses VOICE, which adds PF_POLYPHONIC. The pins of KV
    // VoiceParameterWatcher use bare PF_HOST_CONTROL, without PF_PRIVATE.
    constexpr uint32_t IGN = PF_IGNORE_PATCH_CHANGE;
    constexpr uint32_t PRIV = PF_PRIVATE;
    constexpr uint32_t HOST = PF_HOST_CONTROL | PF_PRIVATE;
    constexpr uint32_t VOICE = HOST | PF_POLYPHONIC;
    const char16_t* channels = u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
    // Shared by VoiceMonitor and Voice Combiner. KV Poly to Mono cannot use it: its "LastVoice"
    // pin stands between output and input and moves the input to position 2.
    const std::vector<PinRow> adder = {{u"Out", OUT, DT_AUDIO, u"0", u"", 0},
                                       {u"In", IN, DT_AUDIO, u"0", u"", PF_ADDER_INPUT | LIN}};
    // Zeros in these legacy rows are real expectations, not wildcards: both numbers must be 0 and
    // the flags must be exactly MODULE_FLAG_OWN_PIN_LIST. Midi to CV expects 352, which is 256 +
    // 64 + 32, and lists 28 pins. Its later pins are mixed with others, for example "Voice/Active"
    // at 14 and "Voice/Gate" at 18, so a pin must not be moved to group it with similar ones.
    return {
        legacy(u"VoiceMonitor", 0, 0, 0, adder),
        legacy(u"Voice Combiner", 0, 0, 0, adder),
        named(u"KV Poly to Mono", u"Poly to Mono", u"Special", 0,
              {{u"Output", OUT, DT_AUDIO, u"0", u"", 0},
               {u"LastVoice", IN, DT_MIDI, u"", u"", PRIV},
               {u"Input", IN, DT_AUDIO, u"0", u"", PF_ADDER_INPUT | LIN}}),
        legacy(u"VoiceSplitter", 0, 0, 0,
               {{u"Input", IN, DT_AUDIO, u"0", u"", NL},
                {u"Output", OUT, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE | PF_CONTAINER_SPARE}}),
        named(u"KV VoiceParameterWatcher", u"Voice Parameter Watcher", u"Debug", 0,
              {{u"Polyphony", IN, DT_INT, u"6", u"", PF_HOST_CONTROL},
               {u"ReserveVoices", IN, DT_INT, u"3", u"", PF_HOST_CONTROL},
               {u"VoiceAllocationMode", IN, DT_INT, u"-1", u"", PF_HOST_CONTROL}}),
        named(u"KV MIDICVRedirect", u"MIDI-CV Redirect", u"Debug", 0,
              {{u"MIDI In", IN, DT_MIDI, u"0", u"", 0},
               {u"Channel", IN, DT_ENUM, u"-1", channels, IGN},
               {u"MIDI Out", OUT, DT_MIDI, u"", u"", PRIV}}),
        legacy(u"Midi to CV", 409, 144, 352,
               {{u"MIDI In", IN, DT_MIDI, u"0", u"", 0},
                {u"Channel", IN, DT_ENUM, u"-1", channels, NL | IGN},
                {u"Bend Range", IN, DT_ENUM, u"2", u"range 0,12", 0},
                {u"Gate", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Pitch", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Velocity", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Aftertouch", OUT, DT_AUDIO, u"0", u"", 0},
                {u"Mono Mode", IN, DT_ENUM, u"0", u"On=1,Off=0", IGN},
                {u"Retrigger", IN, DT_ENUM, u"1", u"On=1,Off=0", IGN},
                {u"Portamento Time", IN, DT_AUDIO, u"0", u"", IGN | LIN},
                {u"Mono Note Priority", IN, DT_ENUM, u"3", u"Off,Low,High,Last", IGN},
                {u"Polyphony", IN, DT_INT, u"6", u"", PRIV | PF_NO_AUTOMATION},
                {u"Polyphony Reserve", IN, DT_INT, u"3", u"", PRIV | PF_NO_AUTOMATION},
                {u"Polyphony Mode", IN, DT_ENUM, u"-1", u"Overriden =-1,Soft Steal, Hard Steal, Overlap",
                 PF_NO_AUTOMATION},
                {u"Voice/Active", IN, DT_FLOAT, u"", u"", VOICE},
                {u"Portamento Rate", IN, DT_ENUM, u"0", u"Constant Time,Constant Rate", 0},
                {u"Auto Glide", IN, DT_ENUM, u"0", u"Off,On", 0},
                {u"MIDI Out", OUT, DT_MIDI, u"0", u"", PRIV},
                {u"Voice/Gate", IN, DT_FLOAT, u"", u"", VOICE},
                {u"Voice/Trigger", IN, DT_FLOAT, u"", u"", VOICE},
                {u"Voice/VelocityKeyOn", IN, DT_FLOAT, u"", u"", VOICE},
                {u"Voice/Pitch", IN, DT_FLOAT, u"", u"", VOICE},
                {u"Voice/Aftertouch", IN, DT_FLOAT, u"", u"", VOICE},
                {u"Voice/VirtualVoiceId", IN, DT_INT, u"", u"", VOICE},
                {u"Bender", IN, DT_FLOAT, u"", u"", HOST},
                {u"Voice/PortamentoEnable", IN, DT_FLOAT, u"", u"", VOICE},
                {u"HoldPedal", IN, DT_FLOAT, u"", u"", HOST},
                {u"SostenutoPedal", IN, DT_FLOAT, u"", u"", VOICE}}),
    };
}

// Joins the family blocks into one table. A new family has to be added to the list in the loop,
// since a block that is not named there is never tested. The list holds function pointers of one
// type, so each block function must take no arguments and return a vector of rows. The rows are
// moved out of the temporary vector, which lives until the inner loop ends.
std::vector<CatalogueRow> catalogue() {
    std::vector<CatalogueRow> rows;
    for (auto block : {arithmeticAndLevelRows, gainPanFilterRows, controlValueRows, delayRows, waveFileRows,
                       envelopeOscillatorRows, logicRows, feedbackDelayRows, midiRows, midi2Rows, voiceRows})
        for (CatalogueRow& row : block())
            rows.push_back(std::move(row));
    return rows;
}

// Cuts each UTF-16 unit down to one char, so only ASCII text comes through unchanged. That is
// enough for its use here, the trace messages; it should not be used for comparing. Callers pass a
// char16_t pointer, which is converted to a string first and so must not be null.
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

} // namespace

// Walks the whole table in one test. EXPECT checks report and carry on, but a failed ASSERT leaves
// the function, so a missing unit, a wrong pin count or a unit that cannot be made also stops the
// rows after it from being checked.
TEST(Catalogue, EveryUnitIsRegisteredWithItsNumbersFlagsAndPins) {
    enginetest::ensureBuiltIns();
    installSdkModuleHosting();
    ModuleFactory& registry = ModuleFactory::instance();
    for (const CatalogueRow& row : catalogue()) {
        // Adds the unit id to each failure reported in this pass of the loop; without it a message
        // would show only the differing values, not the unit they belong to.
        SCOPED_TRACE(narrow(row.id));
        Module_Info* info = registry.getModuleInfo(row.id);
        ASSERT_NE(info, nullptr);
        // The kind separates SDK modules from the rest, so a unit that moves from one way of
        // registration to the other is noticed even if its pins stay the same.
        EXPECT_EQ(info->getKind(), row.registration == Registration::kSdk ? 2 : 1);
        // Only the columns that the registration fills are compared. Name and category are null in
        // legacy and static rows, so they must not be read in those cases.
        switch (row.registration) {
        case Registration::kLegacy:
            EXPECT_EQ(info->getNumber1(), row.number1);
            EXPECT_EQ(info->getNumber2(), row.number2);
            // Exact comparison, with the own-pin-list bit added to the row's value. For Slider the
            // registered flags must be 384 with that bit set, and one more or one fewer bit fails.
            EXPECT_EQ(info->getFlags(), row.flags | MODULE_FLAG_OWN_PIN_LIST);
            break;
        case Registration::kNamed:
            EXPECT_EQ(info->getName(), row.name);
            EXPECT_EQ(info->getCategory(), row.category);
            EXPECT_EQ(info->getFlags(), row.flags | MODULE_FLAG_OWN_PIN_LIST);
            break;
        case Registration::kStatic:
            // A subset check: with 0x100 in the row, registered flags of 0x102 pass because 0x102
            // & 0x100 is 0x100, while 0x002 fails.
            EXPECT_EQ(info->getFlags() & row.flags, row.flags);
            break;
        case Registration::kSdk:
            EXPECT_EQ(info->getName(), row.name);
            EXPECT_EQ(info->getCategory(), row.category);
            break;
        }
        const auto& pins = info->getDspPins();
        // Must stop the test when the counts differ, because the loop below walks the expected
        // pins and uses their index to fetch the registered ones.
        ASSERT_EQ(pins.size(), row.pins.size());
        int index = 0;
        for (const PinRow& expected : row.pins) {
            // Adds the pin name to the trace beside the unit id. Some units repeat a name, such as
            // the four "Type" pins of Controllers, so the name alone does not always identify the
            // pin.
            SCOPED_TRACE(narrow(expected.name));
            const InterfaceObject* pin = info->getPinByPosition(index);
            ASSERT_NE(pin, nullptr);
            // Uses the explicit id when the row has one, otherwise the position. For KV Blob2 Test
            // the pin at index 1 must report id 3; for a row without ids it would have to report
            // 1.
            EXPECT_EQ(pin->getPinId(), expected.id < 0 ? index : expected.id);
            EXPECT_EQ(pin->getName(), expected.name);
            EXPECT_EQ(pin->getDirection(), expected.direction);
            EXPECT_EQ(pin->getDatatype(), expected.datatype);
            // The text from the row goes through the normalisation for its datatype first, so it
            // can stay in the form used in the pin list. The datatype must therefore be right in
            // the row, or the text is normalised for the wrong type.
            EXPECT_EQ(pin->getDefault(), InterfaceObject::normaliseDefault(expected.datatype, expected.defaultText));
            EXPECT_EQ(pin->getMetadata(), expected.metadata);
            EXPECT_EQ(pin->getFlags(), expected.flags);
            ++index;
        }
        // A unit made by id gets one plug per fixed pin, in pin order.
        enginetest::TestGraph g;
        // The graph is created anew for each row, so units do not pile up from one row to the
        // next. The unit pointer is used only while its graph is still in scope.
        ug_base* unit = g.addById(row.id);
        ASSERT_NE(unit, nullptr);
        // Counts the pins that carry neither PF_AUTO_DUPLICATE nor PF_GUI_PIN; pins with either
        // flag are expected to bring no plug when the unit is made. For Switch (1->Many), "Choice"
        // and "Input" count and "Spare Output" does not, so two plugs are expected. The
        // parentheses around the mask are needed because == binds tighter than &.
        size_t fixed = 0;
        for (const PinRow& p : row.pins)
            fixed += (p.flags & (PF_AUTO_DUPLICATE | PF_GUI_PIN)) == 0;
        EXPECT_EQ(unit->plugs.size(), fixed);
    }
}
