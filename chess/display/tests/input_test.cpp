// Mouse actions turned into key codes: hot zones, pending codes, board picks.
#include "chess/display/input.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/pc/headless_backend.h"
#include "platform/signals/quit_signal.h"

namespace chess {
namespace {

using platform::HeadlessBackend;

// Each test starts in graphics mode with the mouse detected and no pending code. Because the fatal
// asserts stand in SetUp, a failure there skips the test body instead of running it on a
// half-built display.
class Input : public ::testing::Test {
protected:
  void SetUp() override {
    // The device pointer goes in first, since mouse_reset gets only the display and has to reach
    // the mouse through it.
    d.pc = &pc;
    ASSERT_TRUE(pc.enter_graphics("korvalux - t"));
    mouse_reset(d);
    ASSERT_EQ(d.mouse_present, 1);
  }

  // A quick click (press and release before the next poll) at time now.
  void quick_click(int button, int x, int y) { backend.click(button, x, y, clock.now_us()); }

  // Declaration order matters: members are built top to bottom, and each one below is constructed
  // from those above. The backend shares this fake clock, so a test can read from it how long a
  // call slept.
  platform::FakeClock clock{0};
  HeadlessBackend backend{clock};
  platform::PcDevices pc{backend, clock};
  Position pos;
  RunGlobals run;
  Display d{pos, run};
};

// A point in mouse units and the key code a left click there must give; code 0 means the point
// lies in no zone.
struct ZoneCase {
  int x, y;
  std::uint16_t code;
};

class HotZones : public Input, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(HotZones, LeftClickOnTheTopRow) {
  const ZoneCase c = GetParam();
  quick_click(0, c.x, c.y);
  EXPECT_EQ(poll_input(d), c.code) << "x " << c.x << " y " << c.y;
  // The code is both returned and stored, so a later read_key can still fetch it. Points outside
  // the zones must leave the stored code at 0.
  EXPECT_EQ(d.pending_key, c.code);
}

// Each zone is tested at its first and last unit and just outside. Queen, for example, covers x
// 128 to 207, so 127 and 208 give 0. The zones are 8 units high: x 150 gives Q at y 0 to 7 and
// nothing at y 8.
INSTANTIATE_TEST_SUITE_P(Table, HotZones,
                         ::testing::Values(ZoneCase{127, 0, 0}, ZoneCase{128, 0, kKeyQ}, ZoneCase{207, 7, kKeyQ},
                                           ZoneCase{208, 0, 0}, ZoneCase{223, 0, 0}, ZoneCase{224, 0, kKeyT},
                                           ZoneCase{303, 0, kKeyT}, ZoneCase{304, 0, 0}, ZoneCase{320, 3, kKeyH},
                                           ZoneCase{399, 0, kKeyH}, ZoneCase{400, 0, 0}, ZoneCase{416, 0, kKeyB},
                                           ZoneCase{511, 0, kKeyB}, ZoneCase{512, 0, 0}, ZoneCase{591, 0, 0},
                                           ZoneCase{592, 0, kKeyY}, ZoneCase{607, 0, kKeyY}, ZoneCase{608, 0, 0},
                                           ZoneCase{615, 0, 0}, ZoneCase{623, 0, 0},  // the slash
                                           ZoneCase{624, 0, kKeyN}, ZoneCase{639, 7, kKeyN}, ZoneCase{150, 8, 0},
                                           ZoneCase{630, 8, 0}));  // below the top row

TEST_F(Input, RightClickIsEscAndHeldRightKeepsGivingEsc) {
  quick_click(1, 300, 100);
  EXPECT_EQ(poll_input(d), kKeyEsc);
  EXPECT_EQ(d.pending_key, kKeyEsc);
  // Reading hands out the pending code and clears it, whereas polling leaves it in place.
  EXPECT_EQ(read_key(d), kKeyEsc);
  EXPECT_EQ(d.pending_key, 0);

  // Only the press is scripted, so the button stays down and every poll reports Esc again without
  // a new click.
  backend.mouse_button(1, true, 300, 100, clock.now_us());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(poll_input(d), kKeyEsc);
}

TEST_F(Input, PendingCodeOutlivesTheClickUntilRead) {
  quick_click(0, 150, 2);  // Queen
  EXPECT_EQ(poll_input(d), kKeyQ);
  EXPECT_EQ(poll_input(d), kKeyQ);  // the button is up, the code stays
  quick_click(0, 615, 2);           // the slash: nothing, older code kept
  EXPECT_EQ(poll_input(d), kKeyQ);
  quick_click(0, 100, 100);  // a board click does not touch it either
  EXPECT_EQ(poll_input(d), kKeyQ);
  EXPECT_EQ(read_key(d), kKeyQ);
  EXPECT_EQ(d.pending_key, 0);
  // Once the code has been read, nothing brings it back: the button is up, and the earlier board
  // click yields no code.
  EXPECT_EQ(poll_input(d), 0);
}

TEST_F(Input, KeyPressWipesThePendingCode) {
  quick_click(0, 150, 2);
  ASSERT_EQ(poll_input(d), kKeyQ);
  backend.key(kKeyH, clock.now_us());
  EXPECT_EQ(poll_input(d), kKeyH);
  EXPECT_EQ(d.pending_key, 0);
  EXPECT_EQ(read_key(d), kKeyH);  // the poll left the key in the buffer
}

TEST_F(Input, ReadKeyWaitsForAKeyWhenNothingIsPending) {
  // The key is stamped two seconds ahead, so read_key has to sleep until then; the clock standing
  // at exactly that time shows it.
  backend.key(kKeyT, 2'000'000);
  EXPECT_EQ(read_key(d), kKeyT);
  EXPECT_EQ(clock.now_us(), 2'000'000);
}

// Builds its own objects because the fixture insists on a mouse. The backend must be told there is
// none before mouse_reset looks for it.
TEST(InputWithoutMouse, OnlyKeysCount) {
  platform::FakeClock clock{0};
  HeadlessBackend backend{clock};
  backend.set_has_mouse(false);
  platform::PcDevices pc{backend, clock};
  Position pos;
  RunGlobals run;
  Display d{pos, run};
  d.pc = &pc;
  ASSERT_TRUE(pc.enter_graphics("t"));
  mouse_reset(d);
  EXPECT_EQ(d.mouse_present, 0);
  // With a mouse, these two clicks would give Esc and Q; without one, neither may leave a trace.
  backend.click(1, 300, 100, 0).click(0, 150, 2, 0);
  EXPECT_EQ(poll_input(d), 0);
  EXPECT_EQ(d.pending_key, 0);
  backend.key(kKeyY, 0);
  EXPECT_EQ(poll_input(d), kKeyY);
}

// A press in mouse units and the square it must hit for the given player. Squares are 60 units
// wide and 22 high, starting at (20, 14). For White, (80, 36) is one column right and one row down
// from a8, so row 6, column 1; Black's view turns both around, giving row 1, column 6.
struct PickCase {
  std::uint8_t own_color;
  int x, y;
  std::uint8_t row, col;
};

class BoardPick : public Input, public ::testing::WithParamInterface<PickCase> {};

TEST_P(BoardPick, SquareUnderThePress) {
  const PickCase c = GetParam();
  run.own_color = c.own_color;
  quick_click(0, c.x, c.y);
  EXPECT_EQ(mouse_pick_piece(d), kKeyEnter);
  EXPECT_EQ(d.cursor.row, c.row);
  EXPECT_EQ(d.cursor.col, c.col);
  // Picking a piece sets the target to the same square as the cursor, while picking a target
  // leaves the cursor alone.
  EXPECT_EQ(d.target, d.cursor);
}

INSTANTIATE_TEST_SUITE_P(Corners, BoardPick,
                         ::testing::Values(PickCase{0, 20, 14, 7, 0},    // a8
                                           PickCase{0, 499, 189, 0, 7},  // h1
                                           PickCase{1, 20, 14, 0, 7},    // h1
                                           PickCase{1, 499, 189, 7, 0},  // a8
                                           PickCase{0, 79, 35, 7, 0},    // last unit of a8
                                           PickCase{0, 80, 36, 6, 1},    // first of b7
                                           PickCase{1, 80, 36, 1, 6}));  // g2 in Black's view

class OffBoard : public Input, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(OffBoard, GivesNothingAfterTheReleaseAndStoresNothing) {
  // Two different squares that no click here could produce, so any write to either field would
  // show.
  d.cursor = {3, 4};
  d.target = {5, 6};
  backend.mouse_button(0, true, GetParam().first, GetParam().second);
  backend.mouse_button(0, false, GetParam().first, GetParam().second);
  EXPECT_EQ(mouse_pick_piece(d), 0);
  EXPECT_EQ(backend.events_left(), 0u);  // it waited for the release
  EXPECT_EQ(d.cursor, (Square{3, 4}));
  EXPECT_EQ(d.target, (Square{5, 6}));
}

// One point just beyond each side of the board, which spans x 20 to 499 and y 14 to 189, plus two
// screen corners.
INSTANTIATE_TEST_SUITE_P(Edges, OffBoard,
                         ::testing::Values(std::pair{19, 100}, std::pair{500, 100}, std::pair{100, 13},
                                           std::pair{100, 190}, std::pair{639, 199}, std::pair{0, 0}));

// Clicks that came while the program was busy: a poll (as the drawing
// makes, square by square) leaves the board's clicks for the picks, which
// take them in their order; a poll told to drop them does, and still sees a
// right press or a prompt word behind them.
TEST_F(Input, QueuedBoardClicksWaitForThePicksInTheirOrder) {
  quick_click(0, 20, 14);    // a8
  quick_click(0, 499, 189);  // h1
  // Repeated polls must neither report the board clicks nor use them up.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(poll_input(d), 0);
  EXPECT_EQ(mouse_pick_piece(d), kKeyEnter);
  EXPECT_EQ(d.cursor, (Square{7, 0}));
  EXPECT_EQ(mouse_pick_target(d), kKeyEnter);
  EXPECT_EQ(d.target, (Square{0, 7}));
  EXPECT_FALSE(pc.button_waiting());

  // A right click gives Esc in both modes. A prompt word behind board clicks is seen only when
  // those clicks are dropped; when they are kept, it has to wait its turn and the poll gives 0.
  struct Case {
    const char* name;
    int behind_button, behind_x, behind_y;  // the click after two on the board
    std::uint16_t kept, dropped;            // what the poll gives in each way
  } const cases[] = {
      {"a right click", 1, 100, 100, kKeyEsc, kKeyEsc},
      {"a prompt word", 0, 150, 2, 0, kKeyQ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool keep : {true, false}) {
      quick_click(0, 20, 14);
      quick_click(0, 100, 100);
      quick_click(c.behind_button, c.behind_x, c.behind_y);
      EXPECT_EQ(poll_input(d, keep), keep ? c.kept : c.dropped);
      // Clears the code left by the poll, which would otherwise answer the next round's poll.
      d.pending_key = 0;
      platform::PcDevices::MouseChange next;
      const bool board_click_next = pc.next_mouse_change(next) && next.down && next.x == 20;
      // A right click discards the board clicks ahead of it even when keeping was asked for, so x
      // 20 is next in line only in the kept prompt-word round.
      EXPECT_EQ(board_click_next, keep && c.kept == 0) << "the board's clicks wait only when kept";
      // Empties both the device queue and the script, so no click carries over into the next
      // round.
      while (pc.button_waiting() || backend.events_left() != 0) {
        bool l = false, r = false;
        int x = 0, y = 0;
        pc.mouse_read(l, r, x, y);
      }
    }
  }
}

TEST_F(Input, PickTargetStoresTheTargetOnly) {
  d.cursor = {1, 1};
  quick_click(0, 20, 14);
  EXPECT_EQ(mouse_pick_target(d), kKeyEnter);
  EXPECT_EQ(d.target, (Square{7, 0}));
  EXPECT_EQ(d.cursor, (Square{1, 1}));
}

// The press is on a8 and the release on h1: the square is fixed at the press, but the pick returns
// only after the release.
TEST_F(Input, PickWaitsForThePressAndKeepsItsSquareNotTheRelease) {
  // Each untimed event arrives while the pick sleeps.
  backend.mouse_move(300, 100).mouse_button(0, true, 20, 14).mouse_move(499, 189).mouse_button(0, false, 499, 189);
  EXPECT_EQ(mouse_pick_piece(d), kKeyEnter);
  EXPECT_EQ(d.cursor, (Square{7, 0}));
  EXPECT_EQ(backend.events_left(), 0u);
}

TEST_F(Input, RightButtonWhileLeftIsHeldGivesEsc) {
  // No release is scripted for the left button, so the right press alone must end the wait.
  backend.mouse_button(0, true, 100, 100).mouse_button(1, true, 100, 100);
  EXPECT_EQ(mouse_pick_piece(d), kKeyEsc);
}

TEST_F(Input, RightClickWhileWaitingForThePressGivesEsc) {
  d.cursor = {2, 2};
  backend.mouse_move(100, 100).click(1, 100, 100, HeadlessBackend::kWhenWaiting);
  EXPECT_EQ(mouse_pick_target(d), kKeyEsc);
  EXPECT_EQ(d.cursor, (Square{2, 2}));
}

// Keys other than Esc are thrown away while a square is picked, except an
// entry key before any press: it hands over to the keyboard and stays
// waiting for it.
TEST_F(Input, KeysAreThrownAwayWhilePicking) {
  // Enter would hand over to the keyboard before a press, but here it arrives after one and is
  // dropped like T. The kKeyEnter returned below reports the finished click.
  backend.keys({kKeyQ}).mouse_button(0, true, 100, 100).keys({kKeyT, kKeyEnter}).mouse_button(0, false, 100, 100);
  EXPECT_EQ(mouse_pick_piece(d), kKeyEnter);
  std::uint16_t code = 0;
  EXPECT_FALSE(pc.key_waiting(code));
}

TEST_F(Input, AnEntryKeyBeforeThePressHandsOverToTheKeyboard) {
  for (const std::uint16_t key : {kKeyUp, kKeyDown, kKeyLeft, kKeyRight, kKeySpace, kKeyEnter}) {
    SCOPED_TRACE(key);
    // Q comes first to show that it is discarded while the entry key behind it stays in the
    // buffer.
    backend.keys({kKeyQ, key}).mouse_button(0, true, 100, 100).mouse_button(0, false, 100, 100);
    EXPECT_EQ(mouse_pick_target(d), kKeyboardTakesOver);
    std::uint16_t code = 0;
    EXPECT_TRUE(pc.key_waiting(code));
    EXPECT_EQ(code, key);
    pc.take_key();
    // The pick ended before the scripted click was used, so the click is removed before the next
    // key is tried.
    backend.clear_script();
  }
}

struct EscCase {
  const char* when;
  bool press_first;
};

class EscWhilePicking : public Input, public ::testing::WithParamInterface<EscCase> {};

TEST_P(EscWhilePicking, EscKeyLeaves) {
  // With the button held and no release to come, Esc must break the second wait as well as the
  // first.
  if (GetParam().press_first) backend.mouse_button(0, true, 100, 100);
  backend.keys({kKeyQ, kKeyEsc});
  EXPECT_EQ(mouse_pick_piece(d), kKeyEsc) << GetParam().when;
}

INSTANTIATE_TEST_SUITE_P(Moments, EscWhilePicking,
                         ::testing::Values(EscCase{"before the press", false}, EscCase{"before the release", true}));

TEST_F(Input, PickNeverHangsWhenTheScriptRunsOut) {
  EXPECT_EQ(mouse_pick_piece(d), kKeyEsc);
  // When the script is empty the backend supplies an Esc itself; a count of 1 shows the pick left
  // on the first one.
  EXPECT_EQ(backend.escapes_after_script(), 1);
}

TEST_F(Input, QuitSignalTurnsIntoEsc) {
  // The handler must be in place before the raise, since SIGTERM would otherwise end the test
  // process.
  platform::install_quit_signals();
  std::raise(SIGTERM);
  EXPECT_EQ(poll_input(d), kKeyEsc);
  EXPECT_EQ(read_key(d), kKeyEsc);
  // The request stays set until it is cleared, so the poll, the blocking read and the pick each
  // see Esc from a single signal.
  EXPECT_EQ(mouse_pick_piece(d), kKeyEsc);
  // Signal state belongs to the whole process, so the flag and the handler are both reset for
  // tests that run later in it.
  platform::clear_quit_signal();
  std::signal(SIGTERM, SIG_DFL);
}

TEST_F(Input, WaitForInputSleepsUntilTheDeadlineOrInput) {
  wait_for_input(d, 1'650'000);
  EXPECT_EQ(clock.now_us(), 1'650'000);
  // This press comes before the deadline of 5'000'000, so the wait must end at 2'000'000; the
  // first wait had no input and ran its full length.
  backend.mouse_button(0, true, 100, 100, 2'000'000);
  wait_for_input(d, 5'000'000);
  EXPECT_EQ(clock.now_us(), 2'000'000);
}

TEST_F(Input, PointerShowAndHideReachTheWindow) {
  mouse_show(d);
  EXPECT_TRUE(backend.cursor_visible());
  mouse_hide(d);
  EXPECT_FALSE(backend.cursor_visible());
}

}  // namespace
}  // namespace chess
