// The controller built from a parameters document: the grammar on a small fixture, and the
// shipped document checked against the product's parameter table.
//
// With TAVRIX_WRITE_PARAMETERS_DOCUMENT set to a folder, the byte-for-byte test also writes
// the document there (how resources/parameters.kv.xml is regenerated after the table changes).
#include "plugin/controller/ParameterDocument.h"
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "plugin/controller/ParameterHandles.h"
#include "sdk/BundleInfo.h"
#include "sdk/PinDatatypes.h"
#include "tests/plugin/ControllerTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

using plugintest::raw;
using plugintest::raw16;

// Wraps Parameter elements in the least the controller accepts. The name of the wrapping child can
// be changed to show that the controller takes the first child of Controller whatever it is
// called.
std::string document(const std::string& parameters, const std::string& firstChild = "PatchManager") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Controller><" + firstChild + "><Parameters>" +
           parameters + "</Parameters></" + firstChild + "><ChildControllers/></Controller>";
}

// Twelve elements, each for a rule of its own: missing values, a reversed range, repeated and bare
// values, a handle used twice, no handle at all. The tests below count and index them, so adding
// or moving one changes their expected numbers.
const char* const fixture = R"(
<Parameter Handle="1" Name="Ceiling" RangeMinimum="-12" RangeMaximum="0"><patch-list><s>-1.5</s></patch-list></Parameter>
<Parameter Handle="2" Name="Gain Reduction" RangeMinimum="10" RangeMaximum="0"/>
<Parameter Handle="3" Name="Graph" ValueType="10" Private="0"/>
<Parameter Handle="4" Name="Pitch" Private="1" HostControl="7" isPolyphonic="1"/>
<Parameter Handle="5" Name="Steps" ValueType="8" Private="1" isPolyphonic="1"><patch-list><s repeat="3">7</s><s>9</s></patch-list></Parameter>
<Parameter Handle="6" Name="Tokens" ValueType="8" Private="1"><patch-list>1 2 '3'<s repeat="0">5</s></patch-list></Parameter>
<Parameter Handle="7" Name="First" ValueType="4"/>
<Parameter Handle="7" Name="Second" ValueType="4"/>
<Parameter Handle="8" Name="Mode" ValueType="8" MetaData="I,M,S" ignoreProgramChange="1" persistant="0" Module="40" ModuleParamId="2" MIDI="33554506" MIDI_SYSEX="F0 7F F7"><patch-list><s>2</s></patch-list></Parameter>
<Parameter Handle="9" Name="Float list" MetaData="A,B" hint="Title|Body"/>
<Parameter Name="No handle"/>
<Parameter Handle="10" Name="Label" ValueType="1" MetaData="x,y"><patch-list><s>Hello there</s></patch-list></Parameter>
)";

class ParameterDocument : public ::testing::Test {
protected:
    // Runs without a state manager, since these tests read what Initialize builds and connect no
    // processor.
    ParameterDocument() : controller(nullptr, 4096) { controller.Initialize(document(fixture)); }
    // Looks up by handle, so for the handle used twice it returns the first element; the second is
    // reached through the parameter list.
    MpParameter& parameter(int32_t handle) {
        MpParameter* p = controller.findParameter(handle);
        EXPECT_NE(p, nullptr) << handle;
        return *p;
    }
    MpController controller;
};

TEST_F(ParameterDocument, EveryElementBecomesAParameterInOrder) {
    const auto& list = controller.parameters();
    // Stopping here on a wrong count keeps the name comparison from being the first sign that an
    // element was dropped.
    ASSERT_EQ(list.size(), 12u);
    std::vector<std::u16string> names;
    for (const auto& p : list)
        names.push_back(p->name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Ceiling", u"Gain Reduction", u"Graph", u"Pitch", u"Steps",
                                                  u"Tokens", u"First", u"Second", u"Mode", u"Float list",
                                                  u"No handle", u"Label"}));
    EXPECT_TRUE(controller.isInitialised());
}

