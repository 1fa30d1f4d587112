// The host parameters the processor creates from the controller's public parameters: the
// shipped document gives the thirteen parameters hosts see; kinds, ranges, items and
// defaults follow the parameters' data types and values.
#include "plugin/bridge/HostParameterTable.h"
#include "plugin/controller/MpController.h"
#include "plugin/controller/ParameterHandles.h"
#include "sdk/BundleInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test fills an MpController from an XML document, passes it to describeHostParameters with
// or without a function that picks the value text, and compares the returned list entry by entry.
// The first test takes the document from the bundle and checks it against a table of these rows.
// The others build small documents with documentWith, where each parameter stands for one rule.
// Position ties everything together: entry i of the result is compared with row i, and the
// controller's mirrored parameters are read with the same index. Initialize has to run before the
// description is asked for, since the parameters come from the document.
struct Expected {
    const char* id;
    const char* name;
    std::int32_t handle;
    HostParameterKind kind;
    // For choice and bool rows minimum and maximum are just filled with 0 and are not compared.
    float minimum, maximum, defaultValue; // choice: default item; bool: default on
    std::vector<std::string> items;
    // Compared by address and for float rows alone; the nullptr in the other rows is not checked.
    ValueTextFunction text;
};

// The order of the rows is part of the contract: row i must come out with host index i, so
// inserting or moving a parameter in the document shifts the later rows and fails here.
TEST(HostParameterTable, TheShippedDocumentGivesTheThirteenHostParameters) {
    const Expected expected[] = {
        {"0", "RELEASE", releaseHandle, HostParameterKind::Float, 1, 1000, 20, {}, &formatMilliseconds},
        {"1", "LUFS", lufsModeHandle, HostParameterKind::Choice, 0, 0, 0, {"I", "M", "S"}, nullptr},
        {"2", "CEILING", ceilingHandle, HostParameterKind::Float, -12, 0, 0, {}, &formatDecibels},
        {"3",
         "CLIP <--> LIMIT",
         clipLimitHandle,
         HostParameterKind::Float,
         0,
         100,
         50,
         {},
         &formatClipLimitBalance},
        {"4", "LOUDNESS", loudnessHandle, HostParameterKind::Float, 0, 30, 0, {}, &formatDecibels},
        {"5", "TPL", truePeakHandle, HostParameterKind::Choice, 0, 0, 0, {"OFF", "ON"}, nullptr},
        {"6", "HARDNESS", hardnessHandle, HostParameterKind::Float, 0, 100, 50, {}, &formatPercentInteger},
        {"7", "RESET", resetHandle, HostParameterKind::Float, 0, 10, 0, {}, &formatPlainValue},
        {"8", "CONTOUR", contourHandle, HostParameterKind::Float, 0, 100, 0, {}, &formatPercentInteger},
        {"9", "AI", aiHandle, HostParameterKind::Choice, 0, 0, 0, {"OFF", "ON"}, nullptr},
        {"10", "Bypass", bypassHandle, HostParameterKind::Bool, 0, 0, 0, {}, nullptr},
        {"11", "ADC", adcHandle, HostParameterKind::Bool, 0, 0, 0, {}, nullptr},
        {"12", "Unity", unityHandle, HostParameterKind::Choice, 0, 0, 0, {"OFF", "ON"}, nullptr},
    };

    MpController controller;
    controller.Initialize(BundleInfo::getResource(MpController::parametersDocumentName));
    // The real chooser is passed, so a float row also proves that its handle leads to the expected
    // text function.
    const auto infos = describeHostParameters(controller, &valueTextFunctionForHandle);
    // This has to stop the test on a mismatch, because the loop runs over infos and would read
    // past the end of expected if the list were longer.
    ASSERT_EQ(infos.size(), std::size(expected));
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const HostParameterInfo& s = infos[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s.hostIndex, static_cast<std::int32_t>(i));
        EXPECT_EQ(s.id, e.id);
        EXPECT_EQ(s.name, e.name);
        EXPECT_EQ(s.handle, e.handle);
        EXPECT_EQ(s.kind, e.kind);
        // The branch follows the expected kind, so a wrong kind is reported above and the fields
        // of the right kind are still compared.
        switch (e.kind) {
        case HostParameterKind::Float:
            EXPECT_EQ(s.minimum, e.minimum);
            EXPECT_EQ(s.maximum, e.maximum);
            EXPECT_EQ(s.defaultValue, e.defaultValue);
            EXPECT_EQ(s.valueText, e.text);
            break;
        case HostParameterKind::Choice:
            EXPECT_EQ(s.items, e.items);
            // The table keeps the item index as a float, so LOUDNESS-style defaults and item
            // numbers share one column; the cast turns it back into an index.
            EXPECT_EQ(s.defaultItem, static_cast<int>(e.defaultValue));
            break;
        case HostParameterKind::Bool:
            EXPECT_EQ(s.defaultOn, e.defaultValue != 0.0f);
            break;
        }
    }
}

// Wraps parameter elements in the nesting the controller reads, so that a test spells out nothing
// but the parameters it is about.
std::string documentWith(const std::string& parameters) {
    return "<Controller><PatchManager><Parameters>" + parameters +
           "</Parameters></PatchManager></Controller>";
}

