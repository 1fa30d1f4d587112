/*
 * Loads a stored text into a module parameter, then saves later changes of it. setHost must come
 * first, because the load in setPinDefault needs the host and the module handle; started_
 * separates the load from the saving done by onParameterUpdate.
 */
#include "modules/stock/UserSettingTextController.h"

#include "modules/stock/PreferencesFile.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <cstring>

int32_t UserSettingTextController::setHost(gmpi::IMpUnknown* host) {
    const int32_t result = GmpiSdk::Controller::setHost(host);
    if (result == gmpi::MP_OK)
        getHost()->getHandle(&moduleHandle_);
    return result;
}

int32_t UserSettingTextController::setPinDefault(int32_t pinType, int32_t pinIndex, const char* defaultValue) {
    if (pinType != DT_TEXT || pinIndex < 0 || pinIndex >= pinCount)
        return gmpi::MP_OK;
    texts_[pinIndex] = utf8CStringToWide(defaultValue);
    received_[pinIndex] = true;
    if (started_ || !received_[0] || !received_[1] || !received_[2] || !getHost())
        return gmpi::MP_OK;

    const std::u16string value = getPreference(texts_[0], texts_[1], texts_[2]);
    parameterHandle_ = getHost()->handleForModuleParameter(moduleHandle_, 0);
    getHost()->setParameter(parameterHandle_, 0, 0, value.data(), static_cast<int32_t>(value.size() * 2));
    // Set only after setParameter, so an update that arrives during that call is not written back
    // to the file.
    started_ = true;
    return gmpi::MP_OK;
}

int32_t UserSettingTextController::onParameterUpdate(int32_t parameterHandle, int32_t field, int32_t voice,
                                                     const void* data, int32_t size) {
    if (field != 0 || !started_ || parameterHandle != parameterHandle_)
        return gmpi::MP_OK;
    // The size counts bytes, two per UTF-16 unit: 6 bytes give 3 units, an odd last byte is
    // dropped, and null data stores an empty text.
    std::u16string text(size > 0 && data ? static_cast<std::size_t>(size / 2) : 0, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * 2);
    setPreference(texts_[0], texts_[1], text);
    return gmpi::MP_OK;
}
