#include "Logging/Log.h"
#include "Foundation/Clock.h"
#include "Local.h"
