// How a module description reads one Plugin element of module XML: pin numbering, data
// types and defaults, flags, parameters, and the problem report that goes to the
// developer-message hook.
#include "sdk/ModuleInfo.h"
#include "sdk/ModuleXml.h"
#include "sdk/PinDatatypes.h"
#include "tests/sdk/ModuleTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <string>

using tavrix::test::DeveloperMessageCapture;
using tavrix::test::narrow;

namespace {

// Reads the first Plugin of a text into a new description of the given kind.
template <typename Description = Module_Info3_internal>
std::unique_ptr<Description> readPlugin(const std::string& xml) {
    // The document dies when this function returns, so the description must own everything the
    // tests read from it later.
    tinyxml2::XMLDocument document;
    // An ASSERT macro needs a function that returns void, so a parse failure is recorded here with
    // the XML text and the function still goes on.
    EXPECT_EQ(document.Parse(xml.c_str(), xml.size()), tinyxml2::XML_SUCCESS) << xml;
    auto description = std::make_unique<Description>(u"");
    description->readModuleXml(document.FirstChildElement("Plugin"));
    return description;
}

// Widens byte by byte without decoding UTF-8, so it gives the right text for ASCII input only.
std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The head carries the plugin's id, so a test that compares against it has to read a plugin with
// id="T" and no other name.
const std::u16string reportHead = u"Module XML problems in 'T'\n(Korvane.exe)\n";

// One faulty pin and the single report entry it must cause. The section string is used as the
// element name around the pins, which matters because some problems depend on the section, such as
// an output pin bound to a parameter in GUI.
struct ProblemCase {
    const char* section;
    const char* pins; // starts on line 4
    // Used both as the word in the report and to choose the expected icon.
    const char* severity;
    // It is 4 unless the pin text has a line break of its own. The two cases with 'private' and
    // 'Private' put that attribute on the next line and expect 5, so a report about an attribute
    // must give the attribute's line and not the line of its element.
    int line;
    const char* text;
};

// Every problem the pin reader reports, each alone in its report, with its line.
const ProblemCase problemCases[] = {
    {"Audio", R"(<Pin id="abc" name="a" datatype="float"/>)", "ERROR", 4,
     "pin 'id' is not a valid integer ('abc')."},
    {"Audio", R"(<Pin name="a" direction="out" datatype="float" default="1"/>)", "WARNING", 4,
     "pin id 0: 'default' not supported on output pin."},
    {"Audio", R"(<Pin name="a" direction="OUT" datatype="float"/>)", "WARNING", 4,
     R"(pin id 0: unrecognised direction 'OUT' (expected "in" or "out"; treated as input).)"},
    {"Audio", "<Pin name=\"a\" datatype=\"float\"\n private=\"yes\"/>", "WARNING", 5,
     R"(pin id 0: attribute 'private' should be "true" or "false", got 'yes' (treated as false).)"},
    {"Audio", "<Pin name=\"a\" datatype=\"float\"\n Private=\"true\"/>", "WARNING", 5,
     "pin id 0: unknown attribute 'Private' (ignored)."},
    {"Audio", R"(<Pin name="a" datatype="float" isParameter="true"/>)", "ERROR", 4,
     "pin id 0: 'isParameter' not allowed in pin XML."},
    {"Audio", R"(<Pin name="a" datatype="float" automation="CC"/>)", "ERROR", 4,
     "pin id 0: 'automation' not allowed in pin XML."},
    {"Audio", R"(<Pin name="a" parameterId="x"/>)", "ERROR", 4,
     "pin id 0: 'parameterId' is not a valid integer ('x')."},
    {"Audio", R"(<Pin name="a" parameterId="0" parameterField="Bogus"/>)", "ERROR", 4,
     "pin id 0: unknown parameterField 'Bogus'."},
    {"Audio", R"(<Pin name="a" datatype="float"/><Pin id="0" name="b" datatype="float"/>)", "ERROR", 4,
     "pin id 0 used twice."},
    {"Audio", R"(<Pin name="a" hostConnect="No/Such"/>)", "ERROR", 4,
     "pin id 0: unknown hostConnect 'No/Such'."},
    {"Audio", R"(<Pin name="a" direction="out" datatype="float" hostConnect="Voice/Active"/>)", "ERROR", 4,
     R"(pin id 0: hostConnect pin wrong direction (expected direction="in").)"},
    {"Audio", R"(<Pin name="a" datatype="int" rate="audio"/>)", "ERROR", 4,
     R"(pin id 0: rate="audio" only supported on float datatype.)"},
    {"Audio", R"(<Pin name="a" datatype="floot"/>)", "ERROR", 4,
     "pin id 0: unknown datatype 'floot'. Valid [float, int, string, blob, midi, bool, enum, double]."},
    {"Audio", R"(<Pin name="a" parameterId="3" datatype="float"/>)", "ERROR", 4,
     "pin id 0: datatype 6 differs from parameter/host-control (expected 8)."},
    {"Audio", R"(<Pin datatype="float"/>)", "WARNING", 4, "pin id 0: missing 'name' attribute."},
    {"Audio", R"(<Pin id="12" datatype="float"/>)", "WARNING", 4, "pin id 12: missing 'name' attribute."},
    {"GUI", R"(<Pin name="a" direction="out" datatype="float" parameterId="0"/>)", "ERROR", 4,
     "pin id 0: can't have isParameter (parameterId) on output GUI pin."},
    {"Audio", R"(<Pin name="a" parameterId="0" parameterField="EnumList"/>)", "ERROR", 4,
     "pin id 0: parameterField not supported on Audio (DSP) pins."},
    {"Audio", R"(<Pin name="a" parameterId="7"/>)", "ERROR", 4,
     "pin id 0: references parameter 7 which is not defined in the <Parameters> section."},
    {"Audio", R"(<Pin name="a" datatype="float" parameterId="0" autoDuplicate="true"/>)", "ERROR", 4,
     "pin id 0: can't have both 'autoDuplicate' and 'parameterId'."},
};

std::string problemPlugin(const ProblemCase& c) {
    return std::string("<Plugin id=\"T\">\n") +
           "<Parameters><Parameter id=\"0\" datatype=\"float\"/><Parameter id=\"3\" "
           "datatype=\"int\"/></Parameters>\n" +
           "<" + c.section + ">\n" + c.pins + "\n</" + c.section + ">\n</Plugin>\n";
}

} // namespace

