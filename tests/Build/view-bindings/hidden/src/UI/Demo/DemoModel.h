#pragma once
#include "Settings/AppSettings.h"
#include "Settings/Setting.h"
