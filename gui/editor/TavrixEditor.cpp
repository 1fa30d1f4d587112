#include "gui/editor/TavrixEditor.h"

#include "gui/editor/SettingsFile.h"
#include "gui/editor/credit/CreditScreen.h"
#include "gui/toolkit/PixelSnapping.h"
#include "plugin/juce/KV2JUCE_Processor.h"

#include <cmath>

namespace tavrix::editor {

namespace {

// Look-and-feel colours by the framework's colour ids.
struct ColourSetting {
    int id;
    juce::uint32 argb;
};
constexpr ColourSetting windowColours[] = {
    {0x1001700, 0x00000000}, // slider text-box outline
    {0x1001311, 0x00000000}, // rotary slider fill
    {0x1001300, 0xffe4f9fe}, // slider thumb
    {0x1000103, 0xffcadfff}, // text button text, on
    {0x1000102, 0xffa4a6b4}, // text button text, off
    {0x1000101, 0x00000000}, // text button background, on
    {0x1000100, 0x00000000}, // text button background
    {0x1000c00, 0x00000000}, // combo box outline
    {0x1000200, 0xff000000}, // text editor background
    {0x1001c10, 0xffffffff}, // tooltip outline
    {0x1001b00, 0xff000000}, // tooltip background
};

int roundedSize(int design, float zoom) {
    return static_cast<int>(std::lround(static_cast<double>(design) * static_cast<double>(zoom)));
}

} // namespace

TavrixEditor::TavrixEditor(KV2JUCE_Processor& processor, KvJuceController& controller)
    : TavrixEditor(static_cast<juce::AudioProcessor&>(processor), static_cast<IGuiHost2&>(controller)) {}

TavrixEditor::TavrixEditor(juce::AudioProcessor& processor, IGuiHost2& controller)
    : QorEditor(processor), frame_(controller) {
    if (&getLookAndFeel() != &lookAndFeel_)
        setLookAndFeel(&lookAndFeel_);
    for (const auto& c : windowColours)
        lookAndFeel_.setColour(c.id, juce::Colour(c.argb));
    // Setting a different default typeface clears the framework's typeface cache.
    if (auto bold = toolkit::embeddedTypeface("Figtree-Bold.ttf"))
        lookAndFeel_.setDefaultSansSerifTypeface(bold);

    float zoom = 1.0f;
    if (SettingsFile* settings = SettingsFile::getInstance()) {
        zoom = zoomFromText(settings->getValue("zoom", {}));
        // The file always holds the zoom in use.
        settings->setValue("zoom", static_cast<double>(zoom));
    }
    zoom_ = zoom;
    applySize();

    frame_.clipLabel.updateShadows();
    frame_.limitLabel.updateShadows();

    // Both logos open the credit screen; the tooltip switch turns tips on and off.
    HeaderPanel& header = frame_.header;
    header.logo.onClick = [this] { showCreditScreen(); };
    header.makerLogo.onClick = [this] { showCreditScreen(); };
    header.tooltipSwitch.state.onStateChange = [this](bool on) { setTooltipsOn(on); };

    background_.setVisible(true);
    addAndMakeVisible(background_);
    addAndMakeVisible(frame_);
}

TavrixEditor::~TavrixEditor() {
    if (&getLookAndFeel() == &lookAndFeel_)
        setLookAndFeel(nullptr);
}

float TavrixEditor::zoomFromText(const juce::String& text) {
    // The framework's number reading is locale-free; text that is no number reads as 0.
    const float z = text.trim().isEmpty() ? 0.0f : static_cast<float>(text.getDoubleValue());
    if (!std::isfinite(z) || z < minimumZoom || z > maximumZoom)
        return 1.0f;
    return z;
}

void TavrixEditor::applySize() {
    setSize(roundedSize(designWidth, zoom_), roundedSize(designHeight, zoom_));
}

void TavrixEditor::resized() {
    // Drops the pixel-transform caches and lays out the credit screen at the design size.
    QorEditor::resized();
    const float s = static_cast<float>(getWidth()) / static_cast<float>(designWidth);
    const auto transform = juce::AffineTransform::scale(s / 2.0f);
    frame_.setTransform(transform);
    frame_.setBounds(0, 0, EditorScalableFrame::frameWidth, EditorScalableFrame::frameHeight);
    background_.setTransform(transform);
    background_.repaint();
    background_.setBounds(0, 0, EditorScalableFrame::frameWidth, EditorScalableFrame::frameHeight);
}

void TavrixEditor::setZoom(float zoom) {
    if (std::isnan(zoom) || std::isnan(zoom_) || zoom == zoom_)
        return;
    zoom_ = zoom;
    if (SettingsFile* settings = SettingsFile::getInstance())
        settings->setValue("zoom", static_cast<double>(zoom));
    applySize();
    frame_.clipLabel.updateShadows();
    frame_.limitLabel.updateShadows();
}

void TavrixEditor::setScaleFactor(float newScale) {
    // The framework puts the host's scale on the editor's own transform, over the zoom.
    QorEditor::setScaleFactor(newScale);
    toolkit::invalidatePixelTransforms();
    frame_.clipLabel.updateShadows();
    frame_.limitLabel.updateShadows();
    repaint();
}

void TavrixEditor::setTooltipsOn(bool on) {
    tooltipDelay_ = on ? tooltipOnDelayMs : tooltipDelayMs;
    if (auto* tips = tooltipWindow())
        tips->setMillisecondsBeforeTipAppears(tooltipDelay_);
}

std::unique_ptr<juce::Component> TavrixEditor::createCreditScreen() {
    return std::make_unique<CreditScreen>(zoom(), [this](float z) { setZoom(z); });
}

} // namespace tavrix::editor
