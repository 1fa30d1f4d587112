// The credit overlay that covers the editor: the product's and the maker's logos, the version,
// links to the maker's support page, the product's version history and the local user guide,
// and the editor-size choice "GUI SIZE" 50 % to 200 %, each size disabled (and saying why) when
// the editor would not fit on the display. Laid out at the design size 1050 x 560; the editor
// scales it with the window, shows it and keeps it; a click on the background or the close
// button hides it. Message thread only.
#pragma once

#include "gui/toolkit/SvgButton.h"
#include "gui/toolkit/SvgIcon.h"
#include "gui/toolkit/TextButton2.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace tavrix::editor {

class CreditScreen : public juce::Component {
public:
    static constexpr int sizeEntries = 7;
    static constexpr std::array<const char*, sizeEntries> sizeTexts{"GUI SIZE", "50%", "75%", "100%",
                                                                    "125%", "150%", "200%"};
    static constexpr std::array<float, sizeEntries> sizeFactors{1.0f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
    static constexpr const char* version = "1.1.104";
    static constexpr const char* fitsTooltip = "Editor Scaling\nChoose between different sizes of the plugin editor.";
    static constexpr const char* tooBigTooltip = "Too Big\nCannot exceed monitor resolution.";
    static constexpr juce::uint32 background = 0xe6000000;

    // The editor's zoom when the screen is made, and how to change it.
    CreditScreen(float currentZoom, std::function<void(float)> setZoom);
    ~CreditScreen() override;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The largest zoom at which a w x h editor fits into the user area with a tenth to spare.
    static float fitFactor(int w, int h, juce::Rectangle<int> userArea);
    // Which size entries can be chosen at that fit factor: those whose zoom is strictly below it.
    static std::array<bool, sizeEntries> enabledSizes(float fit);

    toolkit::TextButton2& sizeEntry(int index) { return sizes_[static_cast<size_t>(index)]; }
    toolkit::SvgButton& supportButton() { return support_; }
    toolkit::SvgButton& userGuideButton() { return userGuide_; }
    toolkit::SvgButton& updatesButton() { return updates_; }
    toolkit::SvgButton& closeButton() { return close_; }
    toolkit::SvgIcon& productLogo() { return productLogo_; }
    toolkit::SvgIcon& makerLogo() { return makerLogo_; }
    // The line that says when the user guide is not installed.
    juce::Label& noticeLabel() { return notice_; }

private:
    void openUserGuide();

    toolkit::SvgButton support_;
    toolkit::SvgButton userGuide_;
    toolkit::SvgButton updates_;
    toolkit::SvgIcon productLogo_;
    toolkit::SvgIcon makerLogo_;
    toolkit::SvgButton close_;
    std::array<toolkit::TextButton2, sizeEntries> sizes_;
    juce::Label notice_;
    juce::Font versionFont_;
    std::function<void(float)> setZoom_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CreditScreen)
};

} // namespace tavrix::editor
