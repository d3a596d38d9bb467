#pragma once
// The ends of korvalux are shared with the computer player (chess/seat).
#include "chess/seat/ends.h"
