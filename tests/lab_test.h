// The base of the GoogleTest fixtures that work in a namespace lab.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "netns_lab.h"

namespace vantrel::test {

/// Skips the test where namespaces can't be made (not root, no `ip`), and gives each test a lab
/// of its own, gone with everything in it when the test ends. A fixture's own SetUp calls this
/// one first and returns when the test was skipped.
class LabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = LabUnavailableReason();
        if (!why.empty()) GTEST_SKIP() << why;
        m_lab = std::make_unique<NetnsLab>();
        // The programs a test runs remember into the lab's own store, never the user's.
        setenv("VANTREL_STORE", m_lab->WriteFile("inventory.db", "").c_str(), 1);
    }

    std::unique_ptr<NetnsLab> m_lab;
};

}  // namespace vantrel::test
