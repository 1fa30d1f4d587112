// The main of every GUI test program: JUCE's message manager is set up on the main thread
// (which becomes the message thread), so components can be built and rendered headless.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // No JUCEApplication: JUCE's X11 set-up asks for one when the first window opens, and
    // needs a function that returns none (a null function pointer makes Xlib exit).
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