// Nine parameters go in and seven come out. The raw strings are joined by the compiler into one
// argument, so their order in the source is the order of infos: handle 1 becomes entry 0 and
// handle 7 entry 6.
TEST(HostParameterTable, KindsRangesAndDefaultsFollowTheParameters) {
    MpController controller;
    controller.Initialize(documentWith(
        // An int without an enumeration list is a float with the chooser's text.
        R"(<Parameter Handle="1" Name="Count" ValueType="8" RangeMinimum="0" RangeMaximum="16" val="4"/>)"
        // A choice whose value matches no item starts at item 0.
        R"(<Parameter Handle="2" Name="Mode" ValueType="8" MetaData="Off=0,2x=2,4x=4" val="3"/>)"
        // A choice starts at the item carrying its value, not at the index of that value.
        R"(<Parameter Handle="3" Name="Rate" ValueType="8" MetaData="Off=0,2x=2,4x=4" val="4"/>)"
        // The last item carrying the value wins.
        R"(<Parameter Handle="4" Name="Twice" ValueType="8" MetaData="A=1,B=1,C=2" val="1"/>)"
        // A range running downwards: the host range runs upwards; the host value turns round.
        R"(<Parameter Handle="5" Name="Down" RangeMinimum="10" RangeMaximum="0" val="2.5"/>)"
        R"(<Parameter Handle="6" Name="On" ValueType="4" val="1"/>)"
        R"(<Parameter Handle="7" Name="Plain" RangeMinimum="-1" RangeMaximum="1" val="0.5"/>)"
        // Private and text parameters have no host parameter.
        R"(<Parameter Handle="8" Name="Hidden" Private="1"/>)"
        R"(<Parameter Handle="9" Name="Label" ValueType="1"/>)"));

    // Handle 5 gets a different function from the rest, which shows that the chooser is called
    // with the parameter's own handle and not with its position: entry 4 must have decibels and
    // entry 0 the plain text.
    const auto chooser = [](std::int32_t handle) -> ValueTextFunction {
        return handle == 5 ? &formatDecibels : &formatPlainValue;
    };
    const auto infos = describeHostParameters(controller, chooser);
    ASSERT_EQ(infos.size(), 7u);

    EXPECT_EQ(infos[0].kind, HostParameterKind::Float);
    EXPECT_EQ(infos[0].minimum, 0.0f);
    EXPECT_EQ(infos[0].maximum, 16.0f);
    EXPECT_EQ(infos[0].defaultValue, 4.0f);
    EXPECT_EQ(infos[0].valueText, &formatPlainValue);

    EXPECT_EQ(infos[1].kind, HostParameterKind::Choice);
    EXPECT_EQ(infos[1].items, (std::vector<std::string>{"Off", "2x", "4x"}));
    // The value 3 lies between the item values 0, 2 and 4; it is neither rounded to a neighbour
    // nor used as an index.
    EXPECT_EQ(infos[1].defaultItem, 0);
    // The value 4 belongs to the third item, "4x", hence index 2; taken as an index, 4 would be
    // past the end of the list.
    EXPECT_EQ(infos[2].defaultItem, 2);
    // A and B both carry 1, so the match moves on from index 0 to index 1.
    EXPECT_EQ(infos[3].defaultItem, 1);

    EXPECT_EQ(infos[4].kind, HostParameterKind::Float);
    // The bounds 10 and 0 are swapped to 0 and 10, but the default stays the plain value 2.5;
    // mirroring it as well would give 7.5.
    EXPECT_EQ(infos[4].minimum, 0.0f);
    EXPECT_EQ(infos[4].maximum, 10.0f);
    EXPECT_EQ(infos[4].defaultValue, 2.5f);
    EXPECT_EQ(infos[4].valueText, &formatDecibels);
    const auto& mirrored = controller.hostMirroredParameters();
    // The inverted flag is what hostNormalisedValue needs to turn the value round, so the check
    // below is pointless without it.
    ASSERT_TRUE(mirrored[4]->inverted);
    // 2.5 on a 10..0 range is normalised 0.75; the host's ascending range puts it at 0.25.
    EXPECT_FLOAT_EQ(hostNormalisedValue(*mirrored[4], mirrored[4]->inverted), 0.25f);
    // The upward range of handle 7 needs no turning: (0.5 + 1) / 2 = 0.75.
    EXPECT_FLOAT_EQ(hostNormalisedValue(*mirrored[6], mirrored[6]->inverted), 0.75f);

    EXPECT_EQ(infos[5].kind, HostParameterKind::Bool);
    EXPECT_TRUE(infos[5].defaultOn);

    EXPECT_EQ(infos[6].minimum, -1.0f);
    EXPECT_EQ(infos[6].maximum, 1.0f);

    // The ids are the positions 0 to 6 as text, not the handles 1 to 7.
    for (std::size_t i = 0; i < infos.size(); ++i)
        EXPECT_EQ(infos[i].id, std::to_string(i));
}

// A null chooser is allowed: the float then carries formatDefaultParameterValue instead of a null
// pointer. The parameter also leaves out its value type and range.
TEST(HostParameterTable, WithoutAChooserFloatsGetTheDefaultText) {
    MpController controller;
    controller.Initialize(documentWith(R"(<Parameter Handle="1" Name="Gain" val="0.5"/>)"));
    const auto infos = describeHostParameters(controller, nullptr);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].valueText, &formatDefaultParameterValue);
}

} // namespace
