// Module descriptions: pins learnt from a prototype unit generator, static records and
// callbacks, parameter descriptions filed from pins, and creation through descriptions.
#include "sdk/ModuleInfo.h"
#include "sdk/PinDatatypes.h"
#include "tests/sdk/ModuleTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <vector>

using tavrix::test::DeveloperMessageCapture;
using tavrix::test::narrow;

// The engine's unit-generator base is not part of this library; a stand-in that lists a
// configurable pin table is enough for descriptions.
class ug_base {
public:
    // Counting deletions lets a test prove that the library got rid of its prototype unit through
    // the destroy hook.
    virtual ~ug_base() { ++destroyedCount; }
    // Both this and latency are written by attachStandIn. The starting values, null and -1,
    // therefore show a unit that was not attached to a description.
    Module_Info* description = nullptr;
    int latency = -1;
    // Only the address matters: every listed pin gets it as its value variable, so a description
    // that kept the prototype's pointer would fail the null checks.
    int valueSlot = 0;
    static inline int destroyedCount = 0;
};

namespace {

struct ListedPin {
    const char16_t* name;
    int direction;
    int datatype;
    const char16_t* metadata;
    std::uint32_t flags;
    int parameterId; // applied after construction when not -1
    int parameterField;
};

// Read by listStandInPins while a Module_Info is being constructed, so a test must fill it before
// it creates the description. The table stays in force for later descriptions in the same test.
std::vector<ListedPin> prototypePins;
int createdCount = 0;

ug_base* createStandIn() {
    ++createdCount;
    return new ug_base;
}
// Stands for a create function that fails; used to check that a null prototype is tolerated.
ug_base* createNothing() {
    return nullptr;
}

// Hook that records what the library hands over, so a test can compare the description pointer and
// the latency afterwards.
void attachStandIn(ug_base* unit, Module_Info* description, std::int32_t latency) {
    unit->description = description;
    unit->latency = latency;
}

// Hook that turns the prototype table into pins. Each pin is allocated with new and only appended
// to the vector; nothing here keeps or deletes it, so ownership goes to the caller.
void listStandInPins(ug_base* unit, std::vector<InterfaceObject*>& pins) {
    for (const auto& p : prototypePins) {
        // The value address lies inside the unit itself and dangles once the prototype is deleted,
        // which is why a description has to clear it in the pins it keeps.
        auto* pin = new InterfaceObject(&unit->valueSlot, p.name, p.direction, p.datatype, u"", p.metadata,
                                        p.flags, u"help", nullptr);
        // Only -1 skips the setter. Another negative id such as -5 is passed on, so the tests can
        // watch the description replace it.
        if (p.parameterId != -1)
            pin->setParameterId(p.parameterId);
        pin->setParameterFieldId(p.parameterField);
        pins.push_back(pin);
    }
}

void destroyStandIn(ug_base* unit) {
    delete unit;
}

// What hostStandIn returns. It may point to a test's local object, so the test that sets it puts
// it back to null before that object goes away.
ug_base* hostedModule = nullptr;
Module_Info3_internal* hostedDescription = nullptr;
ug_base* hostStandIn(Module_Info3_internal* description) {
    hostedDescription = description;
    return hostedModule;
}

class ModuleDescriptionTest : public ::testing::Test {
protected:
    // The hooks must be installed before the first description is built, since construction may
    // already create, list and destroy a prototype. The counters and the pin table outlive a
    // single test, so they are reset here to keep the tests independent of their order.
    void SetUp() override {
        UnitGeneratorSupport support;
        support.attachDescription = attachStandIn;
        support.listPins = listStandInPins;
        support.destroy = destroyStandIn;
        support.hostSdkModule = hostStandIn;
        setUnitGeneratorSupport(support);
        prototypePins.clear();
        createdCount = 0;
        ug_base::destroyedCount = 0;
    }
};

} // namespace

