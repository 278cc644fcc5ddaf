#pragma once

// The sounds port lives with the sounds, below the dictation.
#include "AudioStack/SoundPlayback.h"
