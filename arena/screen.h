#pragma once
// Composing the arena frame into screen_buffer and showing it.
#include "arena/mirlanto.h"

namespace arena {

// Composes the frame from player_list (blanks, walls, banner, score
// overlay every other second, figures) and shows it on the console.
void draw_screen(Mirlanto& m);
void compose_frame(Mirlanto& m);  // the composition alone, for tests
void flash_screen(Mirlanto& m);

}  // namespace arena