TEST_F(ModuleDescriptionTest, LegacyDescriptionsLearnPinsFromAPrototypeByPosition) {
    // The GUI pin sits between audio pins on purpose: it shows whether ids count positions in the
    // whole list or within each kind.
    prototypePins = {
        {u"In", 0, DT_AUDIO, u"", 0, -1, 0},
        {u"Gui", 0, DT_BOOL, u"", PF_GUI_PIN, -1, 0},
        {u"Level", 0, DT_FLOAT, u"", 0, -1, 0},
        {u"Out", 1, DT_AUDIO, u"", 0, -1, 0},
    };
    // Construction alone runs the create function once and destroys the result, as the next two
    // checks show. The flags go in as 0x100 and come out as 0x1100, so 0x1000 is added on this
    // path.
    Module_Info description(u"Legacy", 402, 144, createStandIn, 0x100);
    EXPECT_EQ(createdCount, 1);
    EXPECT_EQ(ug_base::destroyedCount, 1); // the prototype is gone
    EXPECT_EQ(description.getNumber1(), 402);
    EXPECT_EQ(description.getNumber2(), 144);
    EXPECT_EQ(description.getFlags(), 0x1100);
    EXPECT_EQ(description.getKind(), 1);

    const auto& audio = description.getDspPins();
    ASSERT_EQ(audio.size(), 3u);
    // Ids are positions in the full prototype list. The GUI pin takes position 1, so the audio
    // pins keep 0, 2 and 3 with a gap instead of being renumbered 0, 1, 2.
    const int audioIds[] = {0, 2, 3};
    const char16_t* audioNames[] = {u"In", u"Level", u"Out"};
    int i = 0;
    for (const auto& [id, pin] : audio) {
        EXPECT_EQ(id, audioIds[i]);
        EXPECT_EQ(pin->getPinId(), audioIds[i]);
        EXPECT_EQ(pin->getName(), audioNames[i]);
        // The prototype owned the slot and is already deleted, so a pointer left here would be
        // dangling.
        EXPECT_EQ(pin->getValueVariable(), nullptr);
        EXPECT_FALSE(pin->hasFlag(PF_GUI_FROM_PROTOTYPE));
        ++i;
    }
    ASSERT_EQ(description.getGuiPins().size(), 1u);
    // The GUI map is keyed by the same list position, hence 1 and not 0 for its only pin.
    const InterfaceObject& gui = *description.getGuiPins().at(1);
    EXPECT_EQ(gui.getPinId(), 1);
    // Learning from a prototype marks GUI pins with an extra flag; the loop above checks that
    // audio pins do not get it.
    EXPECT_EQ(gui.getFlags(), PF_GUI_PIN | PF_GUI_FROM_PROTOTYPE);
    EXPECT_EQ(gui.getValueVariable(), nullptr);

    // Named form: name and category stored, numbers stay 0.
    Module_Info named(u"Named", u"Feedback - Volts", u"Special/Feedback", createStandIn, 0x20100);
    EXPECT_EQ(named.getName(), u"Feedback - Volts");
    EXPECT_EQ(named.getCategory(), u"Special/Feedback");
    EXPECT_EQ(named.getNumber1(), 0);
    // The same 0x1000 is added as in the numbered form: 0x20100 becomes 0x21100.
    EXPECT_EQ(named.getFlags(), 0x21100);
    EXPECT_EQ(named.getAudioPinCount(), 3);

    // A create function that makes nothing gives a description without pins.
    Module_Info empty(u"Empty", 1, 2, createNothing, 0);
    // prototypePins still holds four entries here, so the count of 0 comes from the missing unit
    // and not from an empty table.
    EXPECT_EQ(empty.getAudioPinCount(), 0);
    EXPECT_EQ(empty.createUnitGenerator(), nullptr);
}

