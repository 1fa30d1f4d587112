// The module object's interface views, ids, reference count, host hand-over and pin map.
#include "sdk/MpBase.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The little-endian byte layout of an id written as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::array<uint8_t, 16> guidBytes(const std::string& text) {
    // Braces and dashes are dropped, which leaves two hex digits per byte, with pair i starting at
    // digit i * 2. The text must hold all 32 digits: with fewer, substr or stoi throws.
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    }
    std::array<uint8_t, 16> b{};
    auto byteAt = [&](size_t i) {
        return static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    };
    // The first three groups are integers stored low byte first, so their pairs are read
    // backwards; the last eight bytes keep the order of the text. For
    // {2B0DFC7E-A539-49CD-B72D-...} the result begins 7E FC 0D 2B, 39 A5, CD 49, B7 2D.
    const size_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < 16; ++i)
        b[i] = byteAt(order[i]);
    return b;
}

TEST(ModuleBaseInterface, IdsAreStoredInRegistryByteOrder) {
    struct Case {
        // Held by reference, so that the address tells below whether two rows name the same
        // constant.
        const gmpi::MpGuid& id;
        const char* text;
    };
    const Case cases[] = {
        {gmpi::MP_IID_UNKNOWN, "{00000000-0000-C000-0000-000000000046}"},
        {gmpi::MP_IID_PLUGIN, "{2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}"},
        {gmpi::MP_IID_PLUGIN2, "{1E07E3E8-8118-457F-A63C-D4F282A0F519}"},
        {gmpi::MP_IID_LEGACY_INITIALIZATION, "{0B471002-5627-4D46-984E-C0DC79D0AD35}"},
        {gmpi::MP_IID_HOST, "{4F1B532F-3C46-4927-A498-614867425BE7}"},
        {gmpi::MP_IID_GMPI_HOST, "{87CCD426-71D7-414E-A9A6-5ADCA81C7420}"},
        {gmpi::MP_IID_EMBEDDED_FILE_SUPPORT, "{B486F4DE-9010-4AA0-9D0C-DCD9F8879257}"},
        {gmpi::MP_IID_PIN_ITERATOR, "{647969F3-7C78-49B9-B73F-21431FAD751A}"},
        {gmpi::MP_IID_CLONE_ITERATOR, "{D880BA72-8C7E-4D9E-92BA-644231E373C1}"},
        {gmpi::MP_IID_PROTECTED_FILE2, "{CEA854B2-E0B9-4858-9231-77F20EB01020}"},
    };
    for (const auto& c : cases) {
        const auto expected = guidBytes(c.text);
        // Compares raw memory rather than fields, so a field with the right value but the wrong
        // byte order in memory would fail too.
        EXPECT_EQ(std::memcmp(&c.id, expected.data(), 16), 0) << c.text;
        // Each id is compared with the whole table, itself included. Equality is expected exactly
        // when both rows refer to the same object, so two constants that share a value by mistake
        // are caught.
        for (const auto& other : cases)
            EXPECT_EQ(gmpi::sameGuid(c.id, other.id), &c.id == &other.id) << c.text << " vs " << other.text;
    }
    // Each group is compared: ids that differ only in the last byte, or only in data2, differ.
    gmpi::MpGuid changed = gmpi::MP_IID_PLUGIN2;
    changed.data4[7] ^= 1;
    EXPECT_FALSE(gmpi::sameGuid(changed, gmpi::MP_IID_PLUGIN2));
    changed = gmpi::MP_IID_PLUGIN2;
    changed.data2 ^= 1;
    EXPECT_FALSE(gmpi::sameGuid(changed, gmpi::MP_IID_PLUGIN2));
}

// Written by the PlainModule destructor when not null. It points at a test's local variable, so
// that test must set it back to null before it returns; modules destroyed in other tests would
// otherwise write through a dangling pointer.
bool* destroyedFlag = nullptr;

class PlainModule : public MpBase2 {
public:
    // addPin hands out ids in call order: in is 0, audio is 1 and out is 2. The pin map test below
    // relies on these numbers.
    PlainModule() {
        addPin(in);
        addPin(audio);
        addPin(out);
    }
    ~PlainModule() override {
        if (destroyedFlag)
            *destroyedFlag = true;
    }
    FloatInPin in;
    AudioInPin audio;
    FloatOutPin out;
};

