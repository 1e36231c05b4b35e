#include "dev_service.h"

void registerReleaseRoutes(DevService &) {}
