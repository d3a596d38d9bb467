// korvalux-engine: a computer player for korvalux. It joins a game file as
// a player of one colour and lets a UCI chess engine choose its moves.
#include "chess/computer/computer_player.h"
#include "platform/clock/clock.h"

int main(int argc, char** argv) {
  platform::RealClock clock;
  chess::ComputerPlayer p;
  p.clock = &clock;
  return chess::computer_main(p, argc, argv);
}