TEST_F(ModuleDescriptionTest, ParameterPinsFileParameterZero) {
    // The lone 0x40 is a bit that must not reach the parameter; it lies outside the mask 0xE20002
    // checked below.
    const std::uint32_t flags = PF_PARAMETER | PF_IGNORE_PATCH_CHANGE | PF_PRIVATE | PF_POLYPHONIC | 0x40;
    struct Case {
        std::vector<ListedPin> pins;
        // False means that parameter 0 must not exist afterwards; the remaining fields are then
        // unused.
        bool filed;
        const char16_t* name;
        int datatype;
        const char16_t* metadata;
    };
    const Case cases[] = {
        // An enumeration carries its list into the parameter; the id -5 becomes 0.
        {{{u"Choice", 0, DT_ENUM, u"A,B", flags, -5, 0}}, true, u"Choice", DT_ENUM, u"A,B"},
        {{{u"Level", 0, DT_FLOAT, u"0,10", flags, -5, 0}}, true, u"Level", DT_FLOAT, u""},
        // A GUI input is not the parameter's source; a GUI output is.
        {{{u"Gui In", 0, DT_FLOAT, u"", flags | PF_GUI_PIN, -1, 0}}, false, u"", 0, u""},
        {{{u"Gui Out", 1, DT_FLOAT, u"", flags | PF_GUI_PIN, -1, 0}}, true, u"Gui Out", DT_FLOAT, u""},
        // A pin that carries another field of the parameter fills nothing.
        {{{u"Name", 0, DT_TEXT, u"", flags, -1, 1}}, false, u"", 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.pins[0].name));
        prototypePins = c.pins;
        Module_Info description(u"P", 1, 1, createStandIn, 0);
        // The GUI flag decides which of the two maps receives the pin, so the lookup has to follow
        // the same flag.
        const auto& pins = c.pins[0].flags & PF_GUI_PIN ? description.getGuiPins() : description.getDspPins();
        ASSERT_EQ(pins.size(), 1u);
        // Checked for every case, filed or not: the pin refers to parameter 0 whether the table
        // gave -5 or left the id alone with -1.
        EXPECT_EQ(pins.begin()->second->getParameterId(), 0);
        const ParameterDescription* parameter = description.getParameter(0);
        // An assertion on both outcomes at once: a parameter that is missing or one too many ends
        // the test, so a null pointer past this line is an expected one.
        ASSERT_EQ(parameter != nullptr, c.filed);
        if (!parameter)
            continue;
        EXPECT_EQ(parameter->name, c.name);
        EXPECT_EQ(parameter->datatype, c.datatype);
        // Only the enumeration keeps its metadata, "A,B". The float's range "0,10" stays with the
        // pin and the parameter's text is empty.
        EXPECT_EQ(parameter->metadata, c.metadata);
        // A parameter takes only the pin flags inside the mask and adds 0x1000000. Here the mask
        // leaves 0x400002, which gives the 0x1400002 written out on the next line; the literal
        // guards against both sides of this comparison changing together.
        EXPECT_EQ(parameter->flags, (pins.begin()->second->getFlags() & 0xE20002u) | 0x1000000u);
        EXPECT_EQ(parameter->flags, 0x1400002u);
        EXPECT_EQ(parameter->automation, -1);
    }
}

TEST_F(ModuleDescriptionTest, UnitGeneratorsReceiveTheirDescriptionAndLatency) {
    // Pins and latency come from the XML text, so the create function is stored but no prototype
    // is made: createdCount is still 0 after construction.
    Module_Info description(createStandIn,
                            R"(<Plugin id="X" name="Ex"><Audio latency="32">)"
                            R"(<Pin name="In"/><Pin name="Out" direction="out"/></Audio></Plugin>)");
    EXPECT_EQ(description.getId(), u"X");
    EXPECT_EQ(description.getFlags() & MODULE_FLAG_OWN_PIN_LIST, 0); // the pins are the XML's
    EXPECT_EQ(description.getAudioPinCount(), 2);
    EXPECT_EQ(createdCount, 0);

    // This is the first run of the create function. The new unit passes through attachStandIn,
    // which receives the address of this description and the 32 from the XML.
    ug_base* unit = description.createUnitGenerator();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->description, &description);
    EXPECT_EQ(unit->latency, 32);
    // The unit belongs to the caller of createUnitGenerator.
    delete unit;

    // SDK modules are created through the module host, which gets the description.
    Module_Info3_internal sdk(u"S");
    // A local object is enough, because the host's pointer is returned unchanged and nobody
    // deletes it.
    ug_base hosted;
    hostedModule = &hosted;
    EXPECT_EQ(sdk.createUnitGenerator(), &hosted);
    EXPECT_EQ(hostedDescription, &sdk);
    hostedModule = nullptr;
}