TEST(ModuleBaseInterface, QueryInterfaceAnswersEachViewWithOneSharedCount) {
    bool destroyed = false;
    destroyedFlag = &destroyed;
    // Created with new because the last release() destroys the object; the test must not delete it
    // itself.
    auto* module = new PlainModule;
    // Each cast yields the address of that base inside the module. The table keeps these as void*,
    // so the conversion has to happen here, while the type is still known.
    auto* primary = static_cast<gmpi::IMpPlugin*>(module);
    auto* plugin2 = static_cast<gmpi::IMpPlugin2*>(module);
    auto* legacy = static_cast<gmpi::IMpLegacyInitialization*>(module);

    struct Case {
        const gmpi::MpGuid& id;
        void* expected; // null: not supported
    };
    gmpi::MpGuid unknownId = gmpi::MP_IID_PLUGIN2;
    // One flipped bit turns data1 from 0x1E07E3E8 into 0x1E07E3F8, an id that nearly matches a
    // supported one and must still be refused.
    unknownId.data1 ^= 0x10;
    const Case cases[] = {
        {gmpi::MP_IID_UNKNOWN, primary},
        {gmpi::MP_IID_PLUGIN, primary},
        {gmpi::MP_IID_PLUGIN2, plugin2},
        {gmpi::MP_IID_LEGACY_INITIALIZATION, legacy},
        {gmpi::MP_IID_HOST, nullptr},
        {gmpi::MP_IID_GMPI_HOST, nullptr},
        {gmpi::MP_IID_PROTECTED_FILE2, nullptr},
        {unknownId, nullptr},
    };
    // A new module starts with one reference, and each successful query adds one for the caller.
    // Four rows succeed, so the count ends at 5; a refused query must leave it alone.
    int32_t expectedCount = 1;
    for (const auto& c : cases) {
        void* out = reinterpret_cast<void*>(1); // must be cleared on failure
        const int32_t result = legacy->queryInterface(c.id, &out);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(result, c.expected ? gmpi::MP_OK : gmpi::MP_NOSUPPORT);
        if (c.expected)
            ++expectedCount;
        EXPECT_EQ(module->getRefCount(), expectedCount);
    }
    // The IMpPlugin2 view is its own view, not the primary one.
    EXPECT_NE(static_cast<void*>(plugin2), static_cast<void*>(primary));

    // The references taken through any view are given back through any other.
    EXPECT_EQ(plugin2->addRef(), expectedCount + 1);
    // The addRef above makes the count 6. The loop gives back five references, with i running from
    // 6 down to 2, and i % 3 picks primary, legacy, plugin2, primary, legacy. Each release returns
    // the count that remains, 5 down to 1, whichever view it goes through.
    for (int32_t i = expectedCount + 1; i > 1; --i) {
        gmpi::IMpUnknown* views[] = {primary, plugin2, legacy};
        EXPECT_EQ(views[i % 3]->release(), i - 1);
        EXPECT_FALSE(destroyed);
    }
    // This gives back the reference the module was created with. All the view pointers dangle
    // afterwards, so only the local flag is read from here on.
    EXPECT_EQ(primary->release(), 0);
    EXPECT_TRUE(destroyed);
    destroyedFlag = nullptr;
}

// Records the ids it is asked for and answers none.
class RecordingUnknown : public gmpi::IMpUnknown {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        asked.push_back(iid);
        *out = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    // Counting is a dummy: nothing is ever deleted, so the object can live on the test's stack.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    std::vector<gmpi::MpGuid> asked;
};

TEST(ModuleBaseInterface, SetHostAsksForTheGmpiHostThenTheMpHostThroughEveryView) {
    tavrix::test::SdkTestHost testHost(44100.0f, 32); // outlives the module, which releases it
    PlainModule module;
    RecordingUnknown host;
    using SetHost = int32_t (*)(PlainModule&, gmpi::IMpUnknown*);
    // Lambdas without captures convert to plain function pointers. The cast inside each one
    // decides through which base class setHost is called.
    const SetHost views[] = {
        [](PlainModule& m, gmpi::IMpUnknown* h) { return static_cast<gmpi::IMpPlugin2&>(m).setHost(h); },
        [](PlainModule& m, gmpi::IMpUnknown* h) {
            return static_cast<IoldSchoolInitialisation&>(m).setHost(h);
        },
        [](PlainModule& m, gmpi::IMpUnknown* h) {
            return static_cast<gmpi::IMpLegacyInitialization&>(m).setHost(h);
        },
    };
    for (SetHost setHost : views) {
        // Cleared for each view, so that the two recorded ids belong to this call alone.
        host.asked.clear();
        EXPECT_EQ(setHost(module, &host), gmpi::MP_NOSUPPORT);
        ASSERT_EQ(host.asked.size(), 2u);
        EXPECT_TRUE(gmpi::sameGuid(host.asked[0], gmpi::MP_IID_GMPI_HOST));
        EXPECT_TRUE(gmpi::sameGuid(host.asked[1], gmpi::MP_IID_HOST));
        // A host that supports neither interface is not kept, even though setHost was called with
        // a valid pointer.
        EXPECT_EQ(module.getHost(), nullptr);
    }

    EXPECT_EQ(static_cast<gmpi::IMpPlugin2&>(module).setHost(static_cast<gmpi::IGmpiHost*>(&testHost)),
              gmpi::MP_OK);
    EXPECT_EQ(module.getHost(), static_cast<gmpi::IMpHost*>(&testHost));
    EXPECT_EQ(module.getGmpiHost(), static_cast<gmpi::IGmpiHost*>(&testHost));
    // Rate and block size must be the values given to the test host's constructor, which shows
    // that the module got them from this host.
    EXPECT_EQ(module.getSampleRate(), 44100.0f);
    EXPECT_EQ(module.getBlockSize(), 32);
    // A null host gives MP_FAIL, unlike a host that lacks the interfaces, which gives
    // MP_NOSUPPORT.
    EXPECT_EQ(static_cast<gmpi::IMpPlugin2&>(module).setHost(nullptr), gmpi::MP_FAIL);
}

