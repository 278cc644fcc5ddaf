#pragma once

#include "Foundation/Clock.h"

#include <QString>