// Each case gets its own capture and description, so a pin id or message from one case can't
// affect the next.
TEST(ModuleXmlReader, EachPinProblemIsReportedWithItsSeverityAndLine) {
    for (const auto& c : problemCases) {
        SCOPED_TRACE(c.text);
        DeveloperMessageCapture capture;
        auto description = readPlugin(problemPlugin(c));
        const auto messages = capture.messages();
        // One message also means that the faulty pin sets off no follow-up problem. A failure here
        // ends the whole test, so the cases after it are not run.
        ASSERT_EQ(messages.size(), 1u);
        const std::u16string expected = reportHead + u"\n  " + wide(c.severity) + u" (line " +
                                        wide(std::to_string(c.line)) + u"): " + wide(c.text);
        EXPECT_EQ(narrow(messages[0].text), narrow(expected));
        EXPECT_EQ(messages[0].caption, u"Korvane module XML");
        EXPECT_EQ(messages[0].icon, std::string(c.severity) == "ERROR" ? 0x10 : 0x30);
        EXPECT_TRUE(description->getProblems().empty()); // handed over, then emptied
    }
}

// Uses one pin that causes only an INFO entry, first together with a warning and then alone. The
// INFO text appears in a report that is sent for another reason, but does not cause a report by
// itself.
TEST(ModuleXmlReader, ProblemsKeepTheirOrderAndInfoAloneIsNotSent) {
    const std::string head =
        "<Plugin id=\"T\">\n<Parameters><Parameter id=\"0\" datatype=\"float\"/></Parameters>\n"
        "<Audio>\n<Pin name=\"a\" datatype=\"float\" rate=\"audio\" parameterId=\"0\"/>\n";
    {
        DeveloperMessageCapture capture;
        auto description = readPlugin(head + "<Pin datatype=\"float\"/>\n</Audio>\n</Plugin>");
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(
            narrow(capture.messages()[0].text),
            narrow(
                reportHead +
                u"\n  INFO (line 4): pin id 0: datatype 5 differs from parameter/host-control (expected 6)."
                u"\n  WARNING (line 5): pin id 1: missing 'name' attribute."));
        // The icon follows the warning; the INFO entry before it doesn't change it.
        EXPECT_EQ(capture.messages()[0].icon, 0x30);
        // The pin without a name is still added: a warning doesn't drop it.
        EXPECT_EQ(description->getAudioPinCount(), 2);
    }
    {
        DeveloperMessageCapture capture;
        auto description = readPlugin(head + "</Audio>\n</Plugin>");
        EXPECT_TRUE(capture.messages().empty());
        ASSERT_NE(description->getPin(0), nullptr);
        // The pin keeps its own audio type although the parameter it is bound to is a float.
        EXPECT_EQ(description->getPin(0)->getDatatype(), DT_AUDIO);
    }
}

