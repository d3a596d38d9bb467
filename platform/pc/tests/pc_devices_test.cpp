// Keyboard queue, mouse driver, waiting and quitting, over the scripted backend.
#include "platform/pc/pc_devices.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "platform/pc/headless_backend.h"
#include "platform/signals/quit_signal.h"

namespace platform {
namespace {

// The low byte 0x1B is the ASCII escape character; the high byte 0x01 is the key's scan code.
constexpr std::uint16_t kEsc = 0x011B;

// Every test starts with the window open and one frame already presented. A fatal failure in
// SetUp() skips the test body, so no test runs without its window.
class Devices : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(pc.enter_graphics("korvalux - test.kvx")); }

  // The order matters: backend is built from clock, and pc from both. Times in these tests are
  // absolute microseconds on this clock, which starts at 0 and moves only when a wait or a test
  // moves it.
  FakeClock clock{0};
  HeadlessBackend backend{clock};
  PcDevices pc{backend, clock};
};

TEST_F(Devices, EnterGraphicsOpensTheWindowWithItsTitleAndShowsABlackPicture) {
  EXPECT_TRUE(backend.is_open());
  EXPECT_EQ(backend.title(), "korvalux - test.kvx");
  // The one frame is from enter_graphics() in SetUp(); nothing has been drawn yet.
  EXPECT_EQ(backend.frames_presented(), 1);
  pc.leave_graphics();
  EXPECT_FALSE(backend.is_open());
}

// This test builds its own objects because the Devices fixture requires the window to open.
TEST(DevicesWithoutDisplay, EnterGraphicsFailsWhenTheWindowCannotOpen) {
  FakeClock clock;
  HeadlessBackend backend{clock};
  backend.set_open_fails(true);
  PcDevices pc{backend, clock};
  EXPECT_FALSE(pc.enter_graphics("t"));
  EXPECT_EQ(backend.frames_presented(), 0);
  // Presenting after a failed open must do nothing, so a caller that goes on drawing shows no
  // frame.
  pc.present();
  EXPECT_EQ(backend.frames_presented(), 0);
}

TEST_F(Devices, KeyWaitingLooksWithoutTakingTheKey) {
  backend.key(0x1071, 0);
  std::uint16_t code = 0;
  ASSERT_TRUE(pc.key_waiting(code));
  EXPECT_EQ(code, 0x1071);
  ASSERT_TRUE(pc.key_waiting(code));
  EXPECT_EQ(code, 0x1071);
  EXPECT_EQ(pc.take_key(), 0x1071);
  EXPECT_FALSE(pc.key_waiting(code));
  // code still held 0x1071 from the looks before, so the zero shows that key_waiting() clears it
  // when it returns false.
  EXPECT_EQ(code, 0);
}

TEST_F(Devices, QueueHoldsFifteenKeysAndDropsTheRest) {
  for (std::uint16_t i = 0; i < 20; ++i) backend.key(static_cast<std::uint16_t>(0x1E61 + i), 0);
  std::uint16_t code = 0;
  // The first look takes in all twenty due events at once, and that is when the queue overflows.
  ASSERT_TRUE(pc.key_waiting(code));
  EXPECT_EQ(pc.keys_queued(), PcDevices::kKeyQueueSize);
  for (std::uint16_t i = 0; i < 15; ++i) EXPECT_EQ(pc.take_key(), 0x1E61 + i);
  // The five late keys were lost, as with a full BIOS buffer; the next take
  // waits, finds the script used up and gets Esc.
  EXPECT_EQ(pc.take_key(), kEsc);
  // The count tells an Esc made up by the backend at the end of its script from one that was
  // really queued.
  EXPECT_EQ(backend.escapes_after_script(), 1);
}

TEST_F(Devices, TakeKeySleepsUntilTheKeyArrives) {
  backend.key(0x3920, 5'000'000);
  std::uint16_t code = 0;
  EXPECT_FALSE(pc.key_waiting(code));  // a look does not move time
  EXPECT_EQ(clock.now_us(), 0);
  EXPECT_EQ(pc.take_key(), 0x3920);
  EXPECT_EQ(clock.now_us(), 5'000'000);
}

// An event without a time belongs to no moment on the clock, so a look cannot find it. A wait
// delivers it, and the clock stands still meanwhile.
TEST_F(Devices, UntimedEventsArriveOnlyWhenTheProgramWaits) {
  backend.key(0x1C0D);
  std::uint16_t code = 0;
  EXPECT_FALSE(pc.key_waiting(code));
  pc.wait_input(-1);
  EXPECT_TRUE(pc.key_waiting(code));
  EXPECT_EQ(code, 0x1C0D);
  EXPECT_EQ(clock.now_us(), 0);
}

