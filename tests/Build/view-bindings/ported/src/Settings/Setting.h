#pragma once
#include "Settings/SettingsPort.h"
