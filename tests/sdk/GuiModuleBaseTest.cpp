// The GUI-side module base: values the host pushes into GUI pins (each pin type's change rule),
// notifications reaching the module's routines, text the module sets going back to the host,
// the interfaces it answers and the host references it takes and gives back.
#include "sdk/MpGuiBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A GUI host that counts the references handed out and records what it is sent.
class FakeGuiHost final : public gmpi::IMpUserInterfaceHost2 {
public:
    // Each flag switches one interface id on or off, so a test can pose as a host that answers
    // both, one or neither.
    explicit FakeGuiHost(bool answersGuiHost = true, bool answersSecond = true)
        : answersGuiHost_(answersGuiHost), answersSecond_(answersSecond) {}
    // Clears the result before matching, so a refused id leaves a null pointer and adds no
    // reference. Both ids yield the same object, and each answered query adds one reference that
    // the caller must give back through release.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** r) override {
        *r = nullptr;
        if ((answersGuiHost_ && gmpi::sameGuid(iid, gmpi::MP_IID_UI_HOST2)) ||
            (answersSecond_ && gmpi::sameGuid(iid, gmpi::MP_IID_UI_HOST2B))) {
            *r = static_cast<gmpi::IMpUserInterfaceHost2*>(this);
            addRef();
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return ++refs; }
    // Only counts: the tests create their hosts as local variables, so reaching zero must not
    // delete the object.
    int32_t release() override { return --refs; }
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) override {
        // The size is passed on explicitly because UTF-16 text contains zero bytes, which would
        // end a plain C string early.
        sent.push_back({pinId, voice, std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))});
        return 0;
    }
    struct Sent {
        int32_t pin, voice;
        std::string bytes;
    };
    std::vector<Sent> sent;
    // Starts at zero, so the value is exactly the number of references a module holds at the
    // moment.
    int32_t refs = 0;

private:
    bool answersGuiHost_, answersSecond_;
};

