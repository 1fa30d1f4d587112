// The visual layer: components that only draw (a label, a rectangle, an SVG outline), each
// painting inside its bounds less a 12-pixel margin kept for its drop shadow, with every
// colour, width and shadow taken from a cascading nui::Style. They never take the mouse: a
// nui::MouseTarget above them does. Message thread only.
#pragma once

#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/ShapeShadow.h"
#include "gui/toolkit/nui/NuiStyle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tavrix::toolkit::nui {

// Common part of every visual: the style it is drawn with and the drop shadow it owns.
class Visual : public juce::Component {
public:
    static constexpr int margin = 12;

    Visual();
    ~Visual() override;

    // Clicks fall through to the mouse target.
    bool hitTest(int x, int y) override;

    // Not owned; must outlive the visual. Null: the process-wide default style.
    void setStyle(const Style* s);
    const Style& style() const { return style_ != nullptr ? *style_ : Style::defaultStyle(); }
    const Style* stylePointer() const { return style_; }

    // Bounds less the margin on each side (never negative).
    juce::Rectangle<int> contentArea() const;

    // The drop shadow this visual currently owns (null when its style chain has none).
    const ShapeShadow* dropShadow() const { return shadow_.get(); }

protected:
    // Brings the owned shadow in line with the style chain (create, update or delete).
    void refreshShadow();
    void drawShadow(juce::Graphics& g, const juce::Path& shape);

private:
    const Style* style_ = nullptr;
    std::unique_ptr<ShapeShadow> shadow_;
};

class Label : public Visual {
public:
    ~Label() override;
    void setText(const juce::String& t);
    const juce::String& getText() const { return text_; }

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;

    // The text box after snapping (component coordinates, before the move by the descent).
    juce::Rectangle<float> snappedTextBox() const;

private:
    juce::String text_;
};

class Rectangle : public Visual {
public:
    // Bits of the flat-side set: a flagged side keeps its two corners square.
    enum FlatSide { flatLeft = 1, flatRight = 2, flatTop = 4, flatBottom = 8 };

    ~Rectangle() override;
    void setCornerRadius(float r);
    float getCornerRadius() const { return cornerRadius_; }
    void setFlatSides(int32_t sides);
    int32_t getFlatSides() const { return flatSides_; }

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;

    // The outline path and its snapped stroke width, as paint uses them.
    juce::Path outlinePath(float* strokeWidth = nullptr) const;

private:
    float cornerRadius_ = 0.0f;
    mutable CachedPixelTransform transform_;
    int32_t flatSides_ = 0;
};

class Svg : public Visual {
public:
    ~Svg() override;
    // Looks the name up in the embedded files and keeps the SVG's outline as one path; an
    // unknown name (or data that is not an SVG) leaves the path as it is.
    void loadResource(const char* name);
    void setPath(const juce::Path& p);
    void setOffsets(float horizontal, float vertical);

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The outline fitted into the content box (origin at the content's top-left).
    const juce::Path& fittedPath() const { return fitted_; }

    float verticalOffset = 0.0f;
    float horizontalOffset = 0.0f;

private:
    void fit();

    juce::Path outline_; // as loaded: the fit is made from it, so shrinking loses nothing
    juce::Path fitted_;
};

} // namespace tavrix::toolkit::nui