// Deadlines are points in time, not durations. From 1.0 s, a wait until 3.0 s ends at the key due
// at 1.5 s; from there a wait until 2.0 s sleeps only half a second, because the next key is due
// at 9.0 s.
TEST_F(Devices, WaitEndsAtTheDeadlineOrAtTheEarlierEvent) {
  pc.wait_input(1'000'000);
  EXPECT_EQ(clock.now_us(), 1'000'000);

  backend.key(0x1071, 1'500'000);
  pc.wait_input(3'000'000);
  EXPECT_EQ(clock.now_us(), 1'500'000);

  backend.key(0x1071, 9'000'000);
  pc.wait_input(2'000'000);
  EXPECT_EQ(clock.now_us(), 2'000'000);
  // The key due at 9.0 s must stay in the script, not be delivered early by the wait that ended
  // before it.
  EXPECT_EQ(backend.events_left(), 1u);

  pc.wait_input(1'000'000);  // a deadline already past only looks
  EXPECT_EQ(clock.now_us(), 2'000'000);
}

// A look that takes in input leaves a note for the next wait, so that a program which looks and
// then waits does not sleep past it. The note is used up once: the second wait sleeps although the
// key is still queued, so a caller has to empty the queue before it waits again.
TEST_F(Devices, InputSeenDuringALookEndsTheNextWaitAtOnce) {
  backend.key(0x1071, 0);
  std::uint16_t code = 0;
  ASSERT_TRUE(pc.key_waiting(code));
  pc.wait_input(10'000'000);
  EXPECT_EQ(clock.now_us(), 0);
  pc.wait_input(10'000'000);  // only once: now it sleeps
  EXPECT_EQ(clock.now_us(), 10'000'000);
}

