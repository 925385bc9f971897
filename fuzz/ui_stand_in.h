// The fonts of the drawing layer, which the readers under test name but never call.
#pragma once

#include "platform/ui/text.h"

namespace zavo::ui {
QFont makeFont(const QString& family, double size, int) { return QFont(family, static_cast<int>(size)); }
QFont systemFont(double size, int) { return QFont(QString(), static_cast<int>(size)); }
}  // namespace zavo::ui
