// The interfaces between the controller and its GUI clients: the client call-back
// (gmpi::api::IParameterObserver) through which every change of a parameter field reaches the
// editor objects, and the controller's face towards them (IGuiHost2), through which they read
// and write fields by parameter handle.
//
// Message thread only: clients register, read, write and are called back on the one thread
// that runs the editor and the controller's timer. A field's bytes handed to a client are
// valid only during the call.
#pragma once

#include "sdk/RawView.h"
#include "sdk/mp_api.h"

#include <cstdint>

namespace gmpi {
class IMpController; // a controller-side module part, created for a child controller
} // namespace gmpi

namespace gmpi::api {

// {00000000-0000-C000-0000-000000000046}
inline constexpr gmpi::MpGuid IUnknownId = gmpi::MP_IID_UNKNOWN;
// {7D5AD528-A035-44E5-82A2-4E3A70AEA099}
inline constexpr gmpi::MpGuid IParameterObserverId = {
    0x7D5AD528, 0xA035, 0x44E5, {0x82, 0xA2, 0x4E, 0x3A, 0x70, 0xAE, 0xA0, 0x99}};

class IUnknown {
public:
    // 0 and the object (one reference added) for an id it answers, otherwise -2 and null.
    virtual int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) = 0;
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;

protected:
    ~IUnknown() = default;
};

// A GUI client: told of every change of any parameter field. The byte count comes before the
// data pointer; the result is ignored by the controller.
class IParameterObserver : public IUnknown {
public:
    virtual int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                                      const void* data) = 0;

protected:
    ~IParameterObserver() = default;
};

} // namespace gmpi::api

// Parameter fields (gmpi::Field): which aspect of a parameter a read or write addresses.
namespace gmpi {
enum Field : int32_t {
    FieldValue = 0,
    FieldShortName = 1,
    FieldLongName = 2,
    FieldMenuItems = 3,
    FieldMenuSelection = 4,
    FieldRangeMinimum = 5,
    FieldRangeMaximum = 6,
    FieldEnumList = 7,
    FieldFileExtension = 8, // read as the enumeration list
    FieldAutomation = 11,
    FieldAutomationSysex = 12,
    FieldDefault = 13,
    FieldGrab = 14,
    FieldNormalized = 15,
    FieldHint = 17,
};
} // namespace gmpi

// The controller as editor objects see it. Every operation runs on the message thread; a
// handle that names no parameter makes reads give {null, 0} and writes do nothing.
class IGuiHost2 {
public:
    virtual ~IGuiHost2() = default;

    // Appends a client (no duplicate check, no reference taken); answers 0.
    virtual int32_t addGuiClient(gmpi::api::IParameterObserver* observer) = 0;
    // Removes every registration of the client; answers 0.
    virtual int32_t removeGuiClient(gmpi::api::IParameterObserver* observer) = 0;
    // A field of voice 0; valid until the next access to that parameter.
    virtual RawView getParameterField(int32_t handle, int32_t field) = 0;
    // Writes one field from the editor (values, grab, normalised value, MIDI-learn command).
    virtual void setParameterFieldFromGui(RawView value, int32_t handle, int32_t field, int32_t voice) = 0;
    // Calls the observer at once with that field of every voice the parameter holds.
    virtual void sendInitialValuesToGui(gmpi::api::IParameterObserver* observer, int32_t handle,
                                        int32_t field) = 0;
    // Passes a message to a module's audio part: 0, or -1 when the queue has no room.
    virtual int32_t sendModuleMessageToDsp(int32_t handle, int32_t messageId, int32_t size,
                                           const void* bytes) = 0;
    // A negative parameterId names host control -1 - parameterId; see the controller.
    virtual int32_t handleForModuleParameter(int32_t moduleHandle, int32_t parameterId) = 0;
    virtual int32_t moduleParameterForHandle(int32_t handle, int32_t* returnModuleHandle,
                                             int32_t* returnModuleParameterId) = 0;
    // Resolves a resource name into the buffer (with terminator): 0, or -1 when it does not fit.
    virtual int32_t resolveResourcePath(const char16_t* name, int32_t bufferLength, char16_t* buffer) = 0;
    // The child controller of a module; the output is left untouched when there is none.
    virtual int32_t getChildController(int32_t moduleHandle, gmpi::IMpController** returnController) = 0;
};
