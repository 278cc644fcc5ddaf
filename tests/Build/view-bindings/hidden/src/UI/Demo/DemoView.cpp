#include "UI/Demo/DemoView.h"

#include "UI/Components/Palette.h"
#include "UI/Demo/DemoModel.h"
#include "UI/Demo/DemoRows.h"

#include <QLabel>
