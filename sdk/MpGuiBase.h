// GUI-side module base: the part of a module that lives with the editor, not the engine, and
// exchanges pin values with its host. MpGuiBase2 answers the SDK's GUI interfaces, keeps its
// GUI pins by id (GuiPinOwner), stores the values the host pushes into them, calls a module
// routine when the host says a pin changed, and sends the values the module sets back to the
// host. GUI pins: MpGuiPin<int32_t>, MpGuiPin<bool> and StringGuiPin (UTF-16 text). A module
// that paints its own view also gets the host's graphics host, through which it asks for
// repaints (invalidateView).
//
// The host pointers taken in setHost are each one reference and are all released again (when
// the host is replaced and when the module goes).
//
// Message thread only; never the audio thread.
#pragma once

#include "sdk/MpGraphics.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace gmpi {

// {DE009D92-E281-4F92-9996-200F49690028}: the GUI host.
inline constexpr MpGuid MP_IID_UI_HOST2 = {0xDE009D92, 0xE281, 0x4F92, {0x99, 0x96, 0x20, 0x0F, 0x49, 0x69, 0x00, 0x28}};
// {174F9DDC-1850-40DB-BAF0-E0B41D079645}: the GUI host's second interface.
inline constexpr MpGuid MP_IID_UI_HOST2B = {0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};
// {21B0EC11-6B66-4B72-928E-77E93A31A628}: IMpUserInterface2.
inline constexpr MpGuid MP_IID_GUI_PLUGIN2 = {0x21B0EC11, 0x6B66, 0x4B72, {0x92, 0x8E, 0x77, 0xE9, 0x3A, 0x31, 0xA6, 0x28}};
// {9CD06775-F5C2-4321-812D-0958153294B8}: IMpUserInterface2B.
inline constexpr MpGuid MP_IID_GUI_PLUGIN2B = {0x9CD06775, 0xF5C2, 0x4321, {0x81, 0x2D, 0x09, 0x58, 0x15, 0x32, 0x94, 0xB8}};

// The GUI host as a GUI module sees it: pinTransmit sends a pin value to the host.
class IMpUserInterfaceHost2 : public IMpUnknown {
public:
    virtual int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) = 0;

protected:
    ~IMpUserInterfaceHost2() = default;
};

// The GUI module's face to its host.
class IMpUserInterface2 : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;
    virtual int32_t initialize() = 0;
    // The host stores a value into a pin (then notifies with notifyPin).
    virtual int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t reserved1() = 0;
    virtual int32_t reserved2() = 0;
    virtual int32_t reserved3() = 0;
    virtual int32_t reserved4() = 0;
    // The host tells the module that a pin changed.
    virtual int32_t notifyPin(int32_t pinId, int32_t voice) = 0;

protected:
    ~IMpUserInterface2() = default;
};

class IMpUserInterface2B : public IMpUserInterface2 {
protected:
    ~IMpUserInterface2B() = default;
};

} // namespace gmpi

// A change routine of a GUI pin, called with the voice.
class IGuiPinCallbackImpl {
public:
    virtual ~IGuiPinCallbackImpl() = default;
    virtual void operator()(int32_t voice) = 0;
};

// A module and one of its routines.
template <class Module> class IGuiPinCallback final : public IGuiPinCallbackImpl {
public:
    using Routine = void (Module::*)(int32_t voice);
    IGuiPinCallback(Module* module, Routine routine) : module_(module), routine_(routine) {}
    void operator()(int32_t voice) override { (module_->*routine_)(voice); }

private:
    Module* module_;
    Routine routine_;
};

class GuiPinOwner;

