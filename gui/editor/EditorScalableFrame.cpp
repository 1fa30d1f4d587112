#include "gui/editor/EditorScalableFrame.h"

#include <algorithm>

namespace tavrix::editor {

BackgroundGeometry BackgroundGeometry::of(juce::Rectangle<int> area) {
    BackgroundGeometry g;
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.unit = h / 20 - 3;
    const int t = std::min(std::max(h - 40, 0), 124);
    g.outer = {x + 20, y + 20 + t, std::max(w - 40, 0), std::max(h - 40, 0) - t};
    g.inner = {g.outer.getX() + 20, g.outer.getY() + 20, std::max(g.outer.getWidth() - 40, 0),
               std::max(std::min(g.outer.getHeight(), 490) - 40, 0)};
    g.meterTop = static_cast<float>(g.inner.getY() + g.unit - 3);
    g.levelBottom = static_cast<float>(g.inner.getY() + g.inner.getHeight() - 2 * g.unit - 8);
    g.lufsBottom = static_cast<float>(g.inner.getY() + g.inner.getHeight() + 1 - 3 * g.unit);
    return g;
}

EditorScalableFrame::EditorScalableFrame(IGuiHost2& host)
    : toolkit::HasParameterAttachments(host), header(std::make_unique<juce::Component>()), host_(host) {
    setOpaque(true);
    requestInitialValues();
}

EditorScalableFrame::~EditorScalableFrame() = default;

void EditorScalableFrame::resized() {}

void EditorScalableFrame::writeField(int32_t handle, int32_t field, const void* data, int64_t size) {
    host_.setParameterFieldFromGui(RawView{data, size}, handle, field, 0);
}

} // namespace tavrix::editor
