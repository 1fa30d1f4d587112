// The framework-free part of the widget toolkit's parameter attachments: the attachment base
// (one parameter handle, the controller's IGuiHost2, a reference count), the two receiving
// kinds (a callback on the raw value; typed value and normalised callbacks), and
// HasParameterAttachments, the GUI client that an editor component derives from to own its
// attachments and route the controller's updates to them by handle. The widget kinds (sliders,
// buttons) live with the toolkit.
//
// Message thread only. The controller keeps a plain pointer to a holder and never counts
// references on it, so a holder lives as long as the component that derives from it and
// unregisters in its destructor.
#pragma once

#include "plugin/controller/GuiClient.h"
#include "sdk/RefCounted.h"
#include "sdk/mp_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gmpi {

// {38C033A3-A64C-42CA-A377-14A50816EE02}
inline constexpr MpGuid MP_IID_PARAMETER_OBSERVER = {
    0x38C033A3, 0xA64C, 0x42CA, {0xA3, 0x77, 0x14, 0xA5, 0x08, 0x16, 0xEE, 0x02}};

// An attachment's face: the data pointer comes before the byte count.
class IMpParameterObserver : public IMpUnknown {
public:
    virtual int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, const void* data,
                                      int32_t size) = 0;
};

} // namespace gmpi

// One parameter handle bound to something on the editor side.
class KvParameterAttachment : public RefCounted<gmpi::IMpParameterObserver> {
public:
    KvParameterAttachment(IGuiHost2* host, int32_t handle) : handle_(handle), host_(host) {}
    virtual ~KvParameterAttachment() = default;
    KvParameterAttachment(const KvParameterAttachment&) = delete;
    KvParameterAttachment& operator=(const KvParameterAttachment&) = delete;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        return answerOwnInterface(iid, gmpi::MP_IID_PARAMETER_OBSERVER, returnInterface);
    }

    int32_t handle() const { return handle_; }
    IGuiHost2* host() const { return host_; }

protected:
    int32_t handle_;
    IGuiHost2* host_; // not owned
};

// Receives the raw value (field 0) through one callback.
class KvParameterAttachment2 : public KvParameterAttachment {
public:
    using Callback = std::function<void(const void* data, int32_t size)>;

    KvParameterAttachment2(IGuiHost2* host, int32_t handle, Callback callback)
        : KvParameterAttachment(host, handle), callback_(std::move(callback)) {}

    int32_t onParameterUpdate(int32_t, int32_t field, int32_t, const void* data, int32_t size) override {
        if (field == gmpi::FieldValue && callback_)
            callback_(data, size);
        return 0;
    }

private:
    Callback callback_;
};

// Receives the value as T (float, int32_t, bool or std::u16string) and the normalised value;
// either callback may be empty.
template <class T> class KvParameterAttachment3 : public KvParameterAttachment {
public:
    using ValueCallback = std::function<void(T)>;
    using NormalisedCallback = std::function<void(float)>;

    KvParameterAttachment3(IGuiHost2* host, int32_t handle, ValueCallback onValue,
                           NormalisedCallback onNormalised = {})
        : KvParameterAttachment(host, handle), onValue_(std::move(onValue)),
          onNormalised_(std::move(onNormalised)) {}

    int32_t onParameterUpdate(int32_t, int32_t field, int32_t, const void* data, int32_t size) override {
        if (field == gmpi::FieldValue && onValue_) {
            T value{};
            if (read(data, size, value))
                onValue_(std::move(value));
        } else if (field == gmpi::FieldNormalized && onNormalised_) {
            float normalised = 0.0f;
            if (readFixed(data, size, normalised))
                onNormalised_(normalised);
        }
        return 0;
    }

private:
    // A value is read only when its size is the type's: anything else (an empty view of an
    // unknown handle, an 8-byte double where a float belongs) is refused, never over-read.
    template <class V> static bool readFixed(const void* data, int32_t size, V& value) {
        if (data == nullptr || size != static_cast<int32_t>(sizeof(V)))
            return false;
        std::memcpy(&value, data, sizeof(V));
        return true;
    }
    static bool read(const void* data, int32_t size, T& value) {
        if constexpr (std::is_same_v<T, std::u16string>) {
            // UTF-16 units; an odd last byte is dropped. Copied: the bytes may be unaligned.
            value.clear();
            if (data && size >= 2) {
                value.resize(static_cast<std::size_t>(size) / 2);
                std::memcpy(value.data(), data, value.size() * 2);
            }
            return true;
        } else if constexpr (std::is_same_v<T, bool>) {
            uint8_t byte = 0;
            if (!readFixed(data, size, byte))
                return false;
            value = byte != 0;
            return true;
        } else {
            static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t>);
            return readFixed(data, size, value);
        }
    }

    ValueCallback onValue_;
    NormalisedCallback onNormalised_;
};

// A GUI client that owns attachments by handle. Derive a component from it, make the
// attachments, then call requestInitialValues last in the constructor.
class HasParameterAttachments : public RefCounted<gmpi::api::IParameterObserver> {
public:
    explicit HasParameterAttachments(IGuiHost2& host) : host_(&host) { host_->addGuiClient(this); }
    virtual ~HasParameterAttachments() {
        host_->removeGuiClient(this); // before the attachments go
        attachments_.clear();
    }
    HasParameterAttachments(const HasParameterAttachments&) = delete;
    HasParameterAttachments& operator=(const HasParameterAttachments&) = delete;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        if (iid == gmpi::api::IUnknownId || iid == gmpi::api::IParameterObserverId) {
            *returnInterface = static_cast<gmpi::api::IParameterObserver*>(this);
            addRef();
            return gmpi::MP_OK;
        }
        *returnInterface = nullptr;
        return gmpi::MP_NOSUPPORT;
    }

    // Files the attachment under its handle, after those already there.
    void addAttachment(std::unique_ptr<KvParameterAttachment> attachment) {
        if (!attachment)
            return;
        const int32_t handle = attachment->handle();
        attachments_[handle].push_back(std::move(attachment));
    }

    // Asks the controller for every attached handle's normalised value and then its value;
    // the answers arrive before this returns.
    void requestInitialValues() {
        std::vector<int32_t> handles;
        handles.reserve(attachments_.size());
        for (const auto& entry : attachments_)
            handles.push_back(entry.first);
        for (int32_t handle : handles) {
            host_->sendInitialValuesToGui(this, handle, gmpi::FieldNormalized);
            host_->sendInitialValuesToGui(this, handle, gmpi::FieldValue);
        }
    }

    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                              const void* data) final {
        const auto it = attachments_.find(handle);
        if (it == attachments_.end())
            return 0;
        for (const auto& attachment : it->second)
            attachment->onParameterUpdate(handle, field, voice, data, size);
        return 0;
    }

    IGuiHost2& guiHost() const { return *host_; }

private:
    std::unordered_map<int32_t, std::vector<std::unique_ptr<KvParameterAttachment>>> attachments_;
    IGuiHost2* host_; // not owned
};