TEST_F(ParameterDocument, PublicPrivateAndInverted) {
    // Elements without Private are mirrored by host parameters, duplicates and the one without
    // a handle included; a blob is private whatever the document says, text too.
    const auto& mirrored = controller.hostMirroredParameters();
    // The seven are handles 1, 2, 7, 7, 8, 9 and -1. Handles 4, 5 and 6 say Private="1". Handle 3
    // is a blob and 10 a text, so both stay private although one says Private="0" and the other
    // says nothing.
    ASSERT_EQ(mirrored.size(), 7u);
    EXPECT_EQ(mirrored[0]->handle, 1);
    EXPECT_FALSE(mirrored[0]->inverted); // -12 .. 0
    EXPECT_EQ(mirrored[1]->handle, 2);
    EXPECT_TRUE(mirrored[1]->inverted); // 10 .. 0
    // The host index is the position among the mirrored parameters, not in the document: the first
    // element with handle 7 is the seventh element but has index 2.
    for (std::size_t i = 0; i < mirrored.size(); ++i)
        EXPECT_EQ(mirrored[i]->getHostParameterIndex(), static_cast<int32_t>(i));
    EXPECT_EQ(parameter(3).getHostParameterIndex(), -1);
    EXPECT_EQ(parameter(10).getHostParameterIndex(), -1);
    EXPECT_EQ(parameter(2).rangeMinimum, 10.0); // kept as read, not swapped
    EXPECT_EQ(parameter(2).rangeMaximum, 0.0);
}

TEST_F(ParameterDocument, Values) {
    // Without a ValueType the parameter is a float, so the text -1.5 is stored as four float
    // bytes.
    EXPECT_EQ(parameter(1).value0(), raw(-1.5f));

    MpParameter& pitch = parameter(4);
    // Pitch has no values in the document, so a polyphonic parameter with host control 7 gets one
    // value for each of 128 voices. Voice 69 holds 5 and voice 81, twelve higher, holds 6: one
    // unit for twelve voices.
    ASSERT_EQ(pitch.getVoiceCount(), 128);
    EXPECT_EQ(pitch.voiceValues[69], raw(5.0f));
    EXPECT_EQ(pitch.voiceValues[81], raw(6.0f));
    EXPECT_TRUE(pitch.isPolyphonic());

    // A repeat count expands in place, so 7 three times and then 9 give four voices. The
    // document's values set the voice count here; being polyphonic does not stretch it to 128.
    const auto& steps = parameter(5).voiceValues;
    EXPECT_EQ(steps,
              (std::vector<std::string>{raw(int32_t{7}), raw(int32_t{7}), raw(int32_t{7}), raw(int32_t{9})}));
    // Numbers written directly in the list are split at spaces and may stand in quotes. A repeat
    // of 0 adds nothing, so the 5 is missing.
    const auto& tokens = parameter(6).voiceValues;
    EXPECT_EQ(tokens, (std::vector<std::string>{raw(int32_t{1}), raw(int32_t{2}), raw(int32_t{3})}));

    // Without values: one zero value of the type's size (none for a blob).
    EXPECT_EQ(parameter(2).voiceValues, (std::vector<std::string>{std::string(4, '\0')}));
    // A blob has no fixed size, so its one value is empty instead of a run of zero bytes.
    EXPECT_EQ(parameter(3).voiceValues, (std::vector<std::string>{std::string()}));
    // Text inside an s element is one value, spaces included, and is stored as UTF-16.
    EXPECT_EQ(parameter(10).value0(), raw16(u"Hello there"));

    // Every parameter's default is its document value.
    for (const auto& p : controller.parameters()) {
        // Voice 0 is what the default is taken from. For Steps that is 7, not the whole list of
        // four.
        const RawView v = p->getFieldRaw(gmpi::FieldValue, 0);
        EXPECT_EQ(p->defaultValue, std::string(static_cast<const char*>(v.data), v.size));
    }
}