// A module with a pin for each kind of value under test. Its routines append a line to calls, so a
// test can check which of them ran, in what order and with what value.
class TestGuiModule final : public MpGuiBase2 {
public:
    TestGuiModule() {
        addPin(0, count, &TestGuiModule::onCount);
        addPin(1, flag, &TestGuiModule::onFlag);
        addPin(2, text, &TestGuiModule::onText);
        addPin(3, quiet); // no routine
        addPin(0, duplicate); // the id is taken: the first pin stays
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    void onCount(int32_t voice) { calls.push_back("count " + std::to_string(count.getValue()) + " v" + std::to_string(voice)); }
    void onFlag(int32_t voice) { calls.push_back(std::string("flag ") + (flag ? "1" : "0") + " v" + std::to_string(voice)); }
    // The size is in UTF-16 code units, not bytes.
    void onText(int32_t) { calls.push_back("text " + std::to_string(text.getValue().size())); }

    MpGuiPin<int32_t> count, duplicate;
    MpGuiPin<bool> flag;
    StringGuiPin text, quiet;
    std::vector<std::string> calls;
    // Starts at one for the creator; each answered query adds to it.
    int32_t refs = 1;
};

// Gives the bytes of a value in the machine's own order, as a host would pass them, so T must be
// trivially copyable. On a little-endian machine int32_t 7 becomes 07 00 00 00.
template <class T> std::string bytesOf(T v) {
    std::string b(sizeof v, '\0');
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Each case builds on the value left by the one before it, so the order of the table matters: a
// "same" row reports no change only because the previous row stored that value.
TEST(GuiModuleBase, EachPinTypeTakesHostValuesByItsRule) {
    struct Case {
        const char* note;
        int32_t pin;
        std::string bytes;
        // The expected return of setValueRaw. It is not quite "the value differs": an int pin
        // given no bytes reports a change although it keeps its value.
        bool changes;
    };
    const std::u16string abc = u"abc";
    const std::string abcBytes(reinterpret_cast<const char*>(abc.data()), 6);
    // Applied in order to one module.
    const Case cases[] = {
        {"int: new value", 0, bytesOf(int32_t{7}), true},
        {"int: same four bytes", 0, bytesOf(int32_t{7}), false},
        {"int: two bytes are copied", 0, std::string("\x05\x00", 2), true}, // low bytes 5, 0 -> 5
        {"int: eight bytes copy four", 0, bytesOf(int64_t{0x100000009}), true},
        {"int: nothing", 0, std::string(), true},
        {"bool: one byte true", 1, std::string("\x01", 1), true},
        {"bool: the same byte", 1, std::string("\x01", 1), false},
        {"bool: four-byte zero", 1, bytesOf(int32_t{0}), true},
        {"bool: four bytes non-zero", 1, bytesOf(int32_t{0x100}), true},
        {"bool: two bytes, first zero", 1, std::string("\x00\x01", 2), true},
        {"bool: no byte", 1, std::string(), false},
        {"text: three code units", 2, abcBytes, true},
        {"text: the same three units", 2, abcBytes, false},
        {"text: an odd size drops the half unit", 2, abcBytes.substr(0, 5), true},
        {"text: empty", 2, std::string(), true},
        {"text: empty again", 2, std::string(), false},
    };
    TestGuiModule module;
    // Indexed by the case's pin number, so the order must follow the ids given to addPin.
    MpGuiPinBase* pins[] = {&module.count, &module.flag, &module.text};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(pins[c.pin]->setValueRaw(0, static_cast<int32_t>(c.bytes.size()), c.bytes.data()), c.changes);
    }
    // The pin went 7, 5, 9: the first four bytes of 0x100000009 are 9 on a little-endian machine,
    // and the empty case after it left that alone.
    EXPECT_EQ(module.count.getValue(), 9);
    // Four bytes are judged as a whole, so 0x100 turned the flag on although its first byte is
    // zero on a little-endian machine. Of two bytes only the first counts, so 00 01 turned it off,
    // and the empty case kept it off.
    EXPECT_FALSE(module.flag.getValue());
    EXPECT_EQ(module.text.getValue(), u"");
    // A null pointer with a size reads nothing.
    EXPECT_FALSE(module.flag.setValueRaw(0, 1, nullptr));
    EXPECT_TRUE(module.text.setValueRaw(0, 6, abc.data()));
    // The pin holds "abc" from the line above, so becoming empty is a change.
    EXPECT_TRUE(module.text.setValueRaw(0, -4, nullptr)) << "a negative size is no text";
    EXPECT_EQ(module.text.getValue(), u"");

    EXPECT_EQ(module.count.getDatatype(), 8);
    EXPECT_EQ(module.count.getByteSize(), 4);
    EXPECT_EQ(module.flag.getDatatype(), 4);
    EXPECT_EQ(module.flag.getByteSize(), 1);
    EXPECT_EQ(module.text.getDatatype(), 1);
    EXPECT_EQ(module.quiet.getByteSize(), 0);
    EXPECT_EQ(module.count.reserved(), 0);
}

// Setting and notifying are separate steps: setPin stores the value, and notifyPin runs the
// routine, which reads it back from the pin. A host must therefore set first, or the routine sees
// the old value.
TEST(GuiModuleBase, HostSetsThenNotifiesAndTheModuleReactsInItsRoutines) {
    TestGuiModule module;
    const int32_t v = 42;
    EXPECT_EQ(module.setPin(0, 3, 4, &v), 0);
    EXPECT_TRUE(module.calls.empty()) << "setting alone calls nothing";
    EXPECT_EQ(module.notifyPin(0, 3), 0);
    const char on = 1;
    module.setPin(1, 0, 1, &on);
    module.notifyPin(1, 0);
    EXPECT_EQ(module.notifyPin(3, 0), 0) << "a pin without a routine";
    EXPECT_EQ(module.calls, (std::vector<std::string>{"count 42 v3", "flag 1 v0"}));
    EXPECT_EQ(module.duplicate.getValue(), 0) << "the second pin under id 0 never receives";

    // No pin with that id: -1 and nothing changes.
    EXPECT_EQ(module.setPin(9, 0, 4, &v), -1);
    EXPECT_EQ(module.notifyPin(9, 0), -1);
    EXPECT_EQ(module.calls.size(), 2u);
}

// The pin starts empty, so the first "Hi" is sent, the second equals the current value and is not,
// and the empty text is sent again as a change: two transmissions from three assignments.
TEST(GuiModuleBase, TextSetByTheModuleGoesToTheHostOnlyWhenItChanges) {
    // Declared before the module so that it is destroyed after it: the module gives its references
    // back at its end, and the host must still exist then.
    FakeGuiHost host;
    TestGuiModule module;
    ASSERT_EQ(module.setHost(&host), 0);
    module.text = u"Hi";
    module.text = u"Hi";
    module.text = u"";
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].pin, 2);
    EXPECT_EQ(host.sent[0].voice, 0);
    // The length 4 is needed because the literal has zero bytes inside. The text travels as UTF-16
    // code units, low byte first here.
    EXPECT_EQ(host.sent[0].bytes, std::string("H\0i\0", 4));
    EXPECT_EQ(host.sent[1].bytes, "");
    // Without a host nothing is sent, and nothing breaks.
    TestGuiModule alone;
    alone.text = u"x";
    EXPECT_EQ(alone.text.getValue(), u"x");
}

