/*
 * Builds, lays out and paints the credit overlay. The constructor ties the buttons to launchUrl()
 * or to hiding the screen, and the size entries to the zoom callback; resized() places the
 * children and then works out from the display's user area which sizes can be picked. Clicking an
 * entry only passes its factor to setZoom_, so resizing the editor is left to the owner of that
 * callback. sizeTexts, sizeFactors, sizes_ and the result of enabledSizes() share one index and
 * must stay in step.
 */
#include "gui/editor/credit/CreditScreen.h"

#include "gui/editor/credit/UrlLauncher.h"
#include "gui/toolkit/QorLookAndFeel.h"

#include <algorithm>
#include <limits>

namespace tavrix::editor {

CreditScreen::CreditScreen(float currentZoom, std::function<void(float)> setZoom) : setZoom_(std::move(setZoom)) {
    support_.setSvgResource("support_icon_svg");
    userGuide_.setSvgResource("user_guide_icon_svg");
    updates_.setSvgResource("updates_icon_svg");
    productLogo_.addIcon("product_logo_svg", juce::Colour(0xffffffff), 0);
    productLogo_.addIcon("product_logo_l2_svg", juce::Colour(0xff4782c8), 6);
    makerLogo_.addIcon("qor_full_logo_svg", juce::Colour(0xffffffff), 0);
    close_.setSvgResource("close_icon_svg");

    support_.onClick = [] { launchUrl(supportPageUrl()); };
    updates_.onClick = [] { launchUrl(versionHistoryPageUrl()); };
    userGuide_.onClick = [this] { openUserGuide(); };
    close_.onClick = [this] { setVisible(false); };

    addAndMakeVisible(support_);
    addAndMakeVisible(userGuide_);
    addAndMakeVisible(updates_);
    addAndMakeVisible(productLogo_);
    addAndMakeVisible(makerLogo_);
    addAndMakeVisible(close_);

    for (int i = 0; i < sizeEntries; ++i) {
        toolkit::TextButton2& entry = sizes_[static_cast<size_t>(i)];
        // Added before its toggle state is set, because a radio group finds its other members
        // among the parent's children.
        addAndMakeVisible(entry);
        entry.setButtonText(sizeTexts[static_cast<size_t>(i)]);
        entry.setRadioGroupId(1);
        entry.setClickingTogglesState(true);
        if (i >= 1)
            entry.setDisabledTextColour(juce::Colour(0xff550000));
        const float factor = sizeFactors[static_cast<size_t>(i)];
        // Exact comparison: a zoom that is none of the listed factors lights no entry. At zoom 1.0
        // entry 0 matches first, then entry 3, and turning entry 3 on turns entry 0 off through
        // the radio group, so only "100%" stays lit.
        if (currentZoom == factor)
            entry.setToggleState(true, juce::dontSendNotification);
        // The radio group also "clicks" the entry it turns off; only the one turned on counts,
        // so the editor is resized once, to the chosen size.
        entry.onClick = [this, &entry, factor] {
            if (setZoom_ && entry.getToggleState())
                setZoom_(factor);
        };
    }
    sizes_[0].setEnabled(false);

    // Said only when the user guide is asked for and missing.
    notice_.setJustificationType(juce::Justification::centred);
    notice_.setColour(juce::Label::textColourId, juce::Colour(0xffc0c0c0));
    // A click on the notice falls through to the screen and hides it, like a click on the
    // background.
    notice_.setInterceptsMouseClicks(false, false);
    addChildComponent(notice_);

    if (auto arial = toolkit::embeddedTypeface("LiberationSans-Regular.ttf"))
        versionFont_ = juce::Font(arial).withHeight(18.0f);
    else
        versionFont_ = juce::Font("Arial", 18.0f, juce::Font::plain);
    notice_.setFont(versionFont_.withHeight(15.0f));
}

CreditScreen::~CreditScreen() = default;

void CreditScreen::openUserGuide() {
    // Looked up on each click, so a guide installed while the screen is open is found at the next
    // try.
    const juce::File guide = userGuideFile();
    if (guide == juce::File() || !guide.existsAsFile()) {
        notice_.setText("The user guide is not installed. It belongs at: " +
                            (guide == juce::File() ? juce::String("(no data folder)") : guide.getFullPathName()),
                        juce::dontSendNotification);
        notice_.setVisible(true);
        return;
    }
    notice_.setVisible(false);
    launchUrl(juce::URL(guide));
}

void CreditScreen::mouseUp(const juce::MouseEvent& e) {
    if (e.eventComponent == this)
        setVisible(false);
}

void CreditScreen::paint(juce::Graphics& g) {
    const int W = getWidth();
    const int H = getHeight();
    g.fillAll(juce::Colour(background));
    g.setColour(juce::Colour(0xffffffff));
    g.setFont(versionFont_);
    // Both limits keep the strip inside a low screen: at height 560 it covers 180 to 230, at
    // height 200 only 180 to 200.
    const int top = std::min(H, 180);
    g.drawText(juce::String("Version ") + version, juce::Rectangle<int>(0, top, W, std::min(H - top, 50)),
               juce::Justification::centred, true);
}

float CreditScreen::fitFactor(int w, int h, juce::Rectangle<int> userArea) {
    // A size not yet laid out gives 0, which is below every factor, so enabledSizes() then allows
    // none.
    if (w <= 0 || h <= 0)
        return 0.0f;
    // 0.9090909 is 1 / 1.1, the tenth to spare. For 1050 x 560 in a user area of 1920 x 1040 the
    // width gives about 1.66 and the height 1.69; the smaller one counts, so 150% can be chosen
    // and 200% cannot.
    return std::min(0.9090909f / static_cast<float>(w) * static_cast<float>(userArea.getWidth()),
                    0.9090909f / static_cast<float>(h) * static_cast<float>(userArea.getHeight()));
}

std::array<bool, CreditScreen::sizeEntries> CreditScreen::enabledSizes(float fit) {
    std::array<bool, sizeEntries> enabled{};
    for (size_t i = 0; i < enabled.size(); ++i)
        enabled[i] = fit > sizeFactors[i];
    return enabled;
}

void CreditScreen::resized() {
    const int W = getWidth();
    const int H = getHeight();
    const int c = W / 4;
    const int r = H / 7;

    const int top = std::min(H, 2);
    const int k = std::min(H - top, 60);
    const int entryHeight = std::max(0, std::max(0, k - 28) - 4);
    const int y = top + 16;
    const int rowWidth = std::max(0, W - 2 * c);
    // At width 1050, c is 262, the row is 526 wide and a cell is 75; the division leaves one pixel
    // unused at the right end. Each entry is inset by 2 pixels on both sides of its cell.
    const int cell = rowWidth / sizeEntries;
    int x = c;
    int left = rowWidth;
    for (auto& entry : sizes_) {
        const int width = std::min(cell, left);
        entry.setBounds(x + 2, y, std::max(0, width - 4), entryHeight);
        x += width;
        left -= width;
    }

    productLogo_.setBounds(2 * c - 220, 3 * r / 2 - 40, 440, 80);
    makerLogo_.setBounds(2 * c - 155, 6 * r - 25, 310, 50);
    support_.setBounds(c - 80, 4 * r - 40, 160, 80);
    userGuide_.setBounds(2 * c - 80, 4 * r - 40, 160, 80);
    updates_.setBounds(3 * c - 80, 4 * r - 40, 160, 80);
    close_.setBounds(16, 16, 28, 28);
    // Starts 4 pixels below the row of link buttons, which ends at 4 * r + 40.
    notice_.setBounds(0, 4 * r + 44, W, 24);

    // The sizes that fit on the display this screen is on (laid out at the design size, so W and
    // H are the editor's design size). Without any display, nothing is ruled out.
    float fit = std::numeric_limits<float>::infinity();
    const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
    if (!displays.displays.isEmpty()) {
        const juce::Displays::Display* display = displays.getDisplayForRect(getScreenBounds());
        if (display == nullptr)
            display = displays.getPrimaryDisplay();
        if (display != nullptr)
            fit = fitFactor(W, H, display->userArea);
    }
    const std::array<bool, sizeEntries> enabled = enabledSizes(fit);
    for (int i = 0; i < sizeEntries; ++i) {
        toolkit::TextButton2& entry = sizes_[static_cast<size_t>(i)];
        const bool fits = enabled[static_cast<size_t>(i)];
        entry.setEnabled(fits);
        if (fits) {
            entry.setTooltip(fitsTooltip);
        } else {
            entry.setTooltip(tooBigTooltip);
            entry.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffff0000));
        }
    }
}

} // namespace tavrix::editor
