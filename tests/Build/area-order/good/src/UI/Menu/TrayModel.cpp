#include "Foundation/Clock.h"
#include "Local.h"
#include "Logging/Log.h"