TEST(ModuleXmlReader, PinIdsFollowTheRunningIdAndRestartInsideGroups) {
    {
        DeveloperMessageCapture capture;
        // The pins a and b take 0 and 1, c sets the count to 5 and d follows with 6. The group
        // counts on its own, so e is 10 and f is 11, and g then goes on with 7 as if the group
        // were not there. The Other element is skipped and uses up no id.
        auto description = readPlugin(R"(<Plugin id="G"><Audio>
            <Pin name="a"/><Pin name="b"/><Pin id="5" name="c"/><Pin name="d"/>
            <Group><Pin id="10" name="e"/><Pin name="f"/></Group>
            <Other name="skipped"/>
            <Pin name="g"/>
            </Audio></Plugin>)");
        EXPECT_TRUE(capture.messages().empty());
        const std::pair<int, std::u16string> expected[] = {{0, u"a"}, {1, u"b"},  {5, u"c"}, {6, u"d"},
                                                           {7, u"g"}, {10, u"e"}, {11, u"f"}};
        ASSERT_EQ(description->getAudioPinCount(), 7);
        int position = 0;
        // Positions follow ascending pin ids and not the order in the text: g with id 7 comes
        // before e with id 10, although e is written first.
        for (const auto& [id, name] : expected) {
            InterfaceObject* pin = description->getPinByPosition(position++);
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->getPinId(), id);
            EXPECT_EQ(pin->getName(), name);
        }
    }
    {
        // Pins of a group (and of a group inside it) count from 0 again and collide.
        DeveloperMessageCapture capture;
        auto description = readPlugin(
            "<Plugin id=\"T\"><Audio>\n<Pin name=\"a\"/><Pin name=\"b\"/>\n<Group>\n<Pin name=\"c\"/>\n"
            "<Group><Pin name=\"d\"/></Group>\n</Group></Audio></Plugin>");
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(
            narrow(capture.messages()[0].text),
            narrow(reportHead +
                   u"\n  ERROR (line 4): pin id 0 used twice.\n  ERROR (line 5): pin id 0 used twice."));
        // The first pin to take an id keeps it, and the later ones are not added.
        ASSERT_EQ(description->getAudioPinCount(), 2);
        EXPECT_EQ(description->getPin(0)->getName(), u"a");
        EXPECT_EQ(description->getPin(1)->getName(), u"b");
    }
}

// The factor applies when a pin states both datatype="float" and rate="audio". A float without the
// rate keeps its default as written.
TEST(ModuleXmlReader, AudioRateFloatDefaultsAreTenTimesTheirValue) {
    struct Case {
        const char* attributes;
        int datatype;
        const char16_t* defaultValue;
    };
    // Scaling 1.45 gives 14.5, and 400 gives 4000, which is expected as 4e+03, so the scaled
    // number is written with no more than three significant digits. A default of 0 ends up as
    // empty text, the same as no default at all. The int row shows that the text is parsed and
    // written again: 007 becomes 7.
    const Case cases[] = {
        {R"(datatype="float" rate="audio" default="0.5")", DT_AUDIO, u"5"},
        {R"(datatype="float" rate="audio" default="0.1")", DT_AUDIO, u"1"},
        {R"(datatype="float" rate="audio" default="1.45")", DT_AUDIO, u"14.5"},
        {R"(datatype="float" rate="audio" default="-0.25")", DT_AUDIO, u"-2.5"},
        {R"(datatype="float" rate="audio" default="400")", DT_AUDIO, u"4e+03"},
        {R"(datatype="float" rate="audio" default="0")", DT_AUDIO, u""},
        {R"(datatype="float" rate="audio")", DT_AUDIO, u""},
        {R"(datatype="float" default="0.5")", DT_FLOAT, u"0.5"},
        {R"(default="0.5")", DT_AUDIO, u"0.5"}, // audio by default, written in volts already
        {R"(datatype="int" default="007")", DT_INT, u"7"},
    };
    // A lambda, so that the same table can run again after the locale has changed.
    auto check = [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.attributes);
            DeveloperMessageCapture capture;
            auto description = readPlugin(std::string(R"(<Plugin id="D"><Audio><Pin name="p" )") +
                                          c.attributes + "/></Audio></Plugin>");
            EXPECT_TRUE(capture.messages().empty());
            const InterfaceObject* pin = description->getPin(0);
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->getDatatype(), c.datatype);
            EXPECT_EQ(narrow(pin->getDefault()), narrow(c.defaultValue));
        }
    };
    check();
    // The process locale (a host may set a comma decimal separator) changes nothing.
    tavrix::test::ScopedCommaLocale commaLocale;
    // Where the comma locale can't be set, the second pass is skipped and doesn't fail the test.
    if (commaLocale.active())
        check();
}

