// "KV UserSettingText" (controller side): keeps its module's text parameter in the user's
// preferences file. Once the folder, key and default texts of its pins have arrived, it reads
// the preference and writes it into the parameter; after that every new value of the
// parameter is written back to the file.
//
// Message thread only (the controller's thread); reads and writes the file synchronously.
#pragma once

#include "sdk/ControllerModule.h"

#include <cstdint>
#include <string>

class UserSettingTextController : public GmpiSdk::Controller {
public:
    UserSettingTextController() = default;

    // As the base; also asks the host for the module's handle.
    int32_t setHost(gmpi::IMpUnknown* host) override;
    // Text pins (type 1) 0 folder, 1 key, 2 default value; when the last of the three
    // arrives, the stored preference (or the default) becomes the parameter's value.
    int32_t setPinDefault(int32_t pinType, int32_t pinIndex, const char* defaultValue) override;
    // A new value (field 0) of the module's parameter is stored in the preferences file.
    int32_t onParameterUpdate(int32_t parameterHandle, int32_t field, int32_t voice, const void* data,
                              int32_t size) override;

    bool isStarted() const { return started_; }

private:
    static constexpr int32_t pinCount = 3;

    int32_t moduleHandle_ = -1;
    int32_t parameterHandle_ = -1;
    std::u16string texts_[pinCount]; // folder, key, default value
    bool received_[pinCount] = {};
    bool started_ = false;
};