class MpGuiPinBase {
public:
    virtual ~MpGuiPinBase() = default; // the callback goes with the pin
    // Takes a value from the host; true when it changed.
    virtual bool setValueRaw(int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t getDatatype() const = 0;
    virtual int32_t getByteSize() const = 0;
    virtual const void* getRawData() const = 0;
    virtual int32_t reserved() const { return 0; }

    int32_t getId() const { return pinId_; }
    // Filled by addPin.
    void attach(int32_t id, GuiPinOwner* owner, std::unique_ptr<IGuiPinCallbackImpl> callback) {
        pinId_ = id;
        owner_ = owner;
        callback_ = std::move(callback);
    }
    IGuiPinCallbackImpl* callback() const { return callback_.get(); }

protected:
    // Sends the pin's value to the host (voice 0); nothing without an owner.
    void transmit();

    int32_t pinId_ = -1;
    GuiPinOwner* owner_ = nullptr;
    std::unique_ptr<IGuiPinCallbackImpl> callback_;
};

template <class T> class MpGuiPin;

// int32 (data type 8, 4 bytes).
template <> class MpGuiPin<int32_t> final : public MpGuiPinBase {
public:
    bool setValueRaw(int32_t voice, int32_t size, const void* data) override;
    int32_t getDatatype() const override { return 8; }
    int32_t getByteSize() const override { return 4; }
    const void* getRawData() const override { return &value_; }
    int32_t getValue() const { return value_; }
    operator int32_t() const { return value_; }

private:
    int32_t value_ = 0;
};

// bool (data type 4, 1 byte).
template <> class MpGuiPin<bool> final : public MpGuiPinBase {
public:
    bool setValueRaw(int32_t voice, int32_t size, const void* data) override;
    int32_t getDatatype() const override { return 4; }
    int32_t getByteSize() const override { return 1; }
    const void* getRawData() const override { return &value_; }
    bool getValue() const { return value_; }
    operator bool() const { return value_; }

private:
    bool value_ = false;
};

// UTF-16 text (data type 1, 2 bytes per code unit).
class StringGuiPin final : public MpGuiPinBase {
public:
    bool setValueRaw(int32_t voice, int32_t size, const void* data) override;
    int32_t getDatatype() const override { return 1; }
    int32_t getByteSize() const override { return static_cast<int32_t>(value_.size() * 2); }
    const void* getRawData() const override { return value_.data(); }
    const std::u16string& getValue() const { return value_; }
    // The module sets the text: a different text is stored and sent to the host; an equal
    // one sends nothing.
    StringGuiPin& operator=(const std::u16string& text);

private:
    std::u16string value_;
};

// The pins of a GUI module, by id (not owned), and the way a pin's value reaches the host.
class GuiPinOwner {
public:
    virtual ~GuiPinOwner() = default;
    virtual void pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) = 0;

protected:
    std::map<int32_t, MpGuiPinBase*> guiPins_;
};

// The base of GUI-side modules. The concrete module supplies addRef and release.
class MpGuiBase2 : public gmpi::IMpUserInterface2B, public GuiPinOwner {
public:
    MpGuiBase2() = default;
    ~MpGuiBase2() override;
    MpGuiBase2(const MpGuiBase2&) = delete;
    MpGuiBase2& operator=(const MpGuiBase2&) = delete;

    // IMpUnknown, IMpUserInterface2 and IMpUserInterface2B: this object with a reference.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    // Takes the host's GUI interface, its second interface, the GUI interface again and its
    // graphics host (one reference each; those of an earlier host are released). -2 when the
    // host lacks the GUI interface; a host without graphics host just gets no repaint requests.
    int32_t setHost(gmpi::IMpUnknown* host) override;
    int32_t initialize() override { return gmpi::MP_OK; }
    // -1 when no pin has that id.
    int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override;
    int32_t reserved1() override { return gmpi::MP_FAIL; }
    int32_t reserved2() override { return gmpi::MP_FAIL; }
    int32_t reserved3() override { return gmpi::MP_FAIL; }
    int32_t reserved4() override { return gmpi::MP_FAIL; }
    // Calls the pin's change routine (if it has one); -1 when no pin has that id.
    int32_t notifyPin(int32_t pinId, int32_t voice) override;

    void pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) override;

    gmpi::IMpUserInterfaceHost2* getHost() const { return host_; }
    gmpi::IMpGraphicsHost* getGraphicsHost() const { return graphicsHost_; }
    // Asks the graphics host to paint the whole view again; nothing without one.
    void invalidateView();

protected:
    // Enters a pin under id (an id already taken keeps its pin). The routine, when given, is
    // called by notifyPin.
    template <class Module>
    void addPin(int32_t id, MpGuiPinBase& pin, void (Module::*routine)(int32_t voice) = nullptr) {
        std::unique_ptr<IGuiPinCallbackImpl> callback;
        if (routine)
            callback = std::make_unique<IGuiPinCallback<Module>>(static_cast<Module*>(this), routine);
        pin.attach(id, this, std::move(callback));
        guiPins_.try_emplace(id, &pin);
    }
    void addPin(int32_t id, MpGuiPinBase& pin) {
        pin.attach(id, this, nullptr);
        guiPins_.try_emplace(id, &pin);
    }

private:
    void releaseHost();

    gmpi::IMpUserInterfaceHost2* host_ = nullptr;
    gmpi::IMpUnknown* hostB_ = nullptr;
    gmpi::IMpUserInterfaceHost2* hostAgain_ = nullptr;
    gmpi::IMpGraphicsHost* graphicsHost_ = nullptr;
};
