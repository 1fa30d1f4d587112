/*
 * Draws the combo box's text and its popup menu, and decides which component the menu opens in.
 * When the box is clicked, JUCE asks getOptionsForComboBoxPopupMenu for the menu's options, then
 * calls the popup methods to paint the panel, rows and headings. The parent depends on the scale
 * between the box and its window, and scaledMenuLayer_ is the only state kept from one opening to
 * the next. Menu colours are looked up on this object, so its owner can override them.
 */
#include "gui/editor/browser/PresetComboLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace tavrix::editor {

juce::String withoutShiftOut(const juce::String& text) {
    // Only the first character is tested and at most one is dropped: an empty text, or one with
    // U+000E further in, comes back unchanged.
    return text.startsWithChar(static_cast<juce::juce_wchar>(0x0e)) ? text.substring(1) : text;
}

PresetComboLookAndFeel::PresetComboLookAndFeel() = default;
PresetComboLookAndFeel::~PresetComboLookAndFeel() = default;

void PresetComboLookAndFeel::drawComboBox(juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&) {}

juce::Font PresetComboLookAndFeel::getComboBoxFont(juce::ComboBox& box) {
    // Four fifths of the box height, capped at 20: a box 20 high gives 16, and one 26 high would
    // give 20.8 and so gets 20.
    return toolkit::mediumFont(*this, std::min(20.0f, 0.8f * static_cast<float>(box.getHeight())));
}

juce::PopupMenu::Options PresetComboLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box,
                                                                                juce::Label& label) {
    // Inside the editor window, not a desktop window of its own (hosts clip or hide those).
    juce::Component* top = box.getTopLevelComponent();
    const auto options = QorLookAndFeel::getOptionsForComboBoxPopupMenu(box, label);
    // Measures the scale by mapping a square 100 units wide from the box into the window: if it
    // arrives 150 wide, the scale is 1.5. A box that is itself the top-level component has nothing
    // to be mapped into and counts as unscaled.
    const float scale =
        top == &box ? 1.0f : top->getLocalArea(&box, juce::Rectangle<float>(0.0f, 0.0f, 100.0f, 100.0f)).getWidth() / 100.0f;
    // The negated comparison also catches NaN, which fails every ordering test. Here the menu goes
    // straight into the window, and the layer is hidden because an earlier opening at another
    // scale may have left it visible.
    if (!(scale > 0.0f) || !std::isfinite(scale) || std::abs(scale - 1.0f) < 1.0e-4f) {
        scaledMenuLayer_.setVisible(false);
        return options.withParentComponent(top);
    }
    // The layer itself takes no clicks, but its children do, so the menu inside it still works.
    scaledMenuLayer_.setInterceptsMouseClicks(false, true);
    // Added once per window. If the box has moved to another window, adding the layer there takes
    // it away from the old one.
    if (scaledMenuLayer_.getParentComponent() != top)
        top->addChildComponent(scaledMenuLayer_);
    scaledMenuLayer_.setTransform(juce::AffineTransform::scale(scale));
    // Bounds are set in units before the transform, so the window size is divided by the scale: a
    // window 1575 wide at scale 1.5 needs 1050. Rounding up keeps the right and bottom edges
    // covered.
    scaledMenuLayer_.setBounds(0, 0, static_cast<int>(std::ceil(static_cast<float>(top->getWidth()) / scale)),
                               static_cast<int>(std::ceil(static_cast<float>(top->getHeight()) / scale)));
    scaledMenuLayer_.setVisible(true);
    // Raised above its siblings so the menu is not hidden behind them; false leaves the keyboard
    // focus where it is.
    scaledMenuLayer_.toFront(false);
    return options.withParentComponent(&scaledMenuLayer_);
}

juce::Font PresetComboLookAndFeel::getLabelFont(juce::Label& label) {
    // This is the size drawLabel paints with: a label 25 high gives 10, and the cap of 20 is
    // reached at a height of 50.
    return toolkit::mediumFont(*this, std::min(20.0f, 0.4f * static_cast<float>(label.getHeight())));
}

void PresetComboLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label) {
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    // While the label is being edited its text editor shows the text, so only the background and
    // outline are drawn here.
    if (!label.isBeingEdited()) {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const juce::Font font(getLabelFont(label));
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);
        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        // The text may use as many lines as fit whole: an area 24 high with a font of 10 allows
        // two. The lower limit of 1 still lets a text be drawn in an area lower than the font.
        g.drawFittedText(withoutShiftOut(label.getText()), textArea, label.getJustificationType(),
                         std::max(1, static_cast<int>(static_cast<float>(textArea.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    } else if (label.isEnabled()) {
        g.setColour(label.findColour(juce::Label::outlineColourId));
    }
    g.drawRect(label.getLocalBounds());
}

void PresetComboLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
    // Inset by one unit because the outline is stroked centred on this edge and reaches half a
    // unit outside it.
    const auto r = juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(width - 2), static_cast<float>(height - 2));
    // The alpha of the stored colour is overridden, so even a nearly transparent background colour
    // paints a solid panel.
    g.setColour(findColour(juce::PopupMenu::backgroundColourId).withAlpha(static_cast<juce::uint8>(0xff)));
    g.fillRoundedRectangle(r, 9.0f);
    g.setColour(findColour(juce::PopupMenu::textColourId));
    g.drawRoundedRectangle(r, 9.0f, 1.0f);
}

juce::Font PresetComboLookAndFeel::getPopupMenuFont() { return juce::Font(12.0f, juce::Font::plain); }

void PresetComboLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                               bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                               const juce::String& text, const juce::String& shortcutKeyText,
                                               const juce::Drawable* icon, const juce::Colour* textColourToUse) {
    if (isSeparator)
        return;
    juce::Colour colour = textColourToUse != nullptr ? *textColourToUse : findColour(juce::PopupMenu::textColourId);
    auto r = area.reduced(1);

    // An inactive row never gets the highlight and stays dimmed under the pointer. On an active
    // one the highlight text colour replaces even a colour given by the caller.
    if (isHighlighted && isActive) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle(juce::Rectangle<float>(static_cast<float>(area.getX() + 5), static_cast<float>(area.getY()),
                                                      static_cast<float>(area.getWidth() - 10),
                                                      static_cast<float>(area.getHeight())),
                               4.0f);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    } else {
        colour = colour.withMultipliedAlpha(isActive ? 1.0f : 0.5f);
    }

    // The side margin is a twentieth of the width, at most 5: a row 60 wide gets 3, and from 100
    // on it is 5.
    r.reduce(std::min(5, area.getWidth() / 20), 0);
    juce::Font font = getPopupMenuFont();
    // Keeps the font within the row: a row 22 high leaves 20, so up to about 15.4 fits and the 12
    // stays, while a row 12 high leaves 10 and shrinks it to about 7.7.
    const float maxFontHeight = static_cast<float>(r.getHeight()) / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);
    g.setColour(colour);

    // This column is taken off even without an icon or tick, so ticked and unticked texts start at
    // the same place. An icon pushes its text right by a further half column.
    const auto iconArea = r.removeFromLeft(juce::roundToInt(maxFontHeight)).toFloat();
    if (icon != nullptr) {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
        r.removeFromLeft(juce::roundToInt(maxFontHeight * 0.5f));
    } else if (isTicked) {
        g.fillEllipse(juce::Rectangle<float>(5.0f, 5.0f).withCentre(iconArea.getCentre()));
    }

    if (hasSubMenu) {
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        // Cutting the arrow's strip off the row also keeps the text from running under it.
        const float x = static_cast<float>(r.removeFromRight(static_cast<int>(arrowH)).getX());
        const float halfH = static_cast<float>(r.getCentreY());
        juce::Path arrow;
        arrow.startNewSubPath(x, halfH - arrowH * 0.5f);
        arrow.lineTo(x + arrowH * 0.6f, halfH);
        arrow.lineTo(x, halfH + arrowH * 0.5f);
        g.strokePath(arrow, juce::PathStrokeType(2.0f));
    }

    r.removeFromRight(3);
    g.drawFittedText(withoutShiftOut(text), r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void PresetComboLookAndFeel::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                        const juce::String& sectionName) {
    g.setFont(juce::Font(12.0f, juce::Font::plain));
    g.setColour(findColour(juce::PopupMenu::headerTextColourId));
    // The rule sits at a fixed 21 units below the top, while the text is aligned to the bottom of
    // the upper 80 % of the row: in a row 26 high the text ends at 20, just above the rule.
    g.fillRect(area.getX(), area.getY() + 21, area.getWidth() - 8, 1);
    g.drawFittedText(sectionName,
                     juce::Rectangle<int>(area.getX(), area.getY(), area.getWidth() - 16,
                                          static_cast<int>(static_cast<float>(area.getHeight()) * 0.8f)),
                     juce::Justification::bottomLeft, 1);
}

} // namespace tavrix::editor
