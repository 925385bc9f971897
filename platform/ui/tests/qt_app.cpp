// Every test binary of the area runs with a Qt widgets application (fonts and windows need one).
#include <QApplication>

#include "platform/ui/tests/qt_app_env.h"

namespace {
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new zavo::ui::testing::QtEnvironment<QApplication>);
}  // namespace
