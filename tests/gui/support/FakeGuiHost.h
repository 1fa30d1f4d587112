// A controller for GUI tests: IGuiHost2 over a small table of parameters, with the echo
// semantics of the real one. A changed value (field 0, or field 15 converted to a value) is
// sent synchronously to every client in registration order, first field 0 with the raw value
// and then field 15 with the normalised float; an unchanged value changes nothing; a changed
// grab (field 14) is sent as field 14. sendInitialValuesToGui answers at once for voice 0.
// Every write from the GUI is also logged, changed or not.
#pragma once

#include "plugin/controller/GuiClient.h"
#include "sdk/EnumList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tavrix::guitest {

// Keeps parameters as raw byte strings in a map and plays the controller's part for GUI clients. A
// test fills the map with the add functions, which notify nobody, and values then arrive through
// setParameterFieldFromGui or setFromEngine. Both end in storeValue, which checks size and change
// before notify calls the clients; reads and initial values are built by fieldBytes. A GUI write
// to an unknown handle is logged and dropped, whereas setFromEngine throws for one, so parameters
// must be added first.
template <class T> std::string bytesOf(T value) {
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}
// The size is in bytes, two per UTF-16 unit, and no terminator is added: a three-unit name gives
// six bytes.
inline std::string bytesOf16(std::u16string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

struct FakeParameter {
    enum class Type { Float, Int, Bool, Text, Double };
    Type type = Type::Float;
    std::string value;   // raw bytes of field 0
    std::string minimum; // field 5 bytes
    std::string maximum; // field 6 bytes
    std::u16string name;
    std::u16string enumList;
    std::string hint; // UTF-8
    std::string defaultValue;
    uint8_t grab = 0;
};

class FakeGuiHost : public IGuiHost2 {
public:
    // The defaulted comparison lets a test match whole log entries, bytes included. The voice of a
    // write is not recorded.
    struct Write {
        int32_t handle;
        int32_t field;
        std::string bytes;
        bool operator==(const Write&) const = default;
    };

    // Table set-up.
    FakeParameter& addFloat(int32_t handle, float minimum, float maximum, float value, std::string hint = {}) {
        // operator[] creates the entry or reuses an existing one, whose unassigned fields, such as
        // the name, keep their contents. The returned reference stays valid as more parameters are
        // added, since std::map does not move its elements.
        FakeParameter& p = params[handle];
        p.type = FakeParameter::Type::Float;
        p.minimum = bytesOf(minimum);
        p.maximum = bytesOf(maximum);
        p.value = bytesOf(value);
        p.hint = std::move(hint);
        return p;
    }
    FakeParameter& addInt(int32_t handle, std::u16string enumList, int32_t value) {
        FakeParameter& p = params[handle];
        p.type = FakeParameter::Type::Int;
        p.enumList = std::move(enumList);
        // The range is stored as floats although the value is an int32_t; conversions for this
        // type go through enumList and do not read it.
        p.minimum = bytesOf(0.0f);
        p.maximum = bytesOf(1.0f);
        p.value = bytesOf(value);
        return p;
    }
    FakeParameter& addBool(int32_t handle, bool value) {
        FakeParameter& p = params[handle];
        p.type = FakeParameter::Type::Bool;
        p.minimum = std::string(1, '\0');
        p.maximum = std::string(1, '\1');
        p.value = std::string(1, value ? '\1' : '\0');
        return p;
    }

    // A value from the engine or the host: stored and sent to every client when it changed.
    void setFromEngine(int32_t handle, const std::string& bytes) { storeValue(handle, bytes); }

    // IGuiHost2
    int32_t addGuiClient(gmpi::api::IParameterObserver* observer) override {
        // The pointer is not owned, and duplicates are not filtered: a client added twice receives
        // each update twice.
        clients.push_back(observer);
        return 0;
    }
    int32_t removeGuiClient(gmpi::api::IParameterObserver* observer) override {
        // Removes every entry for this client; one that was not registered is no error.
        std::erase(clients, observer);
        return 0;
    }
    RawView getParameterField(int32_t handle, int32_t field) override {
        const auto it = params.find(handle);
        if (it == params.end())
            return {};
        // The returned view points into scratch_, so it holds only until the next
        // getParameterField call that finds its handle. Callers that need two fields together must
        // copy the first.
        scratch_ = fieldBytes(it->second, field);
        if (scratch_.empty())
            return {};
        return RawView{scratch_.data(), static_cast<int64_t>(scratch_.size())};
    }
    void setParameterFieldFromGui(RawView value, int32_t handle, int32_t field, int32_t voice) override {
        // A null pointer or a size of zero or less becomes an empty string, so the string
        // constructor never sees null.
        const std::string bytes = value.data && value.size > 0
                                      ? std::string(static_cast<const char*>(value.data), size_t(value.size))
                                      : std::string();
        // Logged before the lookup and the size checks, so writes that are later refused appear
        // too.
        writes.push_back({handle, field, bytes});
        const auto it = params.find(handle);
        if (it == params.end())
            return;
        FakeParameter& p = it->second;
        switch (field) {
        case gmpi::FieldValue:
            storeValue(handle, bytes);
            break;
        case gmpi::FieldNormalized:
            if (bytes.size() == 4) {
                float n;
                std::memcpy(&n, bytes.data(), 4);
                // The echo carries the normalised form of the stored value, not n itself: writing
                // 0.7 to a Bool stores 1 and sends back 1.0.
                storeValue(handle, valueFromNormalised(p, n));
            }
            break;
        case gmpi::FieldGrab:
            if (bytes.size() == 1 && uint8_t(bytes[0]) != p.grab) {
                p.grab = uint8_t(bytes[0]);
                notify(handle, gmpi::FieldGrab, std::string(1, char(p.grab)));
            }
            break;
        case gmpi::FieldDefault:
            // Stored without a size check or a notification.
            p.defaultValue = bytes;
            break;
        default:
            break;
        }
    }
    void sendInitialValuesToGui(gmpi::api::IParameterObserver* observer, int32_t handle, int32_t field) override {
        initialRequests.emplace_back(handle, field);
        const auto it = params.find(handle);
        if (it == params.end())
            return;
        const std::string bytes = fieldBytes(it->second, field);
        // Only the asking observer is answered, and it is called even when the field is empty,
        // with size 0. The bytes are a local copy, so the data pointer is good only during the
        // call.
        observer->onParameterUpdate(handle, field, 0, int32_t(bytes.size()), bytes.data());
    }
    int32_t sendModuleMessageToDsp(int32_t, int32_t, int32_t, const void*) override { return -1; }
    int32_t handleForModuleParameter(int32_t, int32_t) override { return -1; }
    int32_t moduleParameterForHandle(int32_t, int32_t*, int32_t*) override { return -1; }
    int32_t resolveResourcePath(const char16_t*, int32_t, char16_t*) override { return -1; }
    int32_t getChildController(int32_t, gmpi::IMpController**) override { return 0; }

    float floatValue(int32_t handle) const {
        // Starting from zero and copying at most four bytes lets a shorter value be read without
        // running past its end. An unknown handle throws from at().
        float v = 0;
        const std::string& b = params.at(handle).value;
        std::memcpy(&v, b.data(), std::min<size_t>(4, b.size()));
        return v;
    }
    int32_t intValue(int32_t handle) const {
        int32_t v = 0;
        const std::string& b = params.at(handle).value;
        std::memcpy(&v, b.data(), std::min<size_t>(4, b.size()));
        return v;
    }

    std::map<int32_t, FakeParameter> params;
    std::vector<gmpi::api::IParameterObserver*> clients;
    std::vector<Write> writes;
    // Handle and field of each request in call order, including requests for unknown handles.
    std::vector<std::pair<int32_t, int32_t>> initialRequests;

private:
    static size_t valueSize(const FakeParameter& p) {
        switch (p.type) {
        case FakeParameter::Type::Bool: return 1;
        case FakeParameter::Type::Double: return 8;
        // The largest size_t marks a type with no fixed length, which storeValue accepts at any
        // size.
        case FakeParameter::Type::Text: return size_t(-1);
        default: return 4;
        }
    }
    // Anything but exactly four bytes reads as 0, so an unset range end counts as 0.
    static float readFloat(const std::string& b) {
        float v = 0;
        if (b.size() == 4)
            std::memcpy(&v, b.data(), 4);
        return v;
    }
    float normalised(const FakeParameter& p) const {
        switch (p.type) {
        case FakeParameter::Type::Bool:
            return !p.value.empty() && p.value[0] ? 1.0f : 0.0f;
        case FakeParameter::Type::Int: {
            int32_t v = 0;
            // Relies on an Int value holding four bytes, as addInt and storeValue ensure.
            std::memcpy(&v, p.value.data(), 4);
            return enumValueToNormalised(p.enumList, v);
        }
        case FakeParameter::Type::Float: {
            const float lo = readFloat(p.minimum), hi = readFloat(p.maximum);
            // With a range of -60 to 0, a value of -15 gives 45 / 60 = 0.75. Equal ends give 0
            // instead of dividing by zero.
            return hi != lo ? (readFloat(p.value) - lo) / (hi - lo) : 0.0f;
        }
        default:
            return 0.0f;
        }
    }
    std::string valueFromNormalised(const FakeParameter& p, float n) const {
        switch (p.type) {
        case FakeParameter::Type::Bool:
            // The threshold is strict: exactly 0.5 turns the value off.
            return std::string(1, n > 0.5f ? '\1' : '\0');
        case FakeParameter::Type::Int:
            return bytesOf(normalisedToEnumValue(p.enumList, n));
        case FakeParameter::Type::Float: {
            const float lo = readFloat(p.minimum), hi = readFloat(p.maximum);
            // The inverse of normalised: 0.75 over -60 to 0 gives -15. n is not clamped, so 1.5
            // would give 30.
            return bytesOf(lo + (hi - lo) * n);
        }
        default:
            // Text and Double have no conversion; returning the current bytes makes storeValue see
            // no change, so nothing is sent.
            return p.value;
        }
    }
    std::string fieldBytes(const FakeParameter& p, int32_t field) const {
        switch (field) {
        case gmpi::FieldValue: return p.value;
        case gmpi::FieldShortName:
        case gmpi::FieldLongName: return bytesOf16(p.name);
        case gmpi::FieldRangeMinimum: return p.minimum;
        case gmpi::FieldRangeMaximum: return p.maximum;
        case gmpi::FieldEnumList: return bytesOf16(p.enumList);
        case gmpi::FieldDefault: return p.defaultValue;
        case gmpi::FieldGrab: return std::string(1, char(p.grab));
        case gmpi::FieldNormalized: return bytesOf(normalised(p));
        case gmpi::FieldHint: return p.hint;
        default: return {};
        }
    }
    void storeValue(int32_t handle, const std::string& bytes) {
        FakeParameter& p = params.at(handle);
        if (valueSize(p) != size_t(-1) && bytes.size() != valueSize(p))
            return; // a value of the wrong size is refused
        // The comparison is on bytes, not numbers: 0.0f and -0.0f count as different, while a NaN
        // with the same bits counts as unchanged.
        if (bytes == p.value)
            return; // unchanged: nothing happens
        // Stored before notifying, so a client that reads the parameter inside its callback gets
        // the new value.
        p.value = bytes;
        notify(handle, gmpi::FieldValue, p.value);
        // Computed after the first round has returned, so it reflects any value a client wrote
        // during that round.
        notify(handle, gmpi::FieldNormalized, bytesOf(normalised(p)));
    }
    void notify(int32_t handle, int32_t field, const std::string& bytes) {
        // Changing clients during the loop would invalidate its iterators. With the copy, a client
        // removed during the round is still called and must stay alive until it ends; one added
        // during it waits for the next.
        const auto observers = clients; // a client may unregister inside the call
        for (auto* client : observers)
            client->onParameterUpdate(handle, field, 0, int32_t(bytes.size()), bytes.data());
    }

    // Owns the bytes behind the view last returned by getParameterField.
    std::string scratch_;
};

} // namespace tavrix::guitest