TEST(ModuleXmlReader, BoundPinsTakeTheirTypeAndFlagsFromParameterOrHostControl) {
    struct Case {
        const char* section;
        const char* attributes;
        int datatype;
        // Tested as a mask, so further flags on the pin do no harm, and a 0 here checks nothing.
        std::uint32_t flags; // expected to be set
        // A pin without a parameter reports -1 here and field 0; a pin without a host control
        // reports -1 for the control.
        int parameterId;
        int parameterField;
        int hostControl;
        const char* className;
    };
    // Parameter 3 is an int, and a pin bound to it without a field takes DT_INT. A field can
    // change that type: EnumList makes it text and Normalized makes it float. The field may be
    // given by name or by number, so "EnumList" and "7" expect the same pin. For "struct:Colour"
    // and "object:Thing" the part after the colon becomes the class name, and the part before it
    // decides between DT_CLASS and DT_BLOB2.
    const Case cases[] = {
        {"Audio", R"(parameterId="3")", DT_INT, 0x10100, 3, 0, -1, ""},
        {"GUI", R"(parameterId="3" parameterField="EnumList")", DT_TEXT, 0x10500, 3, 7, -1, ""},
        {"GUI", R"(parameterId="3" parameterField="7")", DT_TEXT, 0x10500, 3, 7, -1, ""},
        {"GUI", R"(parameterId="3" parameterField="Normalized")", DT_FLOAT, 0x10500, 3, 15, -1, ""},
        {"Audio", R"(hostConnect="Polyphony")", DT_INT, 0x200100, -1, 0, 21, ""},
        {"Audio", R"(hostConnect="Processor/OfflineRenderMode")", DT_INT, 0x200100, -1, 0, 44, ""},
        {"Audio", R"(direction="out" hostConnect="User/Int1" datatype="int")", DT_INT, 0x200100, -1, 0, 45,
         ""},
        {"Audio", R"(hostConnect="Time/Numerator")", DT_INT, 0x200100, -1, 0, 27, ""},
        {"Audio", R"(datatype="struct:Colour")", DT_CLASS, 0, -1, 0, -1, "Colour"},
        {"Audio", R"(datatype="object:Thing")", DT_BLOB2, 0, -1, 0, -1, "Thing"},
        {"Audio", R"(datatype="blob2")", DT_BLOB2, 0, -1, 0, -1, ""},
        {"Audio", R"(datatype="string_utf8" isFilename="true" redrawOnChange="false")", DT_TEXT8, 0x10, -1, 0,
         -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.attributes);
        DeveloperMessageCapture capture;
        auto description =
            readPlugin(std::string(R"(<Plugin id="B"><Parameters><Parameter id="3" datatype="int"/>)") +
                       "</Parameters><" + c.section + R"(><Pin name="p" )" + c.attributes + "/></" +
                       c.section + "></Plugin>");
        // The streamed text is evaluated only if the check fails. At least one message exists
        // then, so at(0) doesn't throw.
        EXPECT_TRUE(capture.messages().empty()) << narrow(capture.messages().at(0).text);
        // GUI and Audio pins are kept apart, so the pin has to be looked up in the container of
        // its own section.
        const auto& pins =
            std::string(c.section) == "GUI" ? description->getGuiPins() : description->getDspPins();
        ASSERT_EQ(pins.size(), 1u);
        const InterfaceObject& pin = *pins.begin()->second;
        EXPECT_EQ(pin.getDatatype(), c.datatype);
        EXPECT_EQ(pin.getFlags() & c.flags, c.flags);
        EXPECT_EQ(pin.getParameterId(), c.parameterId);
        EXPECT_EQ(pin.getParameterFieldId(), c.parameterField);
        EXPECT_EQ(pin.getHostConnect(), c.hostControl);
        EXPECT_EQ(pin.getClassName(), c.className);
    }

    // A plain description expects an enumeration where an SDK module expects an int.
    auto plain = readPlugin<Module_Info>(
        R"(<Plugin id="E"><Audio><Pin name="p" hostConnect="Processor/OfflineRenderMode"/></Audio></Plugin>)");
    // The same attribute is expected as DT_INT in the table above, where the description is a
    // Module_Info3_internal.
    EXPECT_EQ(plain->getPin(0)->getDatatype(), DT_ENUM);
}

