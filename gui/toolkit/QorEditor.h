// The base of the product's editor window: a tooltip window inside the editor (with a delay so
// long that no tip shows until the product shortens it), owned overlays of which the first is
// the credit screen, the design size 1050 x 560 and the zoom. Message thread only.
//
// The toolkit builds with JUCE's GUI modules alone, so the base class is a parameter: the
// product's editor uses QorEditor = QorEditorBase<juce::AudioProcessorEditor> (gui/editor/),
// tests use juce::Component. The credit screen is the product's, so the editor makes it
// (createCreditScreen); the base shows and lays it out.
#pragma once

#include "gui/toolkit/PixelSnapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace tavrix::toolkit {

template <class Base> class QorEditorBase : public Base {
public:
    static constexpr int designWidth = 1050;
    static constexpr int designHeight = 560;
    static constexpr int tooltipDelayMs = 1000000;

    template <class... Args>
    explicit QorEditorBase(Args&&... args)
        : Base(std::forward<Args>(args)...),
          tooltipWindow_(std::make_unique<juce::TooltipWindow>(this, tooltipDelayMs)) {}

    ~QorEditorBase() override {
        overlays_.clear(); // before the tooltip window
        tooltipWindow_.reset();
    }

    virtual void setZoom(float zoom) = 0;

    // Creates the credit screen on first use, puts it on top, lays it out and shows it.
    void showCreditScreen() {
        if (overlays_.empty() || overlays_.front() == nullptr) {
            auto screen = createCreditScreen();
            if (!screen)
                return;
            if (overlays_.empty())
                overlays_.push_back(std::move(screen));
            else
                overlays_.front() = std::move(screen);
        }
        juce::Component& screen = *overlays_.front();
        this->addAndMakeVisible(screen);
        screen.toFront(false);
        resized();
        screen.setVisible(true);
    }

    // Scales the credit screen with the window: laid out at design size, scaled by
    // width / 1050. A zero-width editor leaves it as it is. Cached pixel transforms are
    // dropped, since every child moved.
    void resized() override {
        invalidatePixelTransforms();
        if (overlays_.empty() || overlays_.front() == nullptr || this->getWidth() <= 0)
            return;
        const float k = static_cast<float>(this->getWidth()) / static_cast<float>(designWidth);
        juce::Component& screen = *overlays_.front();
        screen.setTransform(juce::AffineTransform::scale(k));
        screen.setBounds(0, 0, static_cast<int>(std::lround(this->getWidth() / k)),
                         static_cast<int>(std::lround(this->getHeight() / k)));
    }

    juce::TooltipWindow* tooltipWindow() const { return tooltipWindow_.get(); }
    juce::Component* creditScreen() const { return overlays_.empty() ? nullptr : overlays_.front().get(); }
    float zoom() const { return zoom_; }

protected:
    virtual std::unique_ptr<juce::Component> createCreditScreen() = 0;

    float zoom_ = 1.0f;
    std::vector<std::unique_ptr<juce::Component>> overlays_;

private:
    std::unique_ptr<juce::TooltipWindow> tooltipWindow_;
};

} // namespace tavrix::toolkit
