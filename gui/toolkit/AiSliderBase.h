// The toolkit's continuous controls: a framework slider with its own drag and wheel maths,
// a hover glow, a filmstrip animation while its timer runs, and an inline number entry.
// Knobs and the mix slider (Knobs.h) derive from it. Message thread only.
#pragma once

#include "gui/toolkit/Filmstrip.h"
#include "gui/toolkit/QorNumberEdit.h"
#include "gui/toolkit/Shadows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tavrix::toolkit {

class AiSliderBase : public juce::Slider, public QorNumberEditClient, public juce::Timer {
public:
    AiSliderBase();
    ~AiSliderBase() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    void numberEditRepaint() override { repaint(); }
    // The entered text through the slider's text-to-value function; a positive value on the
    // slider titled "OUT" is negated. A text that gives no finite value changes nothing.
    void numberEditTextEntered(const juce::String& text) override;
    void numberEditCancelled() override {}

    // Steps the filmstrip while the controls are under automatic control.
    void timerCallback() override;

    bool isHovered() const { return hovered; }
    // The proportion of a value along the range, 0..1 (0 for an empty range or a NaN).
    double proportionOf(double value) const;
    QorNumberEdit& numberEdit() { return edit; }
    Filmstrip* filmstrip() const { return strip.get(); }

    int hoverId = 1;
    std::function<void(bool hovered, int id)> onHover = [](bool, int) {};

protected:
    // Whether this slider and all its parents are enabled.
    bool enabledInChain() const { return isEnabled(); }
    // Draws the text of `shownValue` (the entry's text while it is open): numeric runs in `font`, other runs
    // at 0.8 of its height, the outlines centred in `area`; the text glow while hovered and
    // enabled; then selection and caret while editing.
    void drawValueText(juce::Graphics& g, juce::Rectangle<float> area, const juce::Font& font, juce::Colour colour,
                       double shownValue);
    void loadFilmstrip(const char* resourceName, int startFrame);

    bool hovered = false;
    ShadowParameters arcGlow{juce::Colour(0xff7777ffu), 5.0f, {0.0f, 0.0f}, 0.0f, 1.0f};
    ShadowParameters textGlow{juce::Colour(0xffaaaaaau), 5.0f, {0.0f, 0.0f}, 0.0f, 1.0f};
    ShadowLayer arcGlowLayer, textGlowLayer;
    QorNumberEdit edit{*this};
    juce::Point<float> lastDrag;
    double dragValue = 0.0;
    bool movedSincePress = false;
    juce::Time lastWheelTime;
    std::unique_ptr<Filmstrip> strip;
};

// Value-to-text functions the editor gives its sliders (locale-free).
juce::String formatPercent(double value);     // floor(x + 0.5) then "%"
juce::String formatFixedDb(double value);     // one decimal then " dB"
juce::String formatAdaptiveDb(double value);  // no decimals from |x| >= 10, else one; " dB"

// The value text reduced to the characters the number entry accepts.
juce::String numberCharactersOf(const juce::String& text);

} // namespace tavrix::toolkit