TEST(ModuleXmlReader, PluginAttributesSetIdNameAndFlags) {
    {
        // Without an id attribute the placeholder becomes the id, and the name falls back to the
        // id. An empty Audio element still counts as an Audio section.
        auto description = readPlugin("<Plugin><Audio/></Plugin>");
        EXPECT_EQ(description->getId(), u"<!!!BLANK-ID!!!>");
        EXPECT_EQ(description->getName(), u"<!!!BLANK-ID!!!>");
        EXPECT_TRUE(description->hasAudioSection());
    }
    {
        DeveloperMessageCapture capture;
        // The flags text is read up to the first character that is no digit, so "3xyz" counts as
        // 3. The values "yes" and "TRUE" pass without a message here, whereas private="yes" on a
        // pin causes a warning.
        auto description = readPlugin(
            R"(<Plugin id="F" name="Eff" category="Debug" helpUrl="h" flags="3xyz" polyphonicSource="true")"
            R"( alwaysExport="true" shellPlugin="true" cloned="true" simdOverwritesBufferEnd="true")"
            R"( voiceMonitorIgnore="yes" polyphonic="TRUE"/>)");
        EXPECT_TRUE(capture.messages().empty());
        EXPECT_EQ(description->getName(), u"Eff");
        EXPECT_EQ(description->getCategory(), u"Debug");
        EXPECT_EQ(description->getHelpUrl(), u"h");
        // The flags word replaces the constructor's 0x100; no Audio section puts it back.
        EXPECT_EQ(description->getFlags(), 0x3 | 0x60 | 0x2000000 | 0x10000);
        // Compared as a whole and not through a mask, so a bit too many fails the test as well as
        // a missing one.
        EXPECT_EQ(description->getSdkFlags(), 0x24 | 0x4100000 | 0x800);
        EXPECT_FALSE(description->hasAudioSection());
    }
    {
        auto description =
            readPlugin(R"(<Plugin id="A"><Audio latency="64"/><GUI DisplayOnPanel="false"/></Plugin>)");
        EXPECT_EQ(description->getLatency(), 64);
        // The mask covers the two display flags: 0x100 for the structure view and 0x80 for the
        // panel. Switching the panel off leaves 0x100 alone, and switching the structure off in
        // the next block leaves 0x80.
        EXPECT_EQ(description->getFlags() & 0x180, 0x100);
        EXPECT_TRUE(description->hasGuiSection());
    }
    {
        auto description = readPlugin(R"(<Plugin id="G"><GUI DisplayOnStructure="false"/></Plugin>)");
        EXPECT_EQ(description->getFlags() & 0x180, 0x80);
        // With an Audio section the structure flag comes back after the GUI section.
        auto both = readPlugin(R"(<Plugin id="G"><Audio/><GUI DisplayOnStructure="false"/></Plugin>)");
        EXPECT_EQ(both->getFlags() & 0x180, 0x180);
    }
    {
        // The first point has both coordinates. The second has a center without a comma, to show
        // what happens to an incomplete pair.
        auto description = readPlugin(R"(<Plugin id="P"><PatchPoints>)"
                                      R"(<PatchPoint pinId="2" center="10,20" radius="3"/>)"
                                      R"(<PatchPoint pinId="1" center="7" radius="1"/>)"
                                      R"(</PatchPoints></Plugin>)");
        const auto& points = description->getPatchPoints();
        ASSERT_EQ(points.size(), 2u);
        // Points keep the order of the text and are not sorted by pin id, so pin 2 stays first.
        EXPECT_EQ(points[0].pinId, 2);
        EXPECT_EQ(points[0].x, 10);
        EXPECT_EQ(points[0].y, 20);
        EXPECT_EQ(points[0].radius, 3);
        // A center of "7" is dropped as a whole and gives 0,0, not 7,0.
        EXPECT_EQ(points[1].x, 0);
        EXPECT_EQ(points[1].y, 0);
    }
}

