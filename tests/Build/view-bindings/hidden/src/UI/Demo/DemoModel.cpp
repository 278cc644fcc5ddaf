#include "UI/Demo/DemoModel.h"
