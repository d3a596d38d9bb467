#pragma once
// The PGN history lives with the seat in the game (chess/seat), below the
// screen; korvalux reaches it through its run state.
#include "chess/play/korvalux.h"
#include "chess/seat/history.h"
