/*
 * Gives each test an empty folder whose name joins process id, suite and test, so test processes
 * running side by side don't share one.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zavo::testing {

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("zavo_support_" + std::to_string(::getpid()) + "_" + info->test_suite_name() +
                "_" + info->name());
        // An earlier process with the same id may have left its folder behind.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

}  // namespace zavo::testing
