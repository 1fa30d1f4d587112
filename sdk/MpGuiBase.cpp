/*
 * Moves pin values between a GUI module and its host. Inbound, setPin finds the pin by id and
 * setValueRaw stores the bytes; the module's routine runs only later, when notifyPin arrives.
 * Outbound, a pin's transmit goes through its owner's pinTransmit to the host pointer that setHost
 * obtained. Without a host, values are still stored but nothing is sent.
 */
#include "sdk/MpGuiBase.h"

#include <algorithm>
#include <cstring>

namespace {

// The byte count a value may be read with: nothing from a null pointer or a negative size.
int32_t usableSize(int32_t size, const void* data) {
    return data == nullptr || size < 0 ? 0 : size;
}

} // namespace

// ---- Pins ------------------------------------------------------------------------------------

void MpGuiPinBase::transmit() {
    if (owner_)
        owner_->pinTransmit(pinId_, getByteSize(), getRawData(), 0);
}

// A longer value gives only its first four bytes and a shorter one overwrites just the leading
// bytes, so the copy never runs past value_.
bool MpGuiPin<int32_t>::setValueRaw(int32_t, int32_t size, const void* data) {
    size = usableSize(size, data);
    if (size == 4 && std::memcmp(&value_, data, 4) == 0)
        return false;
    std::memcpy(&value_, data, static_cast<std::size_t>(std::min(size, 4)));
    return true;
}

bool MpGuiPin<bool>::setValueRaw(int32_t, int32_t size, const void* data) {
    size = usableSize(size, data);
    if (size == 0)
        return false; // no byte to take
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size == 1 && (bytes[0] != 0) == value_)
        return false;
    // Four bytes are read as a whole int32, because one byte is not enough: 256 has a zero low
    // byte and still means true. Any other size goes by its first byte.
    if (size == 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        value_ = v != 0;
    } else {
        value_ = bytes[0] != 0;
    }
    return true;
}

// Counts whole UTF-16 units, so an odd last byte is dropped: 5 bytes store 2 units. Nothing is
// transmitted from here, so a value pushed by the host is not echoed back to it.
bool StringGuiPin::setValueRaw(int32_t, int32_t size, const void* data) {
    size = usableSize(size, data);
    const std::size_t units = static_cast<std::size_t>(size) / 2;
    if (static_cast<std::size_t>(size) == value_.size() * 2 &&
        (units == 0 || std::memcmp(value_.data(), data, units * 2) == 0))
        return false;
    value_.resize(units);
    if (units > 0)
        std::memcpy(value_.data(), data, units * 2);
    return true;
}

StringGuiPin& StringGuiPin::operator=(const std::u16string& text) {
    if (text != value_) {
        // Stored first, since transmit reads the size and bytes back from value_.
        value_ = text;
        transmit();
    }
    return *this;
}

// ---- Module base -----------------------------------------------------------------------------

MpGuiBase2::~MpGuiBase2() {
    releaseHost();
}

// Nulling the pointers makes a repeated call harmless, which setHost and the destructor rely on.
// host_ and hostAgain_ may be the same object and are still released once each, as each took its
// own reference.
void MpGuiBase2::releaseHost() {
    // Every pointer was taken with its own reference.
    for (gmpi::IMpUnknown* held : {static_cast<gmpi::IMpUnknown*>(host_), hostB_,
                                   static_cast<gmpi::IMpUnknown*>(hostAgain_),
                                   static_cast<gmpi::IMpUnknown*>(graphicsHost_)}) {
        if (held)
            held->release();
    }
    host_ = nullptr;
    hostB_ = nullptr;
    hostAgain_ = nullptr;
    graphicsHost_ = nullptr;
}

int32_t MpGuiBase2::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (!returnInterface)
        return gmpi::MP_NOSUPPORT;
    *returnInterface = nullptr;
    if (!gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN) && !gmpi::sameGuid(iid, gmpi::MP_IID_GUI_PLUGIN2) &&
        !gmpi::sameGuid(iid, gmpi::MP_IID_GUI_PLUGIN2B))
        return gmpi::MP_NOSUPPORT;
    *returnInterface = static_cast<gmpi::IMpUserInterface2B*>(this);
    addRef();
    return gmpi::MP_OK;
}

// Only the first interface decides the result. The others are optional, and whatever was obtained
// stays held until the next releaseHost, even when the call reports failure.
int32_t MpGuiBase2::setHost(gmpi::IMpUnknown* host) {
    releaseHost();
    if (!host)
        return gmpi::MP_NOSUPPORT;
    void* view = nullptr;
    if (host->queryInterface(gmpi::MP_IID_UI_HOST2, &view) == gmpi::MP_OK)
        host_ = static_cast<gmpi::IMpUserInterfaceHost2*>(view);
    // Reset before each query, so that no pointer from the previous one carries over.
    view = nullptr;
    if (host->queryInterface(gmpi::MP_IID_UI_HOST2B, &view) == gmpi::MP_OK)
        hostB_ = static_cast<gmpi::IMpUnknown*>(view);
    view = nullptr;
    if (host->queryInterface(gmpi::MP_IID_UI_HOST2, &view) == gmpi::MP_OK)
        hostAgain_ = static_cast<gmpi::IMpUserInterfaceHost2*>(view);
    view = nullptr;
    if (host->queryInterface(gmpi::MP_IID_GRAPHICS_HOST, &view) == gmpi::MP_OK)
        graphicsHost_ = static_cast<gmpi::IMpGraphicsHost*>(view);
    return host_ ? gmpi::MP_OK : gmpi::MP_NOSUPPORT;
}

// Whether the value changed is not reported, so an unchanged value also gives MP_OK.
int32_t MpGuiBase2::setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) {
    const auto it = guiPins_.find(pinId);
    if (it == guiPins_.end())
        return gmpi::MP_FAIL;
    it->second->setValueRaw(voice, size, data);
    return gmpi::MP_OK;
}

int32_t MpGuiBase2::notifyPin(int32_t pinId, int32_t voice) {
    const auto it = guiPins_.find(pinId);
    if (it == guiPins_.end())
        return gmpi::MP_FAIL;
    if (IGuiPinCallbackImpl* callback = it->second->callback())
        (*callback)(voice);
    return gmpi::MP_OK;
}

void MpGuiBase2::invalidateView() {
    if (graphicsHost_)
        graphicsHost_->invalidateRect(nullptr);
}

void MpGuiBase2::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) {
    if (host_)
        host_->pinTransmit(pinId, size, data, voice);
}
