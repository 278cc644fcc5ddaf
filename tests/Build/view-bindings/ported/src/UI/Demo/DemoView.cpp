#include "UI/Demo/DemoView.h"

#include "UI/Components/Palette.h"
#include "UI/Demo/DemoModel.h"

#include <QLabel>
