/*
 * Ties the worker's GLib main context to the AT-SPI provider behind provider().
 */
#pragma once

#include <glib.h>

#include "platform/ax/ax_provider.h"

namespace zavo::platform::ax {

GMainContext* workerContext();
Provider& atspiProvider();

}  // namespace zavo::platform::ax
