// The editor library links with the plug-in's shared code, and the window opens over the real
// processor at its design size without a display.
#include <gtest/gtest.h>

#include "FakeGuiHost.h"
#include "GuiTestSupport.h"
#include "tests/support/TestEnv.h"
#include "gui/editor/SettingsFile.h"
#include "gui/editor/TavrixEditor.h"
#include "plugin/juce/TavrixProcessor.h"

namespace {

TEST(EditorSkeleton, OpensAtTheDesignSizeOverAFakeController) {
    tavrix::test::ScopedTempHome home;
    tavrix::editor::SettingsFile::deleteInstance();
    TavrixProcessor processor;
    tavrix::guitest::FakeGuiHost host;
    {
        tavrix::editor::TavrixEditor editor(processor, static_cast<IGuiHost2&>(host));
        EXPECT_EQ(editor.getWidth(), 1050);
        EXPECT_EQ(editor.getHeight(), 560);
        EXPECT_EQ(host.clients.size(), 2u); // the frame and the header panel
        const juce::Image image = tavrix::guitest::snapshot(editor);
        EXPECT_EQ(image.getWidth(), 1050);
    }
    EXPECT_TRUE(host.clients.empty());
    tavrix::editor::SettingsFile::deleteInstance();
}

} // namespace
