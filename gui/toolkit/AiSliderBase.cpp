/*
 * Gives a slider its own mouse, wheel, typed-entry and drawing behaviour. Drag, wheel and entry
 * each work out a value and pass it to the slider's setValue, which notifies listeners. A press
 * records the start point and value that the following drag events build on. While the number
 * entry is open, the drawing code shows its text, selection and caret in place of the slider's
 * value.
 */
#include "gui/toolkit/AiSliderBase.h"

#include "sdk/Resources.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tavrix::toolkit {
namespace {

juce::String fixed(double v, int decimals) {
    if (!std::isfinite(v))
        return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return juce::String(buf, static_cast<size_t>(r.ptr - buf));
}

bool isNumberChar(juce::juce_wchar c) { return juce::String(QorNumberEdit::numberCharacters).containsChar(c); }

} // namespace

juce::String formatPercent(double value) {
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The zero test below turns a negative
    // zero into a plain one, so "-0%" is not shown.
    const double r = std::floor(value + 0.5);
    return fixed(r == 0.0 ? 0.0 : r, 0) + "%";
}

juce::String formatFixedDb(double value) { return fixed(value, 1) + " dB"; }

juce::String formatAdaptiveDb(double value) { return fixed(value, std::fabs(value) >= 10.0 ? 0 : 1) + " dB"; }

juce::String numberCharactersOf(const juce::String& text) { return text.retainCharacters(QorNumberEdit::numberCharacters); }

AiSliderBase::AiSliderBase() {
    // Added without being shown; a double click opens it.
    addChildComponent(edit);
}

// Stops the callbacks while the members they use still exist.
AiSliderBase::~AiSliderBase() { stopTimer(); }

double AiSliderBase::proportionOf(double value) const {
    // Written as a negation so that a NaN limit also counts as an empty range.
    if (!(getMaximum() > getMinimum()))
        return 0.0;
    // The framework's mapping is not const, though it changes nothing.
    const double p = const_cast<AiSliderBase*>(this)->valueToProportionOfLength(value);
    // NaN is tested first because clamp would pass it through.
    return std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
}

void AiSliderBase::loadFilmstrip(const char* resourceName, int startFrame) {
    int32_t size = 0;
    const char* data = getNamedResource(resourceName, &size);
    if (data == nullptr || size <= 0)
        return;
    auto s = std::make_unique<Filmstrip>(loadGifFrames(data, static_cast<std::size_t>(size)));
    if (s->frames.empty())
        return; // a filmstrip that fails to decode leaves the control without animation
    const int n = static_cast<int>(s->frames.size());
    // Wraps any start frame into range, negatives too: with 10 frames, -1 becomes 9 and 23 becomes
    // 3. The old strip is replaced only after a successful load.
    s->currentFrame = ((startFrame % n) + n) % n;
    strip = std::move(s);
}

void AiSliderBase::mouseEnter(const juce::MouseEvent& e) {
    juce::Slider::mouseEnter(e);
    hovered = true;
    onHover(hovered, hoverId);
    repaint();
}

void AiSliderBase::mouseExit(const juce::MouseEvent& e) {
    juce::Slider::mouseExit(e);
    hovered = false;
    onHover(hovered, hoverId);
    repaint();
}

void AiSliderBase::mouseDown(const juce::MouseEvent& e) {
    juce::Slider::mouseDown(e);
    lastDrag = e.position;
    dragValue = getValue();
    movedSincePress = false;
}

void AiSliderBase::mouseDrag(const juce::MouseEvent& e) {
    if (!enabledInChain())
        return;
    // A drag event without movement must not change the value after a plain press.
    if (!movedSincePress && e.position == lastDrag)
        return;
    movedSincePress = true;
    // Right and up both increase: 3 pixels right and 2 up make 5, or 1 with the command key.
    double m = static_cast<double>((e.position.x - lastDrag.x) + (lastDrag.y - e.position.y));
    if (e.mods.isCommandDown())
        m *= 0.2;
    const int extent = std::max(getMouseDragSensitivity(), 1);
    // With a sensitivity of 250, 25 pixels move a tenth of the range. The lower bound of 1 on the
    // extent prevents a division by zero.
    const double p = std::clamp(valueToProportionOfLength(dragValue) + m / extent, 0.0, 1.0);
    const double v = std::clamp(proportionOfLengthToValue(p), getMinimum(), getMaximum());
    // Keeps the value before snapping, so that movements smaller than the slider's interval add up
    // over several events instead of being lost.
    dragValue = v;
    setValue(snapValue(v, absoluteDrag), juce::sendNotificationSync);
    lastDrag = e.position;
}

void AiSliderBase::mouseDoubleClick(const juce::MouseEvent&) {
    if (!enabledInChain())
        return;
    edit.setBounds(getLocalBounds());
    edit.show(numberCharactersOf(getTextFromValue(getValue())));
    repaint();
}

