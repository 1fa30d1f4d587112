// GUI clients of the controller: a component's attachment holder, the receiving attachments,
// and the toolkit's cascading style.
#include "plugin/controller/GuiClientBase.h"
#include "plugin/controller/GuiClientStyle.h"
#include "plugin/controller/MpController.h"
#include "tests/plugin/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using plugintest::raw;

// An IGuiHost2 that only records what a holder asks of it.
class RecordingHost : public IGuiHost2 {
public:
    int32_t addGuiClient(gmpi::api::IParameterObserver* o) override {
        // Raw pointers are kept without a reference or a duplicate check, so a doubled
        // registration would show up in the size checks below.
        clients.push_back(o);
        return 0;
    }
    int32_t removeGuiClient(gmpi::api::IParameterObserver* o) override {
        // Drops every entry equal to the pointer and accepts one that was not registered, so an
        // empty list proves that the holder passed the same address both times.
        std::erase(clients, o);
        return 0;
    }
    RawView getParameterField(int32_t, int32_t) override { return {}; }
    void setParameterFieldFromGui(RawView, int32_t, int32_t, int32_t) override {}
    // Records the question and sends nothing back, so the attachments' callbacks stay silent and
    // the order of requests is all there is to compare.
    void sendInitialValuesToGui(gmpi::api::IParameterObserver*, int32_t handle, int32_t field) override {
        requests.emplace_back(handle, field);
    }
    int32_t sendModuleMessageToDsp(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t handleForModuleParameter(int32_t, int32_t) override { return -1; }
    int32_t moduleParameterForHandle(int32_t, int32_t*, int32_t*) override { return -1; }
    int32_t resolveResourcePath(const char16_t*, int32_t, char16_t*) override { return -1; }
    int32_t getChildController(int32_t, gmpi::IMpController**) override { return 0; }

    std::vector<gmpi::api::IParameterObserver*> clients;
    std::vector<std::pair<int32_t, int32_t>> requests;
};

TEST(ControllerGuiClient, HolderRegistersAsksInitialValuesAndUnregisters) {
    RecordingHost host;
    {
        // A holder in automatic storage is never released; leaving the inner scope runs its
        // destructor, which has to unregister it before the host goes away.
        HasParameterAttachments holder(host);
        ASSERT_EQ(host.clients.size(), 1u);
        EXPECT_EQ(host.clients[0], &holder);
        holder.addAttachment(
            std::make_unique<KvParameterAttachment2>(&host, 11, [](const void*, int32_t) {}));
        // The second attachment shares handle 11 on purpose: requests are made per handle, so two
        // attachments still lead to one pair of requests instead of two.
        holder.addAttachment(
            std::make_unique<KvParameterAttachment2>(&host, 11, [](const void*, int32_t) {}));
        holder.requestInitialValues();
        // One handle: its normalised value first, then its value.
        EXPECT_EQ(host.requests, (std::vector<std::pair<int32_t, int32_t>>{{11, 15}, {11, 0}}));
    }
    EXPECT_TRUE(host.clients.empty());

    // Reference counting: the last release unregisters and deletes the holder.
    auto* holder = new HasParameterAttachments(host);
    // Starts non-null so that the null check after the refused query proves the call cleared the
    // pointer, not that it was left untouched.
    void* out = &host;
    EXPECT_EQ(holder->queryInterface(gmpi::MP_IID_PLUGIN, &out), -2);
    EXPECT_EQ(out, nullptr);
    // A successful query takes a reference, raising the count from 1 to 2; that is why the first
    // release below returns 1 and leaves the holder registered.
    EXPECT_EQ(holder->queryInterface(gmpi::api::IParameterObserverId, &out), 0);
    EXPECT_EQ(out, static_cast<gmpi::api::IParameterObserver*>(holder));
    EXPECT_EQ(holder->release(), 1);
    EXPECT_EQ(host.clients.size(), 1u);
    // The holder is deleted here, so from now on the host may be examined but the pointer must not
    // be used.
    EXPECT_EQ(holder->release(), 0);
    EXPECT_TRUE(host.clients.empty());
}

// A holder on a real controller: updates reach the attachments of their handle, in order.
TEST(ControllerGuiClient, UpdatesReachTheAttachmentsOfTheirHandleInOrder) {
    // Declared before the holder because locals are destroyed in reverse order: the holder's
    // destructor still needs a live controller to unregister from.
    MpController controller(nullptr, 4096);
    // Handle 3 has no patch-list and so starts at its type's default, which the log shows as "flag
    // off".
    controller.Initialize(R"(<Controller><PatchManager><Parameters>
        <Parameter Handle="1" Name="Ceiling" RangeMinimum="-12" RangeMaximum="0"><patch-list><s>-3</s></patch-list></Parameter>
        <Parameter Handle="2" Name="Mode" ValueType="8" MetaData="I,M,S"><patch-list><s>1</s></patch-list></Parameter>
        <Parameter Handle="3" Name="Flag" ValueType="4"/>
        <Parameter Handle="4" Name="Label" ValueType="1"><patch-list><s>Loud</s></patch-list></Parameter>
        </Parameters></PatchManager></Controller>)");

    std::vector<std::string> log;
    HasParameterAttachments holder(controller);
    holder.addAttachment(std::make_unique<KvParameterAttachment3<float>>(
        &controller, 1, [&](float v) { log.push_back("first " + std::to_string(v)); },
        [&](float n) { log.push_back("normalised " + std::to_string(n)); }));
    holder.addAttachment(std::make_unique<KvParameterAttachment3<float>>(
        &controller, 1, [&](float v) { log.push_back("second " + std::to_string(v)); }));
    holder.addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(
        &controller, 2, [&](int32_t v) { log.push_back("mode " + std::to_string(v)); }));
    holder.addAttachment(std::make_unique<KvParameterAttachment3<bool>>(
        &controller, 3, [&](bool v) { log.push_back(v ? "flag on" : "flag off"); }));
    holder.addAttachment(std::make_unique<KvParameterAttachment3<std::u16string>>(
        &controller, 4,
        [&](const std::u16string& v) { log.push_back(v == u"Loud" ? "label Loud" : "label ?"); }));
    std::string blob;
    // A second attachment on handle 4, this one untyped: it receives the bytes as they come, while
    // the typed one above gets a finished string.
    holder.addAttachment(
        std::make_unique<KvParameterAttachment2>(&controller, 4, [&](const void* data, int32_t size) {
            blob.assign(static_cast<const char*>(data), size);
        }));

