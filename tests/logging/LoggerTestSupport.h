// Shared pieces of the logger tests: the module's category and a fixture
// that starts every test outside COM and leaves COM as it found it.
#pragma once

#include <gtest/gtest.h>

#include "ComRuntime.h"

namespace tsp::test::logging {

inline constexpr const char *kCategory = "tessal.fileformats.tsp_rfc_791_ip";

class ComThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoGetInitializeCount(), 0u); }
    // Bindings that fail leave COM entered on purpose; balance them here.
    void TearDown() override
    {
        while (CoGetInitializeCount() > 0) {
            CoUninitialize();
        }
    }
};

} // namespace tsp::test::logging