TEST(ModuleXmlReader, GraphicsApiAndObsoleteAttributesAreReported) {
    struct Case {
        const char* xml;
        int graphicsApi;
        const char16_t* message; // null: none
        int icon;
    };
    // The attribute on Plugin applies when GUI has none of its own, as with HWND. When both are
    // present GUI wins, so "composited" on Plugin with "none" on GUI gives 0. An unknown name
    // gives 0 too, but with a message.
    const Case cases[] = {
        {R"(<Plugin id="a"><GUI graphicsApi="GmpiGui"/></Plugin>)", 6, nullptr, 0},
        {R"(<Plugin id="a" graphicsApi="HWND"><GUI/></Plugin>)", 1, nullptr, 0},
        {R"(<Plugin id="a" graphicsApi="composited"><GUI graphicsApi="none"/></Plugin>)", 0, nullptr, 0},
        {R"(<Plugin id="a" graphicsApi="VSTGUI"/>)", 0, nullptr, 0}, // no GUI section: not read
        {R"(<Plugin id="a"><GUI graphicsApi="Bogus"/></Plugin>)", 0,
         u"module XML - 'graphicsApi' invalid. Legal: {none, composited, HWND, GmpiGui, "
         u"WPF-internal}\nKorvane.exe",
         0x10},
        {R"(<Plugin id="a" windowType="HWND"/>)", 0, u"XML: 'windowType' obsolete. Use 'graphicsApi'", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        DeveloperMessageCapture capture;
        auto description = readPlugin(c.xml);
        EXPECT_EQ(description->getGraphicsApi(), c.graphicsApi);
        const auto messages = capture.messages();
        // Must come before the comparison below, since a string can't be built from a null
        // message.
        if (!c.message) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(narrow(messages[0].text), narrow(c.message));
        // These messages go out one by one with an empty caption, unlike the collected pin report,
        // which has a caption and a head.
        EXPECT_EQ(messages[0].caption, u"");
        EXPECT_EQ(messages[0].icon, c.icon);
    }
}

TEST(ModuleXmlReader, ParametersAreReadWithTheirChecks) {
    DeveloperMessageCapture capture;
    // The parameters 3, 4 and 5 each cause a complaint, and the second element with id 5 causes
    // one more. Parameter 6 is polyphonic like 5 but also sets ignorePatchChange, so it passes
    // without a message.
    auto description = readPlugin(R"(<Plugin id="P" name="Params"><Parameters>
        <Parameter id="0" datatype="int" name="Count" min="-1"/>
        <Parameter id="1" datatype="bool" max="5"/>
        <Parameter id="2" datatype="float" metadata="m" min="1" max="2" default="0.5" automation="Voice/Gate"/>
        <Parameter id="3" datatype="struct:X"/>
        <Parameter id="4" automation="Wobble"/>
        <Parameter id="5" isPolyphonic="true" datatype="float"/>
        <Parameter id="5" datatype="int"/>
        <Parameter id="6" datatype="string" private="true" ignorePatchChange="true" isFilename="true"
                   isPolyphonic="true" isPolyphonicGate="true" persistant="false"/>
        </Parameters></Plugin>)");
    // Each parameter problem is a message of its own, in the order of the text, and is not
    // gathered into one report. A struct type is an error here, although a pin accepts one.
    EXPECT_EQ(
        capture.texts(),
        (std::vector<std::u16string>{
            u"err. module XML file (Korvane.exe): parameter id 3 unknown datatype 'struct:X'. Valid [float, "
            u"int ,string, blob, midi ,bool ,enum ,double]",
            u"err. module XML file (Korvane.exe): pin id 4 unknown automation type.",
            u"err. 'Params' module XML file: pin id 5 - Polyphonic parameters need ignorePatchChange=true",
            u"err. module XML file: parameter id 5 used twice.",
        }));
    struct Expected {
        int id;
        int datatype;
        const char16_t* name;
        const char16_t* metadata;
        const char16_t* defaultValue;
        int automation;
        std::uint32_t flags;
    };
    // A missing limit is filled in: min="-1" alone gives "-1,10" and max="5" alone gives "0,5".
    // Explicit metadata wins over min and max, so parameter 2 keeps "m". The unknown type of 3
    // becomes DT_ENUM, and 4 has no type and becomes DT_FLOAT. The flag 0x1000000 is set unless
    // persistant is "false", and 5 keeps its polyphonic flag 0x400000 despite the complaint.
    const Expected expected[] = {
        {0, DT_INT, u"Count", u"-1,10", u"", -1, 0x1000000},
        {1, DT_BOOL, u"", u"0,5", u"", -1, 0x1000000},
        {2, DT_FLOAT, u"", u"m", u"0.5", 20, 0x1000000},
        {3, DT_ENUM, u"", u"", u"", -1, 0x1000000},
        {4, DT_FLOAT, u"", u"", u"", -1, 0x1000000},
        {5, DT_FLOAT, u"", u"", u"", -1, 0x1400000},
        {6, DT_TEXT, u"", u"", u"", -1, 0x20000 | 0x2 | 0x10 | 0x400000 | 0x800000},
    };
    // Eight elements give seven parameters: the second one with id 5 is dropped, and the first
    // keeps its float type.
    ASSERT_EQ(description->getParameters().size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const ParameterDescription* parameter = description->getParameter(e.id);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->datatype, e.datatype);
        EXPECT_EQ(parameter->name, e.name);
        EXPECT_EQ(parameter->metadata, e.metadata);
        EXPECT_EQ(parameter->defaultValue, e.defaultValue);
        EXPECT_EQ(parameter->automation, e.automation);
        EXPECT_EQ(parameter->flags, e.flags);
    }
}

