// The drawing interfaces between GUI modules that paint their own view and the editor that
// hosts them: the graphics host (repaints the module's view), the module's view (measure,
// arrange, rectangle, render), the drawing context handed to render, the factory it offers
// and the solid brushes that factory makes. Colours are linear light; colorFromSrgb turns
// 8-bit sRGB codes into that form with the SDK's table.
//
// Reference-counted interfaces, like the rest of the SDK. Message thread only.
#pragma once

#include "sdk/SrgbTable.h"
#include "sdk/mp_api.h"

#include <cstdint>

namespace gmpi {

// {E394AF51-C4D0-4885-84F1-963CA8182964}: the graphics host.
inline constexpr MpGuid MP_IID_GRAPHICS_HOST = {
    0xE394AF51, 0xC4D0, 0x4885, {0x84, 0xF1, 0x96, 0x3C, 0xA8, 0x18, 0x29, 0x64}};
// {A1D9751D-0C43-4F57-8958-E0BCE359B2FD}: the drawing factory.
inline constexpr MpGuid MP_IID_DRAWING_FACTORY = {
    0xA1D9751D, 0x0C43, 0x4F57, {0x89, 0x58, 0xE0, 0xBC, 0xE3, 0x59, 0xB2, 0xFD}};
// {70C856DF-CD74-4EAA-8F2D-35FDB85EA2AF}: a GUI module's graphics view.
inline constexpr MpGuid MP_IID_GRAPHICS_VIEW = {
    0x70C856DF, 0xCD74, 0x4EAA, {0x8F, 0x2D, 0x35, 0xFD, 0xB8, 0x5E, 0xA2, 0xAF}};

namespace drawing {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

struct Size {
    float width = 0.0f;
    float height = 0.0f;
};

struct Rect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};
constexpr bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A centre and the two radii.
struct Ellipse {
    Point point;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
};

// Linear-light components and opacity, 0 to 1.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

// 8-bit sRGB codes as a linear-light colour; alpha is taken as it is.
inline Color colorFromSrgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha = 1.0f) {
    return {srgbToLinearTable[r], srgbToLinearTable[g], srgbToLinearTable[b], alpha};
}

} // namespace drawing

class IMpSolidColorBrush : public IMpUnknown {
public:
    virtual void setColor(const drawing::Color& color) = 0;
    virtual drawing::Color getColor() const = 0;

protected:
    ~IMpSolidColorBrush() = default;
};

// Makes the resources a drawing context paints with; answers MP_IID_DRAWING_FACTORY.
class IMpDrawingFactory : public IMpUnknown {
public:
    // *brush: a new brush with one reference, or null and MP_FAIL.
    virtual int32_t createSolidColorBrush(const drawing::Color& color, IMpSolidColorBrush** brush) = 0;

protected:
    ~IMpDrawingFactory() = default;
};

// The context a view renders into, valid for the one render call.
class IMpDeviceContext : public IMpUnknown {
public:
    // *factory: the context's factory with one reference, or null and MP_FAIL.
    virtual int32_t getFactory(IMpDrawingFactory** factory) = 0;
    virtual void drawEllipse(const drawing::Ellipse& ellipse, IMpSolidColorBrush* brush,
                             float strokeWidth) = 0;
    virtual void fillEllipse(const drawing::Ellipse& ellipse, IMpSolidColorBrush* brush) = 0;

protected:
    ~IMpDeviceContext() = default;
};

// The editor side of a GUI module's view.
class IMpGraphicsHost : public IMpUnknown {
public:
    // Asks for the view to be painted again: the given part of it, or all of it for null.
    virtual void invalidateRect(const drawing::Rect* rect) = 0;

protected:
    ~IMpGraphicsHost() = default;
};

// A GUI module's view as the editor lays it out and paints it; answers MP_IID_GRAPHICS_VIEW.
class IMpGraphics : public IMpUnknown {
public:
    // *desired: the size the view wants within the available size.
    virtual int32_t measure(const drawing::Size& available, drawing::Size* desired) = 0;
    // The view's place in the editor.
    virtual int32_t arrange(const drawing::Rect& finalRect) = 0;
    virtual int32_t getRect(drawing::Rect* rect) = 0;
    virtual int32_t render(IMpDeviceContext* context) = 0;

protected:
    ~IMpGraphics() = default;
};

// Holds one reference to an SDK object and gives it back when it goes.
template <class T> class RefPtr {
public:
    RefPtr() = default;
    RefPtr(const RefPtr&) = delete;
    RefPtr& operator=(const RefPtr&) = delete;
    ~RefPtr() { reset(); }

    // For out-parameters that hand over a reference; whatever was held is released first.
    T** put() {
        reset();
        return &object_;
    }
    void reset() {
        if (object_)
            object_->release();
        object_ = nullptr;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

} // namespace gmpi