TEST_F(ModuleDescriptionTest, XmlConstructorKeepsAnEmptyIdWhenTheTextHasNoModule) {
    // The capture has to exist before the description, since the message is sent from inside the
    // constructor.
    DeveloperMessageCapture capture;
    // Audio is closed by the wrong tag, so the parse fails as a whole and even the readable id "X"
    // is not taken over.
    Module_Info broken(createStandIn, "<Plugin id=\"X\"><Audio></Plugin>");
    EXPECT_TRUE(broken.getId().empty());
    ASSERT_EQ(capture.messages().size(), 1u);
    const std::string text = narrow(capture.messages()[0].text);
    // Searching backwards from position 0 is a starts-with test. It leaves open which parser error
    // is named and prints the text on failure.
    EXPECT_EQ(text.rfind("Module XML Error: [Korvane.exe]XML_ERROR_", 0), 0u) << text;
    EXPECT_EQ(text.back(), '.');
    EXPECT_EQ(capture.messages()[0].icon, 0x10);

    capture.clear();
    // This text is well formed but holds no Plugin element: the id stays empty as before, yet
    // nothing is reported.
    Module_Info none(createStandIn, "<PluginList><Other/></PluginList>");
    EXPECT_TRUE(none.getId().empty());
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ModuleDescriptionTest, StaticRecordsFileAudioPinsAndParameters) {
    // The last two rows use null for default, metadata and help text, so reading a record must
    // accept null in these places.
    const StaticPinDescription pins[] = {
        {u"Spare", 0, DT_AUDIO, u"0", u"", 0x8004C, u"Connection to a module inside"},
        {u"Polyphony", 0, DT_ENUM, u"6", u"range 1,128", 0x40100, u""},
        {u"List", 0, DT_TEXT, nullptr, nullptr, 0x10000, u"{FT_ENUM_LIST}"},
        {u"Out", 1, DT_AUDIO, nullptr, nullptr, 0, nullptr},
    };
    // The id is a narrow UTF-8 string; the bytes C3 A9 must arrive as the single code unit 00E9. A
    // first number of -1 leaves both numbers at 0, so the 7 is not taken over either.
    const StaticModuleDescription record{"Static \xC3\xA9", -1, 7, createStandIn, 0x40, pins, 4};
    Module_Info description(u"Static \u00e9");
    description.readStaticDescription(record);
    EXPECT_EQ(description.getId(), u"Static \u00e9");
    EXPECT_EQ(description.getNumber1(), 0);
    EXPECT_EQ(description.getNumber2(), 0);
    // Reading a static record adds 0x100 to its flags: 0x40 becomes 0x140.
    EXPECT_EQ(description.getFlags(), 0x140);
    EXPECT_EQ(description.getCreateFunction(), &createStandIn);
    ASSERT_EQ(description.getAudioPinCount(), 4);
    // Ids follow the order of the table, without a gap here because all four rows are audio pins.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(description.getPin(i)->getPinId(), i);
    EXPECT_EQ(description.getPin(0)->getFlags(), 0x8004Cu | PF_NONLINEAR_AUDIO_INPUT);
    EXPECT_EQ(description.getPin(1)->getDefault(), u"6");
    EXPECT_EQ(description.getPin(2)->getParameterFieldId(), 7);
    EXPECT_EQ(description.getPin(2)->getParameterId(), 0);
    // Of the four rows only "List" files a parameter, so it supplies the name and the total stays
    // at 1.
    ASSERT_NE(description.getParameter(0), nullptr);
    EXPECT_EQ(description.getParameter(0)->name, u"List");
    EXPECT_EQ(description.getParameters().size(), 1u);

    // With a null pin table the count must be 0. Unlike the -1 above, a real first number brings
    // the second one with it.
    const StaticModuleDescription numbered{"N", 403, 9, nullptr, 0, nullptr, 0};
    Module_Info withNumbers(u"N");
    withNumbers.readStaticDescription(numbered);
    EXPECT_EQ(withNumbers.getNumber1(), 403);
    EXPECT_EQ(withNumbers.getNumber2(), 9);
    EXPECT_EQ(withNumbers.getFlags(), 0x100);
}