TEST_F(ParameterDocument, Attributes) {
    MpParameter& mode = parameter(8);
    EXPECT_EQ(mode.datatype, DT_INT);
    EXPECT_EQ(mode.enumList, u"I,M,S");
    EXPECT_TRUE(mode.ignoreProgramChange);
    EXPECT_FALSE(mode.persistent);
    EXPECT_EQ(mode.moduleHandle, 40);
    EXPECT_EQ(mode.moduleParameterId, 2);
    // The attribute's number is kept whole, not split into parts.
    EXPECT_EQ(mode.midiController, 33554506);
    EXPECT_EQ(mode.sysex, u"F0 7F F7");
    // The list I,M,S covers values 0 to 2, so the stored 2 is the top of the range: 2 / 2 = 1.
    EXPECT_FLOAT_EQ(mode.getNormalised(), 1.0f);

    // The attribute is spelled "persistant" in the document, and the reader looks for that
    // spelling. Correcting it on one side would silently make unsaved parameters persistent.
    EXPECT_TRUE(parameter(1).persistent); // persistant defaults to 1
    EXPECT_EQ(parameter(1).midiController, -1);
    EXPECT_EQ(parameter(9).enumList, u""); // lists are read for int and text only
    // The hint is kept as one string with its bar; dividing title from body is left to whoever
    // shows it.
    EXPECT_EQ(parameter(9).hint, "Title|Body");
    EXPECT_EQ(parameter(10).enumList, u"x,y");
    EXPECT_EQ(parameter(10).datatype, DT_TEXT);

    // Duplicated handles: both listed, the handle reaches the first.
    EXPECT_EQ(parameter(7).name, u"First");
    // An element without a handle is still made, with handle -1.
    EXPECT_EQ(parameter(-1).name, u"No handle");

    // The module map: first key wins; a missing pair answers -1.
    EXPECT_EQ(controller.handleForModuleParameter(40, 2), 8);
    // The module is known but the parameter id is not, so both halves of the key have to match.
    EXPECT_EQ(controller.handleForModuleParameter(40, 3), -1);
    int32_t module = 0, id = 0;
    EXPECT_EQ(controller.moduleParameterForHandle(8, &module, &id), 0);
    EXPECT_EQ(module, 40);
    EXPECT_EQ(id, 2);
    // A marker value: a failed lookup must leave the caller's variables as they were, so 77 has to
    // survive.
    module = 77;
    EXPECT_EQ(controller.moduleParameterForHandle(999, &module, &id), -1);
    EXPECT_EQ(module, 77);

    // Only persistent parameters with a handle enter the preset table.
    EXPECT_EQ(controller.parameterTable().count(8), 0u);
    EXPECT_EQ(controller.parameterTable().count(1), 1u);
    // This one is persistent by default, but with no handle there is nothing a preset could refer
    // to it by.
    EXPECT_EQ(controller.parameterTable().count(-1), 0u);
    EXPECT_TRUE(controller.initPresetName().empty()); // no ProgramName parameter
}

// A document that cannot be used still counts as an initialisation. The four texts fail at
// successive stages: nothing to parse, not XML, the wrong root element, and no Parameters element.
TEST(ParameterDocumentLoading, InitialisesOnceAndSurvivesBadDocuments) {
    const std::string cases[] = {
        "",
        "not xml at all <<<",
        "<Other><PatchManager><Parameters><Parameter Handle=\"1\"/></Parameters></PatchManager></Other>",
        "<Controller><PatchManager/></Controller>",
    };
    for (const std::string& text : cases) {
        MpController controller(nullptr, 4096);
        controller.Initialize(text);
        EXPECT_TRUE(controller.isInitialised()) << text;
        EXPECT_TRUE(controller.parameters().empty()) << text;
        // An unknown handle answers with a null view, so callers can ask without first finding out
        // whether the document loaded.
        EXPECT_EQ(controller.getParameterField(1, gmpi::FieldValue).data, nullptr);
    }

    MpController controller(nullptr, 4096);
    controller.Initialize(document(R"(<Parameter Handle="1"/>)", "AnyName"));
    // The second call is ignored as a whole. Had it replaced the list the count would be 2, and
    // had it added to it, 3.
    controller.Initialize(document(R"(<Parameter Handle="2"/><Parameter Handle="3"/>)"));
    EXPECT_EQ(controller.parameters().size(), 1u);

    MpController named(nullptr, 4096);
    named.Initialize(document(R"(<Parameter Handle="1" ValueType="1" HostControl="4"/>)"));
    // The parameter has no value of its own, so "Init" does not come from the document's text.
    // What matters is that a parameter with host control 4 exists.
    EXPECT_EQ(named.initPresetName(), "Init");
}

// ---- The shipped document ---------------------------------------------------------------

