#include "dev_service.h"

void registerAccountRoutes(DevService &) {}
