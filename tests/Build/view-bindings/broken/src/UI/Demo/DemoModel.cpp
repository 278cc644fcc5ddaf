#include "UI/Demo/DemoModel.h"

#include "Settings/AppSettings.h"