TEST_F(ModuleDescriptionTest, CallbackRecordsSplitTheirTextAndFileGuiPins) {
    struct Case {
        const char16_t* text;
        const char16_t* category;
        const char16_t* name;
    };
    // The text is split at the first slash only, so "A/B/C" gives category "A" and name "B/C".
    // Without a slash everything is the name, and a leading slash gives an empty category.
    const Case cases[] = {
        {u"Cat/Name", u"Cat", u"Name"},
        {u"A/B/C", u"A", u"B/C"},
        {u"Container", u"", u"Container"},
        {u"/Lead", u"", u"Lead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        // The starting id "C" differs from the record's on purpose: the check below shows that the
        // record's id replaces it.
        Module_Info description(u"C");
        ModuleInfoRecord record{"Container", c.text, 0x180};
        description.readCallbackDescription(record, tavrix::test::containerGuiPins);
        EXPECT_EQ(description.getId(), u"Container");
        EXPECT_EQ(description.getCategory(), c.category);
        EXPECT_EQ(description.getName(), c.name);
        EXPECT_EQ(description.getFlags(), 0x180);
        ASSERT_EQ(description.getGuiPins().size(), 4u);
        for (const auto& [id, pin] : description.getGuiPins()) {
            EXPECT_EQ(pin->getPinId(), id);
            EXPECT_TRUE(pin->hasFlag(PF_GUI_PIN));
        }
        EXPECT_EQ(description.getGuiPins().at(0)->getDirection(), 1);
        // Pins delivered by the callback go to the GUI map alone.
        EXPECT_EQ(description.getAudioPinCount(), 0);
    }
}

// The ids 7, 0 and 5 are written out of order. Sorted they are 0, 5, 7, so position 1 means the
// pin with id 5.
TEST_F(ModuleDescriptionTest, PinsByPositionFollowAscendingIds) {
    Module_Info3_internal description(u"Pos");
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Plugin id="Pos"><Audio><Pin id="7" name="c"/><Pin id="0" name="a"/>)"
                             R"(<Pin id="5" name="b"/></Audio></Plugin>)"),
              tinyxml2::XML_SUCCESS);
    description.readModuleXml(document.FirstChildElement("Plugin"));
    struct Case {
        int n;
        const char16_t* name; // null: none
    };
    // Position 3 is one past the end and -1 lies before the start; both must give null instead of
    // failing.
    const Case cases[] = {{0, u"a"}, {1, u"b"}, {2, u"c"}, {3, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        InterfaceObject* pin = description.getPinByPosition(c.n);
        if (!c.name) {
            EXPECT_EQ(pin, nullptr) << c.n;
            continue;
        }
        ASSERT_NE(pin, nullptr) << c.n;
        EXPECT_EQ(pin->getName(), c.name);
    }
    // getPin looks up by id, not by position: 5 is found although there are only three pins, and
    // the unused id 6 gives null.
    EXPECT_EQ(description.getPin(5)->getName(), u"b");
    EXPECT_EQ(description.getPin(6), nullptr);
}

TEST_F(ModuleDescriptionTest, SdkDescriptionsKeepOneFactoryPerSubType) {
    // Static storage lets the lambdas below use these without a capture, which they need in order
    // to convert to plain function pointers.
    static int made[5];
    // Only its address is used, as a recognisable non-null result; it is not a real interface and
    // must not be called through.
    static int object;
    Module_Info3_internal description(u"Sdk");
    EXPECT_EQ(description.getKind(), 2);
    EXPECT_EQ(description.getSdkLevel(), 2);
    EXPECT_EQ(description.getFlags(), 0x100);

    auto first = +[]() -> gmpi::IMpUnknown* {
        ++made[0];
        return reinterpret_cast<gmpi::IMpUnknown*>(&object);
    };
    auto second = +[]() -> gmpi::IMpUnknown* {
        ++made[1];
        return nullptr;
    };
    EXPECT_EQ(description.setFactory(moduleSubTypeAudio, first), 0);
    // The slot is taken, so the second factory is refused. The call counts below confirm that the
    // first one stayed in place.
    EXPECT_EQ(description.setFactory(moduleSubTypeAudio, second), -1);
    EXPECT_EQ(description.setFactory(moduleSubTypeController, second), 0);
    EXPECT_EQ(description.createInstance(moduleSubTypeAudio), reinterpret_cast<gmpi::IMpUnknown*>(&object));
    EXPECT_EQ(made[0], 1);
    EXPECT_EQ(made[1], 0);
    // No factory was set for this sub-type, so null comes back without a call. The next line also
    // gives null, but there the factory ran, which only made[1] can show.
    EXPECT_EQ(description.createInstance(moduleSubTypeGui), nullptr);
    EXPECT_EQ(description.createInstance(moduleSubTypeController), nullptr);
    EXPECT_EQ(made[1], 1);

    // A description with neither factories nor a create function answers both requests with null.
    Module_Info plain(u"Plain");
    EXPECT_EQ(plain.createInstance(moduleSubTypeAudio), nullptr);
    EXPECT_EQ(plain.createUnitGenerator(), nullptr);
}
