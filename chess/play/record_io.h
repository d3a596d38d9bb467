#pragma once
// The record transfers and the presence lock live with the seat in the game
// (chess/seat), below the screen; korvalux reaches them through its run state.
#include "chess/play/korvalux.h"
#include "chess/seat/record_io.h"