void AiSliderBase::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    if (!enabledInChain())
        return;
    // Each accepted event moves at least one interval, so a duplicate with the same time would
    // step twice.
    if (e.eventTime == lastWheelTime)
        return;
    lastWheelTime = e.eventTime;
    if (!(getMaximum() > getMinimum()) || e.mods.isAnyMouseButtonDown())
        return;
    // The larger axis wins, with the horizontal one negated.
    double amount = std::fabs(wheel.deltaX) > std::fabs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        amount = -amount;
    const double value = getValue();
    double p = valueToProportionOfLength(value) + 0.15 * amount;
    const auto rotary = getRotaryParameters();
    // An endless rotary wraps, so 1.05 becomes 0.05; other sliders stop at the ends.
    p = (isRotary() && !rotary.stopAtEnd) ? p - std::floor(p) : std::clamp(p, 0.0, 1.0);
    double delta = proportionOfLengthToValue(p) - value;
    if (e.mods.isCommandDown())
        delta *= 0.2;
    if (delta == 0.0 || !std::isfinite(delta))
        return;
    // With an interval of 1, a delta of 0.3 still moves a whole 1; otherwise small wheel steps
    // could snap back to the old value.
    const double step = std::max(std::fabs(delta), getInterval());
    const double target = value + (delta < 0.0 ? -step : step);
    // Lives until the function returns, so listeners see the change as one complete drag. The
    // return above avoids an empty drag when nothing would change.
    ScopedDragNotification drag(*this);
    setValue(snapValue(target, notDragging), juce::sendNotificationSync);
}

void AiSliderBase::numberEditTextEntered(const juce::String& text) {
    double v = getValueFromText(text);
    if (!std::isfinite(v))
        return;
    if (v > 0.0 && getTitle() == "OUT")
        v = -v;
    setValue(v, juce::sendNotification);
}

void AiSliderBase::timerCallback() {
    // The frame stands still while disabled, even if the timer runs.
    if (strip == nullptr || !enabledInChain())
        return;
    strip->advance();
    repaint();
}

// Lays the text out from the origin, measures it, then shifts it into the area. Selection and
// caret are measured on the unshifted glyphs, so they need the same shift.
void AiSliderBase::drawValueText(juce::Graphics& g, juce::Rectangle<float> area, const juce::Font& font, juce::Colour colour,
                                 double shownValue) {
    const bool editing = edit.isOpen();
    const juce::String text = editing ? edit.text() : getTextFromValue(shownValue);
    // Runs of number characters in the font, the rest (units) at 0.8 of its height.
    juce::GlyphArrangement glyphs;
    const juce::Font small = font.withHeight(font.getHeight() * 0.8f);
    float x = 0.0f;
    int i = 0;
    const int n = text.length();
    while (i < n) {
        const bool numeric = isNumberChar(text[i]);
        int j = i;
        // The first character always matches its own kind, so each run has at least one character
        // and the loop ends.
        while (j < n && isNumberChar(text[j]) == numeric)
            ++j;
        const juce::String run = text.substring(i, j);
        const juce::Font& f = numeric ? font : small;
        glyphs.addLineOfText(f, run, x, 0.0f);
        x += f.getStringWidthFloat(run);
        i = j;
    }
    juce::Path outlines;
    glyphs.createPath(outlines);
    // Centre the outlines (or, for an empty entry, its caret) in the area.
    const float ascent = font.getAscent();
    juce::Rectangle<float> box = outlines.isEmpty() ? juce::Rectangle<float>(0.0f, -ascent, 0.0f, ascent) : outlines.getBounds();
    // Uses the font's height rather than the outlines' height, so the caret and selection keep
    // their size whatever is typed.
    const juce::Rectangle<float> lineBox(box.getX(), -ascent, box.getWidth(), font.getHeight());
    const float dx = area.getCentreX() - lineBox.getCentreX();
    const float dy = area.getCentreY() - box.getCentreY();
    const juce::AffineTransform move = juce::AffineTransform::translation(dx, dy);
    outlines.applyTransform(move);

    if (hovered && enabledInChain() && !outlines.isEmpty())
        textGlowLayer.drawDropShadow(g, outlines, textGlow);
    g.setColour(colour);
    g.fillPath(outlines);
    if (!editing)
        return;

    const int count = glyphs.getNumGlyphs();
    // A selection may run backwards, hence min and max; clamping keeps the indices within the
    // laid-out glyphs.
    const int a = std::clamp(std::min(edit.selectionStart(), edit.selectionEnd()), 0, count);
    const int b = std::clamp(std::max(edit.selectionStart(), edit.selectionEnd()), 0, count);
    const float top = lineBox.getY() + dy, bottom = lineBox.getBottom() + dy;
    if (edit.hasSelection() && b > a) {
        const juce::Rectangle<float> sel = glyphs.getBoundingBox(a, b - a, true).translated(dx, dy);
        g.setColour(juce::Colour(0xff9fb0b3u));
        g.fillRect(juce::Rectangle<float>(sel.getX(), top, sel.getWidth(), bottom - top));
        // The highlight has covered the text drawn earlier, so the selected glyphs are drawn again
        // on top in black.
        juce::Path selected;
        for (int k = a; k < b; ++k) {
            juce::Path p;
            glyphs.getGlyph(k).createPath(p);
            selected.addPath(p);
        }
        selected.applyTransform(move);
        g.setColour(juce::Colours::black);
        g.fillPath(selected);
    }
    if (edit.caretVisible()) {
        const int c = std::clamp(edit.caret(), 0, count);
        float cx;
        // The bar is 2 pixels wide around cx. Before a glyph whose shifted left edge is 10 it
        // spans 10 to 12; after a last glyph ending at 30 it spans 29 to 31.
        if (count == 0)
            cx = area.getCentreX();
        else if (c < count)
            cx = glyphs.getGlyph(c).getLeft() + dx + 1.0f;
        else
            cx = glyphs.getGlyph(count - 1).getRight() + dx;
        g.setColour(juce::Colour(0xffe4f9feu));
        g.fillRect(juce::Rectangle<float>(cx - 1.0f, top, 2.0f, bottom - top));
    }
}

} // namespace tavrix::toolkit