    // The normalised value is the position in the range: -3 on -12..0 gives (-3 + 12) / 12 = 0.75.
    holder.requestInitialValues();
    std::sort(log.begin(), log.end()); // handles come in no particular order
    EXPECT_EQ(log, (std::vector<std::string>{"first -3.000000", "flag off", "label Loud", "mode 1",
                                             "normalised 0.750000", "second -3.000000"}));
    // Four UTF-16 units of two bytes each, with no terminator counted.
    EXPECT_EQ(blob.size(), 8u);

    log.clear();
    // Kept in a named string because the view below only points into it; the bytes are needed
    // again for the update to handle 99.
    const std::string v = raw(-6.0f);
    controller.setParameterFieldFromGui(RawView{v.data(), 4}, 1, gmpi::FieldValue, 0);
    // Not sorted this time, since the order is under test: the value goes to both attachments of
    // the handle before the normalised field follows, (-6 + 12) / 12 = 0.5.
    EXPECT_EQ(log, (std::vector<std::string>{"first -6.000000", "second -6.000000", "normalised 0.500000"}));

    // Updates for a handle without attachments are ignored.
    log.clear();
    EXPECT_EQ(holder.onParameterUpdate(99, 0, 0, 4, v.data()), 0);
    EXPECT_TRUE(log.empty());
}

