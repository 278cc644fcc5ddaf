#pragma once
#include "Lexicon/LexiconStore.h"
