// A Qt application for every test of a binary (fonts need one, windows need the widgets kind),
// on the offscreen platform unless the environment says otherwise. A test area's qt_app.cpp
// registers it once with the application class it needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace zavo::ui::testing {

template <typename App>
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "zavo-test";
    static char* argv[] = {name, nullptr};
    app_ = new App(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  App* app_ = nullptr;
};

}  // namespace zavo::ui::testing
