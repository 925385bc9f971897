// Every test binary of the area runs with a Qt application (fonts need one).
#include <QGuiApplication>

#include "platform/ui/tests/qt_app_env.h"

namespace {
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new zavo::ui::testing::QtEnvironment<QGuiApplication>);
}  // namespace