TEST(ShippedParameterDocument, ThirteenPublicParametersInHostOrder) {
    MpController controller(nullptr, 4096);
    // Without an argument the controller reads the shipped document instead of a text from the
    // test.
    controller.Initialize();
    const auto& mirrored = controller.hostMirroredParameters();
    struct Expected {
        int32_t handle;
        std::u16string name;
        int32_t type;
    };
    // The order of the rows is the order of host indices: moving a row would put that parameter at
    // another index in the host. Names are compared to the letter, mixed case included.
    const Expected expected[] = {
        {837332475, u"RELEASE", DT_FLOAT},   {200603810, u"LUFS", DT_INT},
        {754212439, u"CEILING", DT_FLOAT},   {223184164, u"CLIP <--> LIMIT", DT_FLOAT},
        {1386128269, u"LOUDNESS", DT_FLOAT}, {1912976399, u"TPL", DT_INT},
        {2134455867, u"HARDNESS", DT_FLOAT}, {660300672, u"RESET", DT_FLOAT},
        {1891074872, u"CONTOUR", DT_FLOAT},  {1345941483, u"AI", DT_INT},
        {1868562756, u"Bypass", DT_BOOL},    {306011854, u"ADC", DT_BOOL},
        {1850850224, u"Unity", DT_INT},
    };
    // An assertion, since the loop below uses the same index for the expected rows.
    ASSERT_EQ(mirrored.size(), std::size(expected));
    for (std::size_t i = 0; i < mirrored.size(); ++i) {
        EXPECT_EQ(mirrored[i]->handle, expected[i].handle) << i;
        EXPECT_EQ(mirrored[i]->name, expected[i].name) << i;
        EXPECT_EQ(mirrored[i]->datatype, expected[i].type) << i;
        EXPECT_EQ(mirrored[i]->getHostParameterIndex(), static_cast<int32_t>(i));
        EXPECT_FALSE(mirrored[i]->inverted);
        EXPECT_TRUE(mirrored[i]->persistent);
    }
    // The values the host starts from.
    EXPECT_EQ(controller.findParameter(releaseHandle)->getValueReal(), 20.0);
    // The engine's parameter is found by its named handle, so this also ties the constants to the
    // document.
    EXPECT_EQ(controller.findParameter(clipLimitHandle)->getValueReal(), 50.0);
    EXPECT_EQ(controller.findParameter(lufsModeHandle)->enumList, u"I,M,S");
    EXPECT_EQ(controller.findParameter(unityHandle)->enumList, u"OFF,ON");

    const RawView ceilingName = controller.getParameterField(ceilingHandle, gmpi::FieldShortName);
    // The view's size is in bytes. Names are UTF-16, so "CEILING" is 14 bytes long, and the short
    // name is the same text as the name.
    EXPECT_EQ(std::string(static_cast<const char*>(ceilingName.data), ceilingName.size), raw16(u"CEILING"));
    const RawView hint = controller.getParameterField(ceilingHandle, gmpi::FieldHint);
    // Unlike the name, the hint is passed on as plain 8-bit text.
    EXPECT_EQ(std::string(static_cast<const char*>(hint.data), hint.size),
              "Ceiling|Set the maximum output level in dBFS.");
    // The program name saved in the document and the name of the initial preset are separate: the
    // first is "Full Reset", the second stays "Init".
    EXPECT_EQ(controller.findParameter(programNameHandle)->value0(), raw16(u"Full Reset"));
    EXPECT_EQ(controller.initPresetName(), "Init");
}

