#pragma once

#include <cstddef>

#include "plugin/instance.h"

// What the instance in each slot showed last, before scaling and weighting.
extern float lastShownPeak[kInstanceSlots];
