// Helpers shared by the module description, module XML and registry tests.
#pragma once

#include "sdk/InterfaceObject.h"
#include "sdk/ModuleXml.h"
#include "sdk/PinDatatypes.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavrix::test {

// Lets the SDK tests observe developer messages, list a fixed set of pins and print UTF-16 text. A
// capture object installs a sink that appends each message under a mutex, and the tests read back
// copies, so a snapshot stays valid while more messages arrive. Captures must end in the reverse
// order of their creation, because each one puts back the sink it replaced.
struct CapturedMessage {
    std::u16string text;
    std::u16string caption;
    std::int32_t icon = 0;
};

// Collects every developer message sent while it lives; restores the previous sink after.
class DeveloperMessageCapture {
public:
    DeveloperMessageCapture() {
        // Installed in the body, once lock_ and messages_ exist, because the sink may use both
        // through this.
        previous_ = setDeveloperMessageSink(
            [this](void*, const std::u16string& text, const std::u16string& caption, std::int32_t icon) {
                std::lock_guard<std::mutex> guard(lock_);
                messages_.push_back({text, caption, icon});
            });
    }
    ~DeveloperMessageCapture() { setDeveloperMessageSink(std::move(previous_)); }
    DeveloperMessageCapture(const DeveloperMessageCapture&) = delete;
    DeveloperMessageCapture& operator=(const DeveloperMessageCapture&) = delete;

    std::vector<CapturedMessage> messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> result;
        // Works on a copy, so the lock is free while result grows.
        for (const auto& message : messages())
            result.push_back(message.text);
        return result;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.clear();
    }

private:
    DeveloperMessageSink previous_;
    mutable std::mutex lock_;
    std::vector<CapturedMessage> messages_;
};

// A pin callback that lists the four GUI pins of the "Container" module.
inline bool containerGuiPins(std::int32_t n, StaticPinDescription& pin) {
    static const StaticPinDescription pins[] = {
        {u"Controls on Parent", 1, DT_BOOL, u"", u"", 0x8040000, u""},
        {u"Controls on Module", 0, DT_BOOL, u"", u"", 0x8002000, u""},
        {u"Visible", 0, DT_BOOL, u"", u"", 0, u""},
        {u"Ignore Program Change", 0, DT_BOOL, u"", u"", 0x2000, u""},
    };
    // False marks the end of the list and leaves pin untouched.
    if (n < 0 || n >= 4)
        return false;
    pin = pins[n];
    return true;
}

// Each unit from 0x80 up becomes one '?', so two different non-ASCII texts can compare equal.
inline std::string narrow(const std::u16string& text) {
    std::string result;
    for (char16_t c : text)
        result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

} // namespace tavrix::test
