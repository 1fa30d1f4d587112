/*
 * A single countdown ties the activity pin, the timer and the painting together. A positive
 * activity count refills it and starts the timer, each tick lowers it, and painting reads it to
 * choose green or dark grey. Repaints are requested when the lamp changes state or its rectangle
 * moves, so the ticks in between cost no drawing. The object is owned through its own reference
 * count and deletes itself at zero.
 */
#include "modules/stock/MidiInGui.h"

#include <new>

MidiInGui::MidiInGui() {
    addPin(activityPinId, activity_, &MidiInGui::onActivity);
}

MidiInGui::~MidiInGui() {
    stopTimer(); // no tick may reach a half-destroyed module
}

int32_t MidiInGui::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    // The cast adjusts the pointer to the IMpGraphics part of the object; the added reference
    // belongs to the caller.
    if (returnInterface && gmpi::sameGuid(iid, gmpi::MP_IID_GRAPHICS_VIEW)) {
        *returnInterface = static_cast<gmpi::IMpGraphics*>(this);
        addRef();
        return gmpi::MP_OK;
    }
    return MpGuiBase2::queryInterface(iid, returnInterface);
}

int32_t MidiInGui::addRef() {
    return ++refCount_;
}

int32_t MidiInGui::release() {
    // Copied to a local because refCount_ is gone once the object has deleted itself.
    const int32_t left = --refCount_;
    if (left == 0)
        delete this;
    return left;
}

int32_t MidiInGui::measure(const gmpi::drawing::Size&, gmpi::drawing::Size* desired) {
    if (!desired)
        return gmpi::MP_FAIL;
    *desired = {8.0f, 14.0f};
    return gmpi::MP_OK;
}

int32_t MidiInGui::arrange(const gmpi::drawing::Rect& finalRect) {
    if (!(finalRect == rect_)) {
        rect_ = finalRect;
        invalidateView();
    }
    return gmpi::MP_OK;
}

int32_t MidiInGui::getRect(gmpi::drawing::Rect* rect) {
    if (!rect)
        return gmpi::MP_FAIL;
    *rect = rect_;
    return gmpi::MP_OK;
}

int32_t MidiInGui::render(gmpi::IMpDeviceContext* context) {
    if (!context)
        return gmpi::MP_FAIL;
    gmpi::RefPtr<gmpi::IMpDrawingFactory> factory;
    if (context->getFactory(factory.put()) != gmpi::MP_OK || !factory)
        return gmpi::MP_FAIL;
    gmpi::RefPtr<gmpi::IMpSolidColorBrush> brush;
    if (factory->createSolidColorBrush(gmpi::drawing::colorFromSrgb(128, 128, 128), brush.put()) !=
            gmpi::MP_OK ||
        !brush)
        return gmpi::MP_FAIL;

    const gmpi::drawing::Ellipse lamp{
        {(rect_.left + rect_.right) * 0.5f, (rect_.top + rect_.bottom) * 0.5f}, lampRadius, lampRadius};
    context->drawEllipse(lamp, brush.get(), 1.0f);
    brush->setColor(countDown_ > 0 ? gmpi::drawing::colorFromSrgb(0, 255, 0)
                                   : gmpi::drawing::colorFromSrgb(105, 105, 105));
    context->fillEllipse(lamp, brush.get());
    return gmpi::MP_OK;
}

void MidiInGui::onActivity(int32_t) {
    if (activity_.getValue() < 1)
        return;
    // Tested before the count is overwritten: a lamp still counting just has its time extended.
    if (countDown_ < 0)
        invalidateView(); // lights up
    startTimer(timerPeriodMs);
    countDown_ = litTicks;
}

bool MidiInGui::onTimer() {
    // From 10, the tenth tick gives 0 and the eleventh gives -1, which requests the repaint and
    // ends the ticking.
    --countDown_;
    if (countDown_ < 0) {
        invalidateView(); // goes dark
        return false;
    }
    return true;
}

gmpi::IMpUnknown* createMidiInGui() {
    auto* module = new (std::nothrow) MidiInGui();
    return module ? static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpUserInterface2B*>(module)) : nullptr;
}
