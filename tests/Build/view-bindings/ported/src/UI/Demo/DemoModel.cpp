#include "UI/Demo/DemoModel.h"

#include "History/HistoryStore.h"
#include "Settings/AppSettings.h"
