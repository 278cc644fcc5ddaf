#pragma once

#include "Logging/Log.h"