TEST(GuiModuleBase, AnswersItsInterfacesWithAReference) {
    TestGuiModule module;
    for (const gmpi::MpGuid& id : {gmpi::MP_IID_UNKNOWN, gmpi::MP_IID_GUI_PLUGIN2, gmpi::MP_IID_GUI_PLUGIN2B}) {
        void* view = nullptr;
        EXPECT_EQ(module.queryInterface(id, &view), 0);
        EXPECT_EQ(view, static_cast<gmpi::IMpUserInterface2B*>(&module));
    }
    // One from the start plus one for each of the three answered ids.
    EXPECT_EQ(module.refs, 4);
    // Starts non-null, so the null check below proves that a refused query clears the pointer.
    void* view = &module;
    EXPECT_EQ(module.queryInterface(gmpi::MP_IID_UI_HOST2, &view), -2);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(module.initialize(), 0);
    EXPECT_EQ(module.reserved1(), -1);
    EXPECT_EQ(module.reserved4(), -1);
}

// Of the three references a full host hands out, two depend on the GUI host interface and one on
// the second interface. Without the second, setHost still succeeds with two held; without the
// first it returns -2.
TEST(GuiModuleBase, ReleasesEveryHostReferenceItTook) {
    struct Case {
        const char* note;
        bool guiHost, second;
        int32_t result, held;
    };
    for (const Case& c : {Case{"full host", true, true, 0, 3}, Case{"no second interface", true, false, 0, 2},
                          Case{"no GUI host interface", false, true, -2, 1}, Case{"neither", false, false, -2, 0}}) {
        SCOPED_TRACE(c.note);
        FakeGuiHost host(c.guiHost, c.second);
        {
            TestGuiModule module;
            EXPECT_EQ(module.setHost(&host), c.result);
            // A result of -2 does not mean nothing is held: in the third case the second interface
            // was answered, and its one reference stays until the host changes or the module ends.
            EXPECT_EQ(host.refs, c.held);
            // A new host: the old one's references go back first.
            FakeGuiHost other;
            EXPECT_EQ(module.setHost(&other), 0);
            EXPECT_EQ(host.refs, 0);
            EXPECT_EQ(other.refs, 3);
            // Moving back to the first host also takes the references off the other one, which is
            // declared later than the module and so is destroyed before it.
            EXPECT_EQ(module.setHost(&host), c.result);
            EXPECT_EQ(other.refs, 0);
        }
        EXPECT_EQ(host.refs, 0) << "the module released all it took";
    }
    TestGuiModule module;
    EXPECT_EQ(module.setHost(nullptr), -2);
}

} // namespace