// take_key() uses up the note of arrival together with the key. The key comes at 1,000 and the
// next wait still runs to its deadline at 50,000.
TEST_F(Devices, TakenKeyDoesNotCutTheNextWaitShort) {
  backend.key(0x1071, 1'000);
  EXPECT_EQ(pc.take_key(), 0x1071);
  pc.wait_input(50'000);
  EXPECT_EQ(clock.now_us(), 50'000);
}

TEST_F(Devices, WaitShowsThePictureOnlyWhenItChanged) {
  // SetUp() has already presented a frame, so the checks count from here and not from zero.
  const int before = backend.frames_presented();
  pc.wait_input(100);
  EXPECT_EQ(backend.frames_presented(), before);
  pc.fb.put_pixel(3, 4, 2);
  pc.wait_input(200);
  EXPECT_EQ(backend.frames_presented(), before + 1);
  EXPECT_EQ(backend.last_frame().at(3, 4), 2);
  pc.wait_input(300);
  EXPECT_EQ(backend.frames_presented(), before + 1);
  pc.fb.put_pixel(3, 4, 1);
  EXPECT_EQ(pc.take_key(), kEsc);  // waiting for a key shows it too
  EXPECT_EQ(backend.frames_presented(), before + 2);
}

// With no events at all, the backend's idle limit ends the loop. At 1.65 s a wait, the 37th one
// passes the 60 s limit (61.05 s), so the bound of 1000 only stops a loop that would otherwise
// never get its Esc.
TEST_F(Devices, EmptyScriptTimedWaitsRunOutIntoEsc) {
  backend.idle_limit_us = 60'000'000;
  std::uint16_t code = 0;
  int waits = 0;
  while (!pc.key_waiting(code) && waits < 1000) {
    pc.wait_input(clock.now_us() + 1'650'000);
    ++waits;
  }
  EXPECT_EQ(code, kEsc);
  EXPECT_GE(clock.now_us(), 60'000'000);
  EXPECT_LT(waits, 1000);
}

TEST_F(Devices, ScriptEndHandlerDecides) {
  int calls = 0;
  // Returning true hands over the event filled in here in place of the backend's own Esc, which is
  // why no escape is counted below.
  backend.on_script_end = [&](InputEvent& ev, std::int64_t) {
    ++calls;
    ev.kind = InputEvent::Kind::Key;
    ev.key = 0x316E;
    return true;
  };
  EXPECT_EQ(pc.take_key(), 0x316E);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(backend.escapes_after_script(), 0);
}

struct CounterCase {
  // Read from left to right, starting after a reset with the count at -1.
  const char* ops;  // s = show, h = hide
  int count;
  bool visible;
};

class PointerCounter : public Devices, public ::testing::WithParamInterface<CounterCase> {};

// The pointer shows exactly while the count is 0 or more. Hides add up without a floor in these
// cases, but shows stop at 0: "hss" goes -1, -2, -1, 0 and is visible, while "ssh" goes -1, 0, 0,
// -1 and is hidden.
TEST_P(PointerCounter, VisibleWhileCountIsNotNegative) {
  ASSERT_TRUE(pc.mouse_reset());
  EXPECT_FALSE(backend.cursor_visible());
  EXPECT_EQ(pc.cursor_count(), -1);
  for (const char* p = GetParam().ops; *p; ++p) {
    if (*p == 's') pc.mouse_show();
    if (*p == 'h') pc.mouse_hide();
    // Checked after each operation, so a wrong step in the middle is caught even when the final
    // count comes out right.
    EXPECT_EQ(backend.cursor_visible(), pc.cursor_count() >= 0);
  }
  EXPECT_EQ(pc.cursor_count(), GetParam().count);
  EXPECT_EQ(backend.cursor_visible(), GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(Sequences, PointerCounter,
                         ::testing::Values(CounterCase{"", -1, false}, CounterCase{"s", 0, true},
                                           CounterCase{"sh", -1, false}, CounterCase{"shs", 0, true},
                                           CounterCase{"hs", -1, false}, CounterCase{"hss", 0, true},
                                           // extra shows stop at visible, like the driver
                                           CounterCase{"ssh", -1, false}, CounterCase{"sshs", 0, true},
                                           CounterCase{"hhhsss", -1, false}, CounterCase{"hhhssss", 0, true},
                                           CounterCase{"shhs", -1, false}));

TEST_F(Devices, MouseResetClearsTheCounterAndHidesThePointer) {
  ASSERT_TRUE(pc.mouse_reset());
  pc.mouse_show();
  ASSERT_TRUE(backend.cursor_visible());
  ASSERT_TRUE(pc.mouse_reset());
  EXPECT_EQ(pc.cursor_count(), -1);
  EXPECT_FALSE(backend.cursor_visible());
}

struct MouseState {
  bool left, right;
  int x, y;
};

// Each call can use up one waiting button change, so two calls in a row may give different states.
// Keep the result when several fields of the same state are needed.
MouseState read(PcDevices& pc) {
  MouseState s{};
  pc.mouse_read(s.left, s.right, s.x, s.y);
  return s;
}

// The first read gives the press with the position it was made at, (100, 50), not where the
// pointer is by now. The drag to (300, 80) gets no read of its own; the second read goes straight
// to the release at (320, 90).
TEST_F(Devices, QuickClickCountsOnceAtThePressPosition) {
  ASSERT_TRUE(pc.mouse_reset());
  // Press, drag and release, all before the program reads the mouse.
  backend.mouse_button(0, true, 100, 50, 10).mouse_move(300, 80, 10).mouse_button(0, false, 320, 90, 10);
  // The events are due at time 10, and a read does not move the clock, so the test has to.
  clock.advance_us(10);
  MouseState s = read(pc);
  EXPECT_TRUE(s.left);
  EXPECT_FALSE(s.right);
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 50);
  s = read(pc);
  EXPECT_FALSE(s.left);
  EXPECT_EQ(s.x, 320);
  EXPECT_EQ(s.y, 90);
}

TEST_F(Devices, QuickRightClickIsLatchedToo) {
  ASSERT_TRUE(pc.mouse_reset());
  // Button 1 is the right one and button 0 the left. click() makes both the press and the release,
  // so the second read below finds the button up.
  backend.click(1, 40, 60, 0);
  MouseState s = read(pc);
  EXPECT_FALSE(s.left);
  EXPECT_TRUE(s.right);
  EXPECT_FALSE(read(pc).right);
}

// Clicks made while the program was busy (a drive that hangs) all wait, in
// their order, one change a read; the queue is bounded, its oldest changes
// counted as read when it overflows.
TEST_F(Devices, ClicksMadeWhileBusyAreKeptInTheirOrder) {
  ASSERT_TRUE(pc.mouse_reset());
  backend.click(0, 100, 50, 0).click(0, 300, 80, 0).click(1, 20, 30, 0);
  std::uint16_t code = 0;
  clock.advance_us(1);
  pc.key_waiting(code);  // a look takes in what came
  PcDevices::MouseChange next;
  // next_mouse_change() only looks: the first press is still there for the reads below.
  ASSERT_TRUE(pc.next_mouse_change(next));
  EXPECT_TRUE(next.down);
  EXPECT_EQ(next.x, 100);
  EXPECT_TRUE(pc.button_waiting());
  EXPECT_TRUE(pc.right_button_waiting()) << "the right press behind the left clicks";
  // Three clicks make six changes, a press and a release each, and every read takes exactly one,
  // with the position of its own click.
  const MouseState expected[] = {{true, false, 100, 50}, {false, false, 100, 50}, {true, false, 300, 80},
                                 {false, false, 300, 80}, {false, true, 20, 30},   {false, false, 20, 30}};
  for (const MouseState& e : expected) {
    const MouseState s = read(pc);
    EXPECT_EQ(s.left, e.left);
    EXPECT_EQ(s.right, e.right);
    EXPECT_EQ(s.x, e.x);
    EXPECT_EQ(s.y, e.y);
  }
  EXPECT_FALSE(pc.next_mouse_change(next));
  EXPECT_FALSE(pc.button_waiting());

  // Forty clicks make eighty changes, more than the queue holds. The clock stands at 1, so moving
  // it by 5 makes the events at time 5 due.
  for (int i = 0; i < 40; ++i) backend.click(0, i, 10, 5);
  clock.advance_us(5);
  pc.key_waiting(code);
  int presses = 0;
  while (pc.next_mouse_change(next)) presses += read(pc).left ? 1 : 0;
  // What is kept is half presses and half releases, hence half the queue size.
  EXPECT_EQ(presses, static_cast<int>(PcDevices::kMouseQueueSize / 2)) << "the newest clicks kept";
  EXPECT_FALSE(read(pc).left);
  // The last click was at x = 39, so the newest position survives the overflow.
  EXPECT_EQ(read(pc).x, 39);
}

TEST_F(Devices, HeldButtonStaysDownAndFollowsThePointer) {
  ASSERT_TRUE(pc.mouse_reset());
  backend.mouse_button(0, true, 100, 50, 0);
  EXPECT_TRUE(read(pc).left);
  // No release was sent, so this move must change the position and leave the button down.
  backend.mouse_move(200, 60, 0);
  const MouseState s = read(pc);
  EXPECT_TRUE(s.left);
  EXPECT_EQ(s.x, 200);
  EXPECT_EQ(s.y, 60);
}

TEST_F(Devices, PositionsAreKeptInsideTheMouseRange) {
  ASSERT_TRUE(pc.mouse_reset());
  // Each row is the position sent and the one expected. x is held to 0 to 639 and y to 0 to 199,
  // each on its own: (12, 300) becomes (12, 199).
  const int moves[][4] = {{-5, -7, 0, 0}, {700, 250, 639, 199}, {639, 199, 639, 199}, {12, 300, 12, 199}};
  for (const auto& m : moves) {
    backend.mouse_move(m[0], m[1], 0);
    const MouseState s = read(pc);
    EXPECT_EQ(s.x, m[2]);
    EXPECT_EQ(s.y, m[3]);
  }
}

TEST_F(Devices, WithoutAMouseButtonsReportNothing) {
  backend.set_has_mouse(false);
  // mouse_reset() is how a program learns that there is no mouse; the reads after it stay harmless
  // and report no buttons.
  EXPECT_FALSE(pc.mouse_reset());
  backend.click(0, 100, 50, 0).click(1, 100, 50, 0);
  const MouseState s = read(pc);
  EXPECT_FALSE(s.left);
  EXPECT_FALSE(s.right);
  // and a wait is not cut short by clicks nobody can see
  backend.click(0, 100, 50, 5);
  pc.wait_input(1'000'000);
  pc.wait_input(1'000'000);
  EXPECT_EQ(clock.now_us(), 1'000'000);
}

// Closing the window overrides the two keys that came before it. Esc is not used up by taking it,
// so the loop gets it three times, and a program that needs several Esc presses to leave its
// nested screens can get out.
TEST_F(Devices, WindowClosedMakesTheKeyboardReportEscFromThenOn) {
  backend.keys({0x1071, 0x1474}, 0).quit(0);
  std::uint16_t code = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pc.key_waiting(code));
    EXPECT_EQ(code, kEsc);
    EXPECT_EQ(pc.take_key(), kEsc);
  }
  EXPECT_TRUE(pc.quit_requested());
  pc.wait_input(-1);  // returns at once
  EXPECT_EQ(clock.now_us(), 0);
}

// The received signal and its handlers belong to the whole process, not to the fixture, so
// TearDown() forgets the signal and restores the default actions; otherwise the next test would
// start with a quit pending.
class QuitSignal : public Devices, public ::testing::WithParamInterface<int> {
protected:
  void TearDown() override {
    clear_quit_signal();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
  }
};

TEST_P(QuitSignal, BecomesEsc) {
  install_quit_signals();
  ASSERT_FALSE(quit_signal_received());
  ASSERT_EQ(std::raise(GetParam()), 0);  // the process lives on
  // raise() returns only after the handler has run, so the signal can be checked at once.
  EXPECT_TRUE(quit_signal_received());
  EXPECT_EQ(pc.take_key(), kEsc);
  EXPECT_TRUE(pc.quit_requested());
  EXPECT_EQ(backend.escapes_after_script(), 0);  // not the script's Esc
}

TEST_P(QuitSignal, EndsAWaitInProgress) {
  install_quit_signals();
  // The script is empty, so the wait reaches this handler, and the signal arrives in the middle of
  // it. Returning false supplies no event, which leaves the signal as the only source of the Esc
  // below.
  backend.on_script_end = [&](InputEvent&, std::int64_t) {
    std::raise(GetParam());  // arrives while the program sleeps
    return false;
  };
  pc.wait_input(5'000'000);
  std::uint16_t code = 0;
  ASSERT_TRUE(pc.key_waiting(code));
  EXPECT_EQ(code, kEsc);
}

// A program that sleeps on descriptors wakes for the signal: its descriptor
// turns readable, and is quiet again once the signal is forgotten.
TEST_P(QuitSignal, TurnsItsDescriptorReadable) {
  install_quit_signals();
  // poll() ignores a negative descriptor and would report it as quiet, so the test stops here if
  // there is none.
  ASSERT_GE(quit_signal_fd(), 0);
  auto readable = [] {
    struct pollfd p {
      quit_signal_fd(), POLLIN, 0
    };
    // A timeout of 0 makes poll() look without sleeping; it returns the number of ready
    // descriptors, here 0 or 1.
    return poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  ASSERT_EQ(std::raise(GetParam()), 0);
  EXPECT_TRUE(readable());
  // Forgetting the signal also has to quiet the descriptor, or a program sleeping on it would wake
  // again and again.
  clear_quit_signal();
  EXPECT_FALSE(readable());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGHUP));

// The wake descriptor ends a wait (never a mere look) once; it ends waits
// again only after the owner has asked take_wake.
TEST_F(Devices, TheWakeDescriptorEndsAWaitOnceUntilTaken) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pc.set_wake_fd(p[0]);
  // This byte is never read, so the descriptor stays readable throughout; whether a wait ends
  // depends only on take_wake().
  ASSERT_EQ(write(p[1], "x", 1), 1);
  std::uint16_t code = 0;
  EXPECT_FALSE(pc.key_waiting(code));
  EXPECT_FALSE(pc.take_wake()) << "a look does not report it";
  pc.wait_input(1'000'000);
  EXPECT_EQ(clock.now_us(), 0) << "the wait ended at once";
  pc.wait_input(1'000'000);
  EXPECT_EQ(clock.now_us(), 1'000'000) << "not armed again: the second wait sleeps to its deadline";
  EXPECT_TRUE(pc.take_wake());
  pc.wait_input(2'000'000);
  EXPECT_EQ(clock.now_us(), 1'000'000) << "armed again, the unread descriptor ends the wait";
  // The first and the third wait were ended by the descriptor; the second ran to its deadline and
  // does not count.
  EXPECT_EQ(backend.wakes(), 2);
  // The descriptor is taken away from pc before it is closed, so pc is not left holding a closed
  // one.
  pc.set_wake_fd(-1);
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(Devices, EveryPresentedFrameIsCountedAndCanBeKept) {
  backend.set_keep_frames(true);
  int seen = 0;
  backend.on_present = [&](const Framebuffer&) { ++seen; };
  // Each round changes one pixel and presents twice. The second call finds nothing new and shows
  // no frame, so three rounds give three frames, not six.
  for (int i = 1; i <= 3; ++i) {
    pc.fb.put_pixel(i, 0, 3);
    pc.present();
    pc.present();
  }
  EXPECT_EQ(seen, 3);
  ASSERT_EQ(backend.frames().size(), 3u);
  // Kept frames are snapshots: pixel (2, 0) was drawn in the second round and must not appear in
  // the first frame.
  EXPECT_EQ(backend.frames()[0].at(2, 0), 0);
  EXPECT_EQ(backend.frames()[2].at(3, 0), 3);
}

}  // namespace
}  // namespace platform