TEST(ShippedParameterDocument, MatchesTheProductTableElementByElement) {
    const std::string text = BundleInfo::getResource("parameters.kv.xml");
    // Whitespace is preserved so that the texts compared below are seen as they stand in the
    // document.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(doc.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Controller");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FirstChildElement("ChildControllers"), nullptr);
    // Takes the first child by position, the way the controller does.
    const tinyxml2::XMLElement* parameters = root->FirstChildElement()->FirstChildElement("Parameters");
    ASSERT_NE(parameters, nullptr);

    std::size_t i = 0;
    int hints = 0;
    // Walks every child, not just those called Parameter, so a stray element shows up in the name
    // check and in the final count.
    for (const tinyxml2::XMLElement* e = parameters->FirstChildElement(); e;
         e = e->NextSiblingElement(), ++i) {
        // Guards the table access that follows, in case the document has more elements than the
        // table.
        ASSERT_LT(i, productParameters.size());
        const ProductParameter& p = productParameters[i];
        SCOPED_TRACE(p.name);
        EXPECT_STREQ(e->Name(), "Parameter");
        EXPECT_EQ(e->IntAttribute("Handle", -1), p.handle);
        EXPECT_STREQ(e->Attribute("Name"), p.name);
        // The second argument in these reads is what a missing attribute means: float type,
        // public, persistent, range 0 to 10, no index and no role. An attribute may therefore be
        // left out when the table holds that default.
        EXPECT_EQ(e->IntAttribute("ValueType", DT_FLOAT), p.valueType);
        EXPECT_EQ(e->IntAttribute("Private", 0) != 0, p.isPrivate);
        EXPECT_EQ(e->IntAttribute("persistant", 1) != 0, p.persistent);
        EXPECT_EQ(e->IntAttribute("Index", -1), p.index);
        EXPECT_EQ(e->IntAttribute("HostControl", -1), p.hostControl);
        EXPECT_EQ(e->DoubleAttribute("RangeMinimum", 0.0), p.rangeMinimum);
        EXPECT_EQ(e->DoubleAttribute("RangeMaximum", 10.0), p.rangeMaximum);
        // A missing attribute is read as an empty string, which is how the table marks a parameter
        // without a list or hint.
        EXPECT_STREQ(e->Attribute("MetaData") ? e->Attribute("MetaData") : "", p.metaData);
        EXPECT_STREQ(e->Attribute("hint") ? e->Attribute("hint") : "", p.hint);
        hints += *p.hint ? 1 : 0;
        const tinyxml2::XMLElement* list = e->FirstChildElement("patch-list");
        // A null value in the table means no patch-list at all; an empty list would not be
        // accepted in its place.
        if (p.value) {
            ASSERT_NE(list, nullptr);
            const tinyxml2::XMLElement* s = list->FirstChildElement("s");
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->GetText(), p.value);
            EXPECT_EQ(s->NextSiblingElement(), nullptr);
        } else {
            EXPECT_EQ(list, nullptr);
        }
        // The public parameters come first as one block and every private one after them.
        // Inserting a private row among the public ones breaks this even if the counts stay right.
        EXPECT_EQ(i < static_cast<std::size_t>(publicParameterCount), !p.isPrivate);
    }
    // Catches the opposite of the guard in the loop, a table with more rows than the document has
    // elements.
    EXPECT_EQ(i, productParameters.size());
    EXPECT_EQ(hints, 11); // every public parameter but Bypass and Unity

    // Handles are unique.
    for (std::size_t a = 0; a < productParameters.size(); ++a)
        for (std::size_t b = a + 1; b < productParameters.size(); ++b)
            EXPECT_NE(productParameters[a].handle, productParameters[b].handle);
}

TEST(ShippedParameterDocument, IsTheTableByteForByte) {
    const std::string expected = productParametersDocument();
    // An empty variable counts as unset, so clearing it is enough to stop the writing.
    if (const char* outFolder = std::getenv("TAVRIX_WRITE_PARAMETERS_DOCUMENT"); outFolder && *outFolder) {
        // Binary mode keeps line ends as they are on every platform, which a byte-for-byte match
        // needs.
        std::ofstream out(std::string(outFolder) + "/parameters.kv.xml", std::ios::binary);
        out << expected;
    }
    // Compares the bundled resource, not the file written just above. A run that writes a changed
    // document can therefore fail until that document has been put among the resources.
    EXPECT_EQ(BundleInfo::getResource("parameters.kv.xml"), expected);
}