TEST(ControllerGuiClient, TypedAttachmentsRefuseValuesOfTheWrongSize) {
    // These starting values are markers: a callback that runs when its update should have been
    // refused would overwrite them.
    float f = 1.0f;
    int32_t i = 1;
    bool b = true;
    std::u16string text = u"x";
    // The host may be null here because the updates are delivered by calling the attachments
    // directly.
    KvParameterAttachment3<float> af(nullptr, 1, [&](float v) { f = v; });
    KvParameterAttachment3<int32_t> ai(nullptr, 1, [&](int32_t v) { i = v; });
    KvParameterAttachment3<bool> ab(nullptr, 1, [&](bool v) { b = v; });
    KvParameterAttachment3<std::u16string> at(nullptr, 1, [&](const std::u16string& v) { text = v; });
    const char one = 7;
    const double wide = 2.0;
    af.onParameterUpdate(1, 0, 0, nullptr, 0);      // an empty view
    af.onParameterUpdate(1, 0, 0, &wide, 8);        // a double where a float belongs
    ai.onParameterUpdate(1, 0, 0, &one, 1);         // a short int
    ab.onParameterUpdate(1, 0, 0, nullptr, 0);
    ab.onParameterUpdate(1, 0, 0, &i, 4);           // a bool is one byte
    // Three bytes hold one whole UTF-16 unit, 3 / 2 = 1, so the text ends up one unit long.
    at.onParameterUpdate(1, 0, 0, "abc", 3);        // an odd byte is dropped
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(b);
    EXPECT_EQ(text.size(), 1u);
    // The size is passed separately, so the zero byte counts as data; a single byte is the right
    // size for a bool and gets through.
    ab.onParameterUpdate(1, 0, 0, "\0", 1);
    EXPECT_FALSE(b);
    float normalised = -1.0f;
    // The value callback is left empty and the normalised one set; -1 lies outside 0..1, so it
    // cannot be mistaken for a delivered position.
    KvParameterAttachment3<float> an(nullptr, 1, {}, [&](float v) { normalised = v; });
    an.onParameterUpdate(1, 15, 0, &wide, 8);
    EXPECT_EQ(normalised, -1.0f);
    // Relies on f still being 1 after the refusals above; four bytes are accepted where the eight
    // of the double were not.
    an.onParameterUpdate(1, 15, 0, &f, 4);
    EXPECT_EQ(normalised, 1.0f);

    // Fields other than value and normalised are ignored; an empty callback is skipped.
    KvParameterAttachment3<float> none(nullptr, 1, {});
    EXPECT_EQ(none.onParameterUpdate(1, 15, 0, &f, 4), 0);
    af.onParameterUpdate(1, 14, 0, &one, 1);
    EXPECT_EQ(f, 1.0f);

    auto* counted = new KvParameterAttachment2(nullptr, 1, [](const void*, int32_t) {});
    void* out = nullptr;
    EXPECT_EQ(counted->queryInterface(gmpi::MP_IID_PARAMETER_OBSERVER, &out), 0);
    EXPECT_EQ(out, static_cast<gmpi::IMpParameterObserver*>(counted));
    // The pointer still holds the previous result, so the null check shows that a refusal clears
    // it. A refusal adds no reference either: the count stays at 2 for the two releases.
    EXPECT_EQ(counted->queryInterface(gmpi::MP_IID_HOST, &out), -2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(counted->release(), 1);
    EXPECT_EQ(counted->release(), 0); // deleted
}

// ---- nui::Style ---------------------------------------------------------------------------

TEST(ControllerGuiStyle, LookupsWalkTheParentChain) {
    // A null style yields a usable one, so callers need no check; the values below are what each
    // lookup falls back to when nothing in the chain sets it.
    const nui::Style& none = nui::styleOrDefault(nullptr);
    EXPECT_EQ(none.foreground(), 0xFFFFFFFFu);
    EXPECT_EQ(none.outlineColour(), 0xFFFFFFFFu);
    EXPECT_EQ(none.outlineWidth(), 2.0f);
    EXPECT_EQ(none.fill(), nui::Style::solidFill(0xFFFFFFFF));
    EXPECT_EQ(none.shadowSettings(), nullptr);

    // The header's styles: normal at the root, hover overriding the fill.
    nui::Style normal;
    normal.colours[0] = 0xffc0c0c0;
    // Zero is a colour that has been set, not a missing one: the disabled style below inherits it
    // as its fill instead of falling back to colour 0.
    normal.colours[2] = 0x00000000;
    normal.numbers[4] = 1.0f;
    nui::Style hover;
    // The parent is linked by address, so the root must outlive the styles that refer to it.
    hover.parent = &normal;
    hover.colours[2] = 0x44e4f7fd;
    nui::Style disabled;
    disabled.parent = &normal;
    disabled.colours[0] = 0xff686868;

    EXPECT_EQ(hover.foreground(), 0xffc0c0c0u);
    EXPECT_EQ(hover.outlineColour(), 0xffc0c0c0u); // no colour 1: the chain's colour 0
    EXPECT_EQ(hover.fill(), nui::Style::solidFill(0x44e4f7fd));
    EXPECT_EQ(hover.outlineWidth(), 1.0f);
    EXPECT_EQ(disabled.outlineColour(), 0xff686868u); // its own colour 0 before the parent's
    // Differs from fill() on the same style: this lookup takes the style's own colour 0 ahead of
    // the parent's colour 2, whereas fill() finds the parent's colour 2 first.
    EXPECT_EQ(disabled.fillColour(), 0xff686868u);
    EXPECT_EQ(disabled.fill(), nui::Style::solidFill(0x00000000)); // the parent's colour 2

    // A gradient fill and a shadow are inherited; a root with only colour 0 fills with it.
    nui::Style ringOff;
    ringOff.colours[0] = 0xff313f52;
    // Slot 2 is the fill, as in the colours; the gradient stored here wins over colour 0 when
    // fill() is resolved.
    ringOff.fills[2] = {0x1a000000, 0x1affffff, false, false};
    ringOff.shadow = {0xffcadfff, 8, 0, 0, 0};
    nui::Style ringOn;
    ringOn.parent = &ringOff;
    EXPECT_EQ(ringOn.fill(), (nui::Fill{0x1a000000, 0x1affffff, false, false}));
    // Must stop the test on failure, because the next check dereferences the pointer.
    ASSERT_NE(ringOn.shadowSettings(), nullptr);
    EXPECT_EQ(ringOn.shadowSettings()->radius, 8);
    nui::Style plain;
    plain.colours[0] = 0xff325c8e;
    EXPECT_EQ(plain.fill(), nui::Style::solidFill(0xff325c8e));
}

} // namespace
