// The plug-in's window: the frame with every control (EditorScalableFrame), the background
// artwork behind it (StaticBackground) and the look-and-feel the whole window uses. It is
// shown at the design size 1050 x 560 times a zoom that the user picks on the credit screen
// and that the settings file keeps for every instance and the next run; frame and background
// are laid out once at 2100 x 1120 frame units and scaled onto the window. The host's display
// scale (setScaleFactor) comes on top of the zoom and never changes the stored zoom.
//
// Message thread only.
#pragma once

#include "gui/editor/EditorScalableFrame.h"
#include "gui/editor/StaticBackground.h"
#include "gui/toolkit/QorEditor.h"
#include "gui/toolkit/QorLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class KV2JUCE_Processor;
class KvJuceController;
class IGuiHost2;

namespace tavrix::editor {

using QorEditor = toolkit::QorEditorBase<juce::AudioProcessorEditor>;

class TavrixEditor : public QorEditor {
public:
    // Zoom limits of a stored value; anything else (NaN and infinities too) opens at 1.0.
    static constexpr float minimumZoom = 0.1f;
    static constexpr float maximumZoom = 5.0f;

    TavrixEditor(KV2JUCE_Processor& processor, KvJuceController& controller);
    // The same window over any controller face (tests give a fake one).
    TavrixEditor(juce::AudioProcessor& processor, IGuiHost2& controller);
    ~TavrixEditor() override;

    void resized() override;
    // Stores the zoom in the settings file and resizes the window; an unchanged zoom (or a
    // NaN) does nothing.
    void setZoom(float zoom) override;
    // The host's display scale, on top of the zoom.
    void setScaleFactor(float newScale) override;

    // Switches tooltips on (shown after 200 ms) or off (a delay no pointer waits out).
    void setTooltipsOn(bool on);
    // The delay last given to the tooltip window.
    int tooltipDelay() const { return tooltipDelay_; }

    // The zoom a stored "zoom" text gives.
    static float zoomFromText(const juce::String& text);

    EditorScalableFrame& frame() { return frame_; }
    StaticBackground& background() { return background_; }
    toolkit::QorLookAndFeel& lookAndFeel() { return lookAndFeel_; }

    static constexpr int tooltipOnDelayMs = 200;

protected:
    std::unique_ptr<juce::Component> createCreditScreen() override;

private:
    void applySize();

    int tooltipDelay_ = tooltipDelayMs;
    EditorScalableFrame frame_;
    StaticBackground background_;
    toolkit::QorLookAndFeel lookAndFeel_;
};

} // namespace tavrix::editor