TEST(ModuleXmlReader, SectionsAreReadOncePerDescription) {
    const std::string plugin = "<Plugin id=\"T\">\n"
                               "<Audio><Pin name=\"a\"/></Audio>\n"
                               "<Audio><Pin name=\"x\"/><Pin name=\"y\"/></Audio>\n"
                               "<GUI><Pin name=\"g\" datatype=\"bool\"/></GUI>\n"
                               "<Controller>\n<Pin name=\"c\" datatype=\"int\"/>\n</Controller>\n"
                               "</Plugin>";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(plugin.c_str()), tinyxml2::XML_SUCCESS);
    DeveloperMessageCapture capture;
    // Built directly and not through readPlugin, because the same description has to read the same
    // element twice.
    Module_Info3_internal description(u"T");
    description.readModuleXml(document.FirstChildElement("Plugin"));
    // A second Audio element of the same Plugin is ignored without a word.
    EXPECT_TRUE(capture.messages().empty());
    // Just pin a counts; x and y from the second Audio element are not added.
    EXPECT_EQ(description.getAudioPinCount(), 1);
    ASSERT_EQ(description.getGuiPins().size(), 1u);
    // The pins a, g and c all have id 0 without a collision, because ids have to be unique only
    // within one kind of pin.
    EXPECT_TRUE(description.getGuiPins().at(0)->hasFlag(PF_GUI_PIN));
    ASSERT_EQ(description.getControllerPins().size(), 1u);
    // Controller pins carry the GUI flag too, so PF_GUI_PIN alone doesn't tell the two kinds
    // apart.
    EXPECT_TRUE(description.getControllerPins().at(0)->hasFlag(PF_GUI_PIN));

    description.readModuleXml(document.FirstChildElement("Plugin"));
    // The second reading refuses what is already loaded with two equal messages. The Controller
    // section is read again all the same, so its pin meets its own earlier copy under id 0 and
    // causes the collected report.
    EXPECT_EQ(capture.texts(), (std::vector<std::u16string>{
                                   u"Module FOUND TWICE!, only one loaded\nKorvane.exe",
                                   u"Module FOUND TWICE!, only one loaded\nKorvane.exe",
                                   reportHead + u"\n  ERROR (line 6): pin id 0 used twice.",
                               }));
    // None of the repeated pins were added, so the counts are those of the first reading.
    EXPECT_EQ(description.getAudioPinCount(), 1);
    EXPECT_EQ(description.getControllerPins().size(), 1u);
}
