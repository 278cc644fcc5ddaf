#pragma once
#include "Settings/Setting.h"
