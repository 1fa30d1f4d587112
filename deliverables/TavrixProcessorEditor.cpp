// The processor's editor factory: the product's window over the processor and its controller.
// It lives here, with the deliverables, because the processor's layer may not include the
// editor's.
#include "gui/editor/TavrixEditor.h"
#include "plugin/juce/TavrixProcessor.h"

juce::AudioProcessorEditor* TavrixProcessor::createEditor() {
    return new tavrix::editor::TavrixEditor(*this, getController());
}
