// The process-wide set-up of every test program that loads the built deliverables in the
// headless host: a temporary home (settings and presets land there) and one host session
// on the main thread, for the whole run.
#pragma once

#include "tests/support/TestEnv.h"
#include "tools/HeadlessHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace hostedtest {

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<tavrix::test::ScopedTempHome>();
        session_ = std::make_unique<HostSession>();
    }
    void TearDown() override {
        session_.reset();
        home_.reset();
    }

private:
    std::unique_ptr<tavrix::test::ScopedTempHome> home_;
    std::unique_ptr<HostSession> session_;
};

inline const auto* const hostEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

} // namespace hostedtest
