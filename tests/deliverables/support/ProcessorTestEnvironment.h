// The process-wide set-up of every test program that creates the processor directly: a
// temporary home and JUCE's GUI initialiser (the message manager the processor's timers
// need), for the whole run.
#pragma once

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace processortest {

class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<tavrix::test::ScopedTempHome>();
        juce::JUCEApplicationBase::createInstance = nullptr;
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override {
        juce_.reset();
        home_.reset();
    }

private:
    std::unique_ptr<tavrix::test::ScopedTempHome> home_;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

inline const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace processortest
