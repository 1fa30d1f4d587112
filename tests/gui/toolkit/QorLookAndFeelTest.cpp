// The look-and-feel's fonts from the embedded typefaces, the height rule, textLine, and the
// look-and-feel's default typeface reaching the widgets that draw its own fonts.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/toolkit/Knobs.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "gui/toolkit/TextButton2.h"

namespace {

using namespace tavrix::toolkit;

TEST(QorLookAndFeel, FontsComeFromTheEmbeddedTypefacesAndLeaveTheDefaultAlone) {
    auto& defaultLookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    const juce::String defaultFamily = juce::Font().getTypefaceName();
    QorLookAndFeel lookAndFeel;
    ASSERT_TRUE(lookAndFeel.hasEmbeddedFonts());
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &defaultLookAndFeel);
    EXPECT_EQ(juce::Font().getTypefaceName(), defaultFamily);

    const juce::Font medium = mediumFont(lookAndFeel, 12.0f);
    const juce::Font bold = boldFont(lookAndFeel, 12.0f);
    EXPECT_EQ(medium.getTypefacePtr()->getName(), "Figtree");
    EXPECT_EQ(bold.getTypefacePtr()->getName(), "Figtree");
    EXPECT_EQ(medium.getTypefacePtr()->getStyle(), "Medium");
    EXPECT_EQ(bold.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_FLOAT_EQ(bold.getHeight(), 20.44f);
    EXPECT_FLOAT_EQ(medium.getHeight(), 20.44f);
    EXPECT_FLOAT_EQ(boldFont(lookAndFeel, 0.0f).getHeight(), 0.1f); // -0.2 clamped
    EXPECT_FLOAT_EQ(mediumFont(lookAndFeel, 7.0f).getHeight(), 7.0f * 1.72f - 0.2f);
    // Bold is wider than medium for the same text.
    EXPECT_GT(bold.getStringWidthFloat("TAVRIX"), medium.getStringWidthFloat("TAVRIX"));

    // A component finds the look-and-feel of its nearest parent that has one.
    juce::Component parent, child;
    parent.addChildComponent(child);
    parent.setLookAndFeel(&lookAndFeel);
    EXPECT_EQ(&child.getLookAndFeel(), &lookAndFeel);
    EXPECT_EQ(boldFont(child.getLookAndFeel(), 12.0f).getTypefacePtr()->getStyle(), "Bold");
    parent.setLookAndFeel(nullptr);
}

TEST(QorLookAndFeel, TextLinePutsTextOnHalfPixelSteps) {
    QorLookAndFeel lookAndFeel;
    struct Case {
        float y, size;
    };
    for (const Case c : {Case{40.0f, 12.0f}, Case{40.3f, 9.5f}, Case{0.0f, 14.0f}, Case{17.77f, 30.0f}}) {
        SCOPED_TRACE(::testing::Message() << "y " << c.y << " size " << c.size);
        const TextLine line = textLine(mediumFont(lookAndFeel, 5.0f), c.y, c.size);
        EXPECT_FLOAT_EQ(line.nominalHeight, c.size * 1.72f - 0.2f);
        EXPECT_FLOAT_EQ(line.font.getHeight(), c.size * 1.72f - 0.2f);
        EXPECT_FLOAT_EQ(line.step, std::ceil(2.0f * c.size));
        const float exact = c.y - std::ceil(2.0f * c.size) + line.font.getDescent();
        EXPECT_FLOAT_EQ(line.textY, std::floor(2.0f * exact + 0.5f) / 2.0f);
        EXPECT_EQ(line.textY * 2.0f, std::round(line.textY * 2.0f)); // a half-pixel step
        EXPECT_LE(std::abs(line.textY - exact), 0.25f);
        EXPECT_EQ(line.font.getTypefacePtr()->getStyle(), "Medium");
    }
    // Size 12 at y 40: height 20.44, step 24.
    const TextLine line = textLine(boldFont(lookAndFeel, 12.0f), 40.0f, 12.0f);
    EXPECT_FLOAT_EQ(line.step, 24.0f);
    EXPECT_FLOAT_EQ(line.font.getHeight(), 20.44f);
    // Size 0: the height is clamped to 0.1.
    EXPECT_FLOAT_EQ(textLine(boldFont(lookAndFeel, 12.0f), 0.0f, 0.0f).font.getHeight(), 0.1f);
}

// A label of each font, saved for a person to look at.
TEST(QorLookAndFeel, RendersBothFigtreeFonts) {
    QorLookAndFeel lookAndFeel;
    struct Panel : juce::Component {
        QorLookAndFeel* lf = nullptr;
        void paint(juce::Graphics& g) override {
            g.fillAll(juce::Colours::black);
            g.setColour(juce::Colours::white);
            g.setFont(mediumFont(*lf, 12.0f));
            g.drawText("Figtree Medium 12", 4, 2, 200, 24, juce::Justification::centredLeft);
            g.setFont(boldFont(*lf, 12.0f));
            g.drawText("FIGTREE BOLD 12", 4, 28, 200, 24, juce::Justification::centredLeft);
        }
    } panel;
    panel.lf = &lookAndFeel;
    panel.setSize(210, 56);
    for (float scale : {1.0f, 1.5f}) {
        const juce::Image image = tavrix::guitest::snapshot(panel, scale);
        tavrix::guitest::savePng(image, "fonts-" + std::to_string(int(scale * 10)));
        // Some white text pixels in each line, none outside the text's rows' right end.
        int lit[2] = {0, 0};
        for (int line = 0; line < 2; ++line)
            for (int y = int((2 + 26 * line) * scale); y < int((26 + 26 * line) * scale); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    lit[line] += image.getPixelAt(x, y).getBrightness() > 0.8f;
        EXPECT_GT(lit[0], 50);
        EXPECT_GT(lit[1], 50);
        EXPECT_EQ(image.getPixelAt(image.getWidth() - 2, image.getHeight() / 2).getARGB(), 0xff000000u);
    }
}

// The framework resolves its default sans-serif placeholder through the process-wide default
// look-and-feel only; widgets that draw a look-and-feel's popup-menu or label font must show
// that look-and-feel's default typeface all the same, and leave the global default alone.
TEST(QorLookAndFeel, DefaultTypefaceOfTheLookAndFeelReachesWidgetText) {
    const juce::String globalFace = juce::Font().getTypefacePtr()->getName();
    QorLookAndFeel figtree, liberation, plain;
    figtree.setDefaultSansSerifTypeface(embeddedTypeface("Figtree-Bold.ttf"));
    liberation.setDefaultSansSerifTypeface(embeddedTypeface("LiberationSans-Regular.ttf"));

    EXPECT_EQ(lookAndFeelFont(figtree, figtree.getPopupMenuFont()).getTypefacePtr()->getName(), "Figtree");
    EXPECT_EQ(lookAndFeelFont(liberation, liberation.getPopupMenuFont()).getTypefacePtr()->getName(), "Liberation Sans");
    EXPECT_FLOAT_EQ(lookAndFeelFont(figtree, juce::Font(23.0f)).getHeight(), 23.0f);
    // Without a default typeface, and for a font with its own face, nothing changes.
    EXPECT_EQ(lookAndFeelFont(plain, plain.getPopupMenuFont()).getTypefacePtr()->getName(), globalFace);
    const juce::Font medium = mediumFont(figtree, 10.0f);
    EXPECT_EQ(lookAndFeelFont(liberation, medium).getTypefacePtr()->getStyle(), "Medium");
    EXPECT_EQ(juce::Font().getTypefacePtr()->getName(), globalFace);

    // The same widget drawn under the two look-and-feels shows two typefaces.
    const auto render = [](juce::Component& widget, juce::LookAndFeel& lf) {
        juce::Component parent;
        parent.setSize(widget.getWidth(), widget.getHeight());
        parent.setLookAndFeel(&lf);
        parent.addAndMakeVisible(widget);
        const juce::Image image = parent.createComponentSnapshot(parent.getLocalBounds(), true, 1.0f);
        parent.removeChildComponent(&widget);
        parent.setLookAndFeel(nullptr);
        return image;
    };
    const auto differingPixels = [](const juce::Image& a, const juce::Image& b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return n;
    };
    TextButton2 button("MS");
    button.setSize(120, 60);
    VxSlider slider;
    slider.setRange(0.0, 100.0);
    slider.setValue(30.0, juce::dontSendNotification);
    slider.setSize(400, 178);
    for (juce::Component* widget : std::initializer_list<juce::Component*>{&button, &slider})
        EXPECT_GT(differingPixels(render(*widget, figtree), render(*widget, liberation)), 20) << widget->getWidth();
}

} // namespace