// The document's shape: the public parameters at their host indices, the host-control roles
// it binds, the value types it uses, one value per value list, no child controllers.
TEST(ShippedParameterDocument, HasTheDocumentedShape) {
    // The expected numbers below are written out instead of taken from the table. Changing the
    // table and the document together passes the tests above but still has to be acknowledged
    // here.
    const std::string text = BundleInfo::getResource("parameters.kv.xml");
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(doc.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Controller");
    ASSERT_NE(root, nullptr);
    const tinyxml2::XMLElement* children = root->FirstChildElement("ChildControllers");
    ASSERT_NE(children, nullptr);
    // FirstChild also counts text and comments, so the element has to be truly empty.
    EXPECT_EQ(children->FirstChild(), nullptr);
    const tinyxml2::XMLElement* parameters =
        root->FirstChildElement("PatchManager")->FirstChildElement("Parameters");
    ASSERT_NE(parameters, nullptr);

    std::size_t elements = 0, lists = 0;
    // A vector, because the order of the public indices matters. The roles and types go into sets,
    // where repeats and order do not count.
    std::vector<int> publicIndices;
    std::set<int> hostControls, valueTypes;
    for (const tinyxml2::XMLElement* e = parameters->FirstChildElement("Parameter"); e;
         e = e->NextSiblingElement("Parameter")) {
        ++elements;
        if (e->IntAttribute("Private", 0) == 0)
            publicIndices.push_back(e->IntAttribute("Index", -1));
        if (e->Attribute("HostControl"))
            hostControls.insert(e->IntAttribute("HostControl"));
        // Recorded when the attribute is written out, so parameters that rely on the default float
        // type add nothing to the set.
        if (e->Attribute("ValueType"))
            valueTypes.insert(e->IntAttribute("ValueType"));
        // Goes through every list of the element, so a second patch-list would raise the total
        // above the number of rows with a value.
        for (const tinyxml2::XMLElement* list = e->FirstChildElement("patch-list"); list;
             list = list->NextSiblingElement("patch-list")) {
            ++lists;
            const tinyxml2::XMLElement* s = list->FirstChildElement();
            ASSERT_NE(s, nullptr) << e->Attribute("Name");
            EXPECT_STREQ(s->Name(), "s");
            EXPECT_EQ(s->NextSiblingElement(), nullptr) << e->Attribute("Name");
        }
    }
    std::size_t valued = 0;
    for (const ProductParameter& p : productParameters)
        valued += p.value ? 1 : 0;
    EXPECT_EQ(elements, productParameters.size());
    EXPECT_EQ(lists, valued);
    // The Index attribute has gaps and is not the host parameter index. RELEASE has Index 1 and
    // host index 0; Unity, the last, has Index 35 and host index 12.
    EXPECT_EQ(publicIndices, (std::vector<int>{1, 18, 22, 23, 24, 25, 26, 27, 30, 32, 33, 34, 35}));
    // Nine roles. Role 4 is the program name; the other eight are the engine mirrors covered by
    // the next test.
    EXPECT_EQ(hostControls, (std::set<int>{4, 6, 12, 18, 20, 23, 24, 49, 57}));
    EXPECT_EQ(valueTypes, (std::set<int>{1, 4, 8, 10}));
}

// The engine's host-control roles are the controller's private, unsaved mirrors: no host
// parameter, no preset value; the controller finds them instead of creating its own.
TEST(ShippedParameterDocument, HostControlRolesAreUnsavedPrivateMirrors) {
    MpController controller(nullptr, 4096);
    controller.Initialize();
    // The expected bytes show the size of each type: four for a float or integer, one for a
    // boolean, none for the blob. The two oversampling roles start from non-zero values, 1 and 7,
    // so a mirror that lost its document value would be noticed.
    const struct {
        int32_t handle;
        int32_t hostControl;
        int32_t type;
        std::string value;
    } cases[] = {
        {voiceGateHandle, 6, DT_FLOAT, raw(0.0f)},
        {voiceActiveHandle, 12, DT_FLOAT, raw(0.0f)},
        {hostBpmHandle, 18, DT_FLOAT, raw(0.0f)},
        {hostTransportHandle, 20, DT_BOOL, std::string(1, '\0')},
        {oversamplingRateHandle, 23, DT_INT, raw(int32_t{1})},
        {oversamplingFilterHandle, 24, DT_INT, raw(int32_t{7})},
        {patchCablesHandle, 49, DT_BLOB, std::string()},
        {clearTailsHandle, 57, DT_INT, raw(int32_t{0})},
    };
    // Taken before any role is looked up, because looking up a role can add a parameter.
    const std::size_t count = controller.parameters().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostControl);
        MpParameter* p = controller.findParameter(c.handle);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getHostControl(), c.hostControl);
        EXPECT_EQ(p->datatype, c.type);
        EXPECT_EQ(p->value0(), c.value);
        EXPECT_FALSE(p->persistent);
        EXPECT_EQ(p->getHostParameterIndex(), -1);
        // Follows from not being persistent: the preset table leaves such parameters out, so
        // loading a preset cannot overwrite what the engine reports.
        EXPECT_EQ(controller.parameterTable().count(c.handle), 0u);
        // The same object found by handle has to answer for the role. Role 57 shows the difference
        // best: the controller makes nothing for it in a document that does not bind it, but finds
        // it here.
        EXPECT_EQ(controller.findHostControlParameter(c.hostControl), p);
    }
    EXPECT_EQ(controller.parameters().size(), count); // nothing was created
    // The mirrors have not slipped in among the host's parameters.
    EXPECT_EQ(controller.hostMirroredParameters().size(), static_cast<std::size_t>(publicParameterCount));
}

} // namespace
