#include "settings/ui/page_services.h"
