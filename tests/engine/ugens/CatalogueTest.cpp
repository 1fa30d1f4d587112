// Every built-in unit generator is registered under its type id with the registration
// numbers or names, flags and pins of the catalogue. One table, one block of rows per family
// of units; a family adds its block when it is built.
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Registration {
    kLegacy,    // registerLegacyModule(id, number1, number2, ...)
    kNamed,     // registerNamedLegacyModule(id, name, category, ...)
    kStatic,    // ModuleFactory::registerStaticModule(record)
};

struct PinRow {
    const char16_t* name;
    int direction;
    int datatype;
    const char16_t* defaultText; // as written in the pin list; compared normalised
    const char16_t* metadata;
    uint32_t flags;
};

struct CatalogueRow {
    const char16_t* id;
    Registration registration;
    int32_t number1; // legacy
    int32_t number2;
    const char16_t* name; // named
    const char16_t* category;
    int32_t flags; // as registered
    std::vector<PinRow> pins;
};

constexpr int IN = DR_IN;
constexpr int OUT = DR_OUT;
constexpr uint32_t NL = PF_NONLINEAR_AUDIO_INPUT; // the unnamed bit 0x1
constexpr uint32_t LIN = PF_LINEAR_INPUT;

CatalogueRow legacy(const char16_t* id, int32_t n1, int32_t n2, int32_t flags, std::vector<PinRow> pins) {
    return {id, Registration::kLegacy, n1, n2, nullptr, nullptr, flags, std::move(pins)};
}

// ---- Arithmetic, comparison and level --------------------------------------------------------
std::vector<CatalogueRow> arithmeticAndLevelRows() {
    const std::vector<PinRow> mathPins0Linear = {
        {u"Input 1", IN, DT_AUDIO, u"8", u"", LIN},
        {u"Input 2", IN, DT_AUDIO, u"8", u"", NL},
        {u"Output", OUT, DT_AUDIO, u"0", u"", 0},
    };
    const std::vector<PinRow> multiplierPins = {
        {u"Input 1", IN, DT_AUDIO, u"8", u"", LIN},
        {u"Input 2", IN, DT_AUDIO, u"8", u"", LIN},
        {u"Output", OUT, DT_AUDIO, u"0", u"", 0},
    };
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
    return {};
}

// ---- Control values, lists and switches --------------------------------------------------------
std::vector<CatalogueRow> controlValueRows() {
    return {};
}

// ---- Delay lines and look-ahead ----------------------------------------------------------------
std::vector<CatalogueRow> delayRows() {
    return {};
}

std::vector<CatalogueRow> catalogue() {
    std::vector<CatalogueRow> rows;
    for (auto block : {arithmeticAndLevelRows, gainPanFilterRows, controlValueRows, delayRows})
        for (CatalogueRow& row : block())
            rows.push_back(std::move(row));
    return rows;
}

std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

} // namespace

TEST(Catalogue, EveryUnitIsRegisteredWithItsNumbersFlagsAndPins) {
    enginetest::ensureBuiltIns();
    ModuleFactory& registry = ModuleFactory::instance();
    for (const CatalogueRow& row : catalogue()) {
        SCOPED_TRACE(narrow(row.id));
        Module_Info* info = registry.getModuleInfo(row.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getKind(), 1);
        switch (row.registration) {
        case Registration::kLegacy:
            EXPECT_EQ(info->getNumber1(), row.number1);
            EXPECT_EQ(info->getNumber2(), row.number2);
            EXPECT_EQ(info->getFlags(), row.flags | MODULE_FLAG_OWN_PIN_LIST);
            break;
        case Registration::kNamed:
            EXPECT_EQ(info->getName(), row.name);
            EXPECT_EQ(info->getCategory(), row.category);
            EXPECT_EQ(info->getFlags(), row.flags | MODULE_FLAG_OWN_PIN_LIST);
            break;
        case Registration::kStatic:
            EXPECT_EQ(info->getFlags() & row.flags, row.flags);
            break;
        }
        const auto& pins = info->getDspPins();
        ASSERT_EQ(pins.size(), row.pins.size());
        int index = 0;
        for (const PinRow& expected : row.pins) {
            SCOPED_TRACE(narrow(expected.name));
            const InterfaceObject* pin = info->getPinByPosition(index);
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->getPinId(), index);
            EXPECT_EQ(pin->getName(), expected.name);
            EXPECT_EQ(pin->getDirection(), expected.direction);
            EXPECT_EQ(pin->getDatatype(), expected.datatype);
            EXPECT_EQ(pin->getDefault(), InterfaceObject::normaliseDefault(expected.datatype, expected.defaultText));
            EXPECT_EQ(pin->getMetadata(), expected.metadata);
            EXPECT_EQ(pin->getFlags(), expected.flags);
            ++index;
        }
        // A unit made by id gets one plug per fixed pin, in pin order.
        enginetest::TestGraph g;
        ug_base* unit = g.addById(row.id);
        ASSERT_NE(unit, nullptr);
        size_t fixed = 0;
        for (const PinRow& p : row.pins)
            fixed += (p.flags & (PF_AUTO_DUPLICATE | PF_GUI_PIN)) == 0;
        EXPECT_EQ(unit->plugs.size(), fixed);
    }
}
