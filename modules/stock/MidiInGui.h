// "MIDI In", editor side: the activity light. Each "Activity" count the audio side sends
// lights a small green lamp, which a 10 ms timer darkens again about 100 ms after the last
// activity; the timer runs only while the lamp is lit. The view asks for 8 x 14 and paints
// the lamp as a grey-rimmed circle in its middle.
//
// Message thread only: the host's pin calls, the view calls and the timer.
#pragma once

#include "sdk/EngineTimers.h"
#include "sdk/MpGraphics.h"
#include "sdk/MpGuiBase.h"

#include <cstdint>

class MidiInGui final : public MpGuiBase2, public gmpi::IMpGraphics, public kv_sdk::TimerClient {
public:
    static constexpr int32_t activityPinId = 0;
    static constexpr int32_t timerPeriodMs = 10;
    static constexpr int32_t litTicks = 10;
    static constexpr float lampRadius = 4.5f;

    MidiInGui();
    ~MidiInGui() override;

    // IMpUnknown: the GUI interfaces of the base and the graphics view. Starts with one
    // reference; the last release deletes the module.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;
    int32_t release() override;

    // IMpGraphics
    int32_t measure(const gmpi::drawing::Size& available, gmpi::drawing::Size* desired) override;
    int32_t arrange(const gmpi::drawing::Rect& finalRect) override;
    int32_t getRect(gmpi::drawing::Rect* rect) override;
    int32_t render(gmpi::IMpDeviceContext* context) override;

    bool onTimer() override;

    // Ticks left before the lamp goes dark; -1 while dark.
    int32_t countDown() const { return countDown_; }

private:
    void onActivity(int32_t voice);

    int32_t refCount_ = 1;
    MpGuiPin<int32_t> activity_;
    gmpi::drawing::Rect rect_;
    int32_t countDown_ = -1;
};

// The GUI factory of "MIDI In": a new module with one reference, or null.
gmpi::IMpUnknown* createMidiInGui();