TEST(ModuleBaseInterface, PinMapIdsBuffersAndGuiMessages) {
    PlainModule module;
    EXPECT_EQ(module.in.getId(), 0);
    EXPECT_EQ(module.audio.getId(), 1);
    EXPECT_EQ(module.out.getId(), 2);
    EXPECT_EQ(module.in.getPlugin(), &module);

    // Explicit ids; the next addPin follows the largest; a taken id keeps its first pin.
    AudioInPin extra, duplicate, next;
    module.addPinWithId(7, extra);
    module.addPinWithId(7, duplicate);
    module.addPin(next);
    EXPECT_EQ(module.getPin(7), &extra);
    EXPECT_EQ(duplicate.getId(), 7);
    EXPECT_EQ(next.getId(), 8);
    // The map holds ids 0, 1, 2, 7 and 8. The duplicate knows its id 7 but has no entry of its
    // own, so five pins are counted although six were added.
    EXPECT_EQ(module.getPins().size(), 5u);

    float samples[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_EQ(module.setBuffer(1, samples), gmpi::MP_OK);
    EXPECT_EQ(module.audio.getBuffer(), samples);
    EXPECT_EQ(module.audio.getValue(2), 0.75f);
    // Ids need not be contiguous: 3 lies in the gap between 2 and 7 and has no pin, so it fails
    // just as a negative id does.
    EXPECT_EQ(module.setBuffer(3, samples), gmpi::MP_FAIL);
    EXPECT_EQ(module.setBuffer(-1, samples), gmpi::MP_FAIL);
    EXPECT_EQ(module.setBuffer(0, samples), gmpi::MP_OK); // control pins ignore buffers

    // Without an override a message is answered with 0 through either view.
    const char bytes[3] = {1, 2, 3};
    EXPECT_EQ(static_cast<gmpi::IMpPlugin&>(module).receiveGuiMessage(5, 3, bytes), 0);
    EXPECT_EQ(static_cast<gmpi::IMpPlugin2&>(module).receiveGuiMessage(5, 3, bytes), 0);
    EXPECT_EQ(static_cast<gmpi::IMpPlugin&>(module).open(), gmpi::MP_OK);
}

class GuiModule : public MpBase2 {
public:
    int32_t receiveGuiMessage(int32_t id, int32_t size, const void*) override {
        // Packs both arguments into one number, so that swapped or lost arguments show up: id 3
        // with size 4 gives 304. This stays unambiguous while size is below 100.
        received.push_back(id * 100 + size);
        // Differs from the 0 of the default handler, so the result shows which of the two
        // answered.
        return 7;
    }
    std::vector<int32_t> received;
};

// Both interfaces declare receiveGuiMessage with the same signature, so a single override replaces
// both. The received list proves that each call reached it once and in order.
TEST(ModuleBaseInterface, AnOverriddenGuiMessageHandlerServesBothViews) {
    GuiModule module;
    EXPECT_EQ(static_cast<gmpi::IMpPlugin&>(module).receiveGuiMessage(1, 2, nullptr), 7);
    EXPECT_EQ(static_cast<gmpi::IMpPlugin2&>(module).receiveGuiMessage(3, 4, nullptr), 7);
    EXPECT_EQ(module.received, (std::vector<int32_t>{102, 304}));
}

} // namespace
