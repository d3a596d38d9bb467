// Terminal input bytes to key events, and the key state that follows them.
#include "platform/terminal/key_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/terminal/text_console.h"

namespace platform {
namespace {

using Kind = TerminalEvent::Kind;

TerminalEvent key(std::uint8_t scan, KeyAction action = KeyAction::Press, bool legacy = false) {
  TerminalEvent e;
  e.kind = Kind::Key;
  e.scan = scan;
  e.action = action;
  e.legacy = legacy;
  return e;
}
TerminalEvent reply(Kind kind) {
  TerminalEvent e;
  e.kind = kind;
  return e;
}

std::vector<TerminalEvent> parse(KeyParser& p, const std::string& bytes, std::int64_t now_us = 0) {
  std::vector<TerminalEvent> out;
  p.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now_us, out);
  return out;
}

std::string show(const std::vector<TerminalEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    s += "{kind " + std::to_string(static_cast<int>(e.kind)) + " scan " + std::to_string(e.scan) + " action " +
         std::to_string(static_cast<int>(e.action)) + (e.legacy ? " legacy" : "") + "} ";
  }
  return s;
}

struct ParseCase {
  const char* what;
  std::string bytes;
  std::vector<TerminalEvent> expected;
};

TEST(KeyParser, ExactByteSequences) {
  const KeyAction P = KeyAction::Press, R = KeyAction::Repeat, X = KeyAction::Release;
  const std::vector<ParseCase> cases = {
      {"CSI up", "\x1b[A", {key(kScanUp)}},
      {"CSI down", "\x1b[B", {key(kScanDown)}},
      {"CSI right", "\x1b[C", {key(kScanRight)}},
      {"CSI left", "\x1b[D", {key(kScanLeft)}},
      {"SS3 up (application cursor keys)", "\x1bOA", {key(kScanUp, P, true)}},
      {"SS3 down", "\x1bOB", {key(kScanDown, P, true)}},
      {"SS3 right", "\x1bOC", {key(kScanRight, P, true)}},
      {"SS3 left", "\x1bOD", {key(kScanLeft, P, true)}},
      {"press with event type", "\x1b[1;1:1A", {key(kScanUp, P)}},
      {"repeat", "\x1b[1;1:2A", {key(kScanUp, R)}},
      {"release", "\x1b[1;1:3A", {key(kScanUp, X)}},
      {"release of left", "\x1b[1;1:3D", {key(kScanLeft, X)}},
      {"shift held, release", "\x1b[1;2:3C", {key(kScanRight, X)}},
      {"modifier without event type", "\x1b[1;5B", {key(kScanDown, P)}},
      {"space byte", " ", {key(kScanSpace, P, true)}},
      {"space as CSI u", "\x1b[32u", {key(kScanSpace, P)}},
      {"space release", "\x1b[32;1:3u", {key(kScanSpace, X)}},
      {"space repeat", "\x1b[32;1:2u", {key(kScanSpace, R)}},
      {"esc as CSI u", "\x1b[27u", {key(kScanEsc, P)}},
      {"esc release", "\x1b[27;1:3u", {key(kScanEsc, X)}},
      {"esc with alternate key sub-field", "\x1b[27:27;1u", {key(kScanEsc, P)}},
      {"keypad up", "\x1b[57419u", {key(kScanUp, P)}},
      {"keypad left release", "\x1b[57417;1:3u", {key(kScanLeft, X)}},
      {"keypad 8 with Num Lock on", "\x1b[57407;129u", {key(kScanUp, P)}},
      {"keypad 4, 6, 2", "\x1b[57403u\x1b[57405u\x1b[57401u", {key(kScanLeft), key(kScanRight), key(kScanDown)}},
      {"two in one read", "\x1b[A\x1b[1;1:3A", {key(kScanUp, P), key(kScanUp, X)}},
      {"double ESC: the first stands alone", "\x1b\x1b[A", {key(kScanEsc, P, true), key(kScanUp)}},
      {"keyboard flags reply", "\x1b[?11u", {reply(Kind::KeyboardFlags)}},
      {"keyboard flags reply 0", "\x1b[?0u", {reply(Kind::KeyboardFlags)}},
      {"device attributes reply", "\x1b[?62;22c", {reply(Kind::DeviceAttributes)}},
      {"Ctrl-C is ignored", "\x03", {}},
      {"Ctrl-C as CSI u is ignored", "\x1b[99;5u", {}},
      {"letters are ignored", "abc\r\n", {}},
      {"other CSI keys are ignored", "\x1b[2~\x1b[15~\x1b[H\x1b[97u", {}},
      {"unknown event type is ignored", "\x1b[1;1:9A", {}},
      {"intermediate bytes are not read as keys", "\x1b[ A", {}},
      {"Alt+space counts as space", "\x1b ", {key(kScanSpace, P, true)}},
      {"CAN cancels a sequence", "\x1b[1\x18 ", {key(kScanSpace, P, true)}},
      {"ESC inside a sequence starts a new one", "\x1b[1;\x1b[B", {key(kScanDown)}},
      {"UTF-8 bytes are ignored", "\xc3\xa9\xe2\x98\xba", {}},
  };
  for (const auto& c : cases) {
    KeyParser p;
    EXPECT_EQ(show(parse(p, c.bytes)), show(c.expected)) << c.what;
  }
}

TEST(KeyParser, SequenceSplitAcrossReads) {
  KeyParser p;
  EXPECT_TRUE(parse(p, "\x1b", 0).empty());
  EXPECT_TRUE(parse(p, "[1;1", 1000).empty());
  EXPECT_EQ(show(parse(p, ":3A", 2000)), show({key(kScanUp, KeyAction::Release)}));
}

TEST(KeyParser, LoneEscAfterTimeout) {
  KeyParser p;
  EXPECT_TRUE(parse(p, "\x1b", 1000).empty());
  EXPECT_EQ(p.deadline(), 1000 + KeyParser::kEscTimeoutUs);
  std::vector<TerminalEvent> out;
  p.flush(1000 + KeyParser::kEscTimeoutUs - 1, out);
  EXPECT_TRUE(out.empty()) << "too early";
  p.flush(1000 + KeyParser::kEscTimeoutUs, out);
  EXPECT_EQ(show(out), show({key(kScanEsc, KeyAction::Press, true)}));
  EXPECT_EQ(p.deadline(), INT64_MAX);
  // Bytes that come after the timeout are read on their own.
  EXPECT_EQ(show(parse(p, "[A", 200'000)), "");
}

TEST(KeyParser, OverlongSequenceIsSkippedWhole) {
  KeyParser p;
  std::string s = "\x1b[";
  s += std::string(5000, '1');
  s += "  ;;A";  // spaces inside the sequence must not count as Space
  s += "\x1b[B";
  EXPECT_EQ(show(parse(p, s)), show({key(kScanDown)}));
}

TEST(KeyParser, StaleUnfinishedSequenceDoesNotSwallowLaterKeys) {
  KeyParser p;
  EXPECT_TRUE(parse(p, "\x1b[1;", 0).empty());
  EXPECT_EQ(show(parse(p, " ", 2'000'000)), show({key(kScanSpace, KeyAction::Press, true)}));
}

TEST(KeyParser, AnyBytesAreSafe) {
  // Random input, fed in random pieces: the parser must neither crash nor
  // report anything but the six keys and the two replies.
  std::mt19937 rng(12345);
  KeyParser p;
  std::vector<TerminalEvent> out;
  std::int64_t now = 0;
  const std::string alphabet = "\x1b[O;:?<>=0123456789ABCDu~c \x03\x18";
  for (int round = 0; round < 20000; ++round) {
    std::uint8_t buf[32];
    const std::size_t n = rng() % sizeof buf;
    for (std::size_t i = 0; i < n; ++i) {
      buf[i] =
          rng() % 2 ? static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]) : static_cast<std::uint8_t>(rng());
    }
    now += rng() % 80'000;
    out.clear();
    p.feed(buf, n, now, out);
    p.flush(now, out);
    for (const auto& e : out) {
      if (e.kind != Kind::Key) continue;
      EXPECT_TRUE(e.scan == kScanEsc || e.scan == kScanSpace || e.scan == kScanUp || e.scan == kScanDown ||
                  e.scan == kScanLeft || e.scan == kScanRight);
    }
  }
}

// ---- key state

class Tracker : public ::testing::Test {
protected:
  std::uint8_t ks[128] = {};
  KeyTracker t{ks};
  void ev(std::uint8_t scan, KeyAction a, std::int64_t at, bool legacy = false) {
    t.on_event(key(scan, a, legacy), at);
    t.expire(at);
  }
  int at(std::uint8_t scan, std::int64_t time) {
    t.expire(time);
    return ks[scan];
  }
};

TEST_F(Tracker, PlainPressCountsOnceUntilUsed) {
  // Taps 150 ms apart: each a press of its own, each kept until the main
  // loop has read it, none held.
  for (const std::int64_t tap : {0, 150'000, 300'000}) {
    ev(kScanRight, KeyAction::Press, tap);
    EXPECT_EQ(at(kScanRight, tap + 100'000), 1) << "kept until used, tap at " << tap;
    t.keys_used(tap + 100'000);
    EXPECT_EQ(ks[kScanRight], 0) << "not held, tap at " << tap;
    EXPECT_EQ(t.deadline(), INT64_MAX);
  }
}

TEST_F(Tracker, PlainKeyIsHeldWhileItsRepeatsCome) {
  struct Case {
    std::int64_t delay, interval;
  };
  for (const Case& k : {Case{250'000, 33'000}, Case{500'000, 40'000}, Case{660'000, 100'000}}) {
    SCOPED_TRACE(k.delay);
    t.attach(ks);
    ev(kScanDown, KeyAction::Press, 0);
    t.keys_used(1000);
    EXPECT_EQ(at(kScanDown, k.delay - 1), 0) << "not held before the first repeat";
    std::int64_t now = k.delay;
    for (; now < 2'000'000; now += k.interval) {
      ev(kScanDown, KeyAction::Press, now);
      t.keys_used(now);
      if (now > k.delay) {
        EXPECT_EQ(at(kScanDown, now + k.interval - 1), 1) << now;
      }
    }
    const std::int64_t last = now - k.interval;
    EXPECT_EQ(t.deadline(), last + KeyTracker::kRepeatGapUs);
    EXPECT_EQ(at(kScanDown, last + KeyTracker::kRepeatGapUs - 1), 1);
    EXPECT_EQ(at(kScanDown, last + KeyTracker::kRepeatGapUs), 0) << "dropped a short time after the last repeat";
    EXPECT_EQ(t.deadline(), INT64_MAX);
  }
}

TEST_F(Tracker, PlainNewArrowEndsTheOthersButNotTheirPress) {
  for (std::int64_t now = 0; now < 600'000; now += 40'000) ev(kScanLeft, KeyAction::Press, now);
  t.keys_used(600'000);
  EXPECT_EQ(ks[kScanLeft], 1);
  ev(kScanUp, KeyAction::Press, 610'000);
  EXPECT_EQ(ks[kScanLeft], 0) << "the terminal repeats only the last key";
  EXPECT_EQ(ks[kScanUp], 1);
  // Two taps within one tick both count.
  ev(kScanRight, KeyAction::Press, 620'000);
  EXPECT_EQ(ks[kScanUp], 1);
  EXPECT_EQ(ks[kScanRight], 1);
}

TEST_F(Tracker, PlainSpaceOverAHeldArrowCarriesIt) {
  // Right held and repeating, then Space: the terminal repeats Space only.
  std::int64_t now = 0;
  for (; now <= 1'000'000; now += 40'000) ev(kScanRight, KeyAction::Press, now);
  ev(kScanSpace, KeyAction::Press, now, true);
  t.keys_used(now);
  EXPECT_EQ(at(kScanRight, now + KeyTracker::kFirstRepeatWaitUs - 1), 1) << "held while Space waits for its repeat";
  EXPECT_EQ(ks[kScanSpace], 0);
  // Space's repeats keep both down.
  for (now += 500'000; now < 3'000'000; now += 33'000) {
    ev(kScanSpace, KeyAction::Press, now, true);
    t.keys_used(now);
    if (now > 1'600'000) {
      EXPECT_EQ(ks[kScanRight], 1) << now;
      EXPECT_EQ(ks[kScanSpace], 1) << now;
    }
  }
  EXPECT_EQ(at(kScanRight, now - 33'000 + KeyTracker::kRepeatGapUs), 0) << "both stop with Space";
  EXPECT_EQ(ks[kScanSpace], 0);

  // A Space tap over a running arrow: the arrow stops after the wait.
  now = 10'000'000;
  for (const std::int64_t end = now + 800'000; now <= end; now += 40'000) ev(kScanLeft, KeyAction::Press, now);
  ev(kScanSpace, KeyAction::Press, now, true);
  t.keys_used(now);
  EXPECT_EQ(at(kScanLeft, now + KeyTracker::kFirstRepeatWaitUs), 0);

  // Space after a single arrow press carries nothing.
  ev(kScanUp, KeyAction::Press, 20'000'000);
  ev(kScanSpace, KeyAction::Press, 20'050'000, true);
  t.keys_used(20'060'000);
  EXPECT_EQ(ks[kScanUp], 0);
}

TEST_F(Tracker, ExactModeKeepsATapUntilUsedAndHoldsUntilRelease) {
  ev(kScanLeft, KeyAction::Press, 0);
  EXPECT_FALSE(t.exact());
  ev(kScanLeft, KeyAction::Release, 50'000);
  EXPECT_TRUE(t.exact()) << "a release report switches to exact mode";
  EXPECT_EQ(ks[kScanLeft], 1) << "the press is kept until used";
  t.keys_used(60'000);
  EXPECT_EQ(ks[kScanLeft], 0);
  // A press holds until its release, however long; arrows held together.
  ev(kScanUp, KeyAction::Press, 100'000);
  ev(kScanLeft, KeyAction::Press, 110'000);
  ev(kScanUp, KeyAction::Repeat, 700'000);
  t.keys_used(800'000);
  EXPECT_EQ(at(kScanUp, 60'000'000), 1);
  EXPECT_EQ(ks[kScanLeft], 1);
  ev(kScanUp, KeyAction::Release, 60'000'001);
  EXPECT_EQ(ks[kScanUp], 0);
  EXPECT_EQ(ks[kScanLeft], 1);
  // ESC pressed and released before the loop reads it still counts once.
  ev(kScanEsc, KeyAction::Press, 61'000'000);
  ev(kScanEsc, KeyAction::Release, 61'000'010);
  EXPECT_EQ(ks[kScanEsc], 1);
  // A lone ESC byte never gets a release report: it is a plain press.
  t.keys_used(61'100'000);
  ev(kScanEsc, KeyAction::Press, 62'000'000, true);
  EXPECT_EQ(ks[kScanEsc], 1);
  t.keys_used(62'100'000);
  EXPECT_EQ(ks[kScanEsc], 0);
}

TEST_F(Tracker, RepliesAndOutOfRangeScansChangeNothing) {
  t.on_event(reply(Kind::KeyboardFlags), 0);
  TerminalEvent bad = key(200);
  t.on_event(bad, 0);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(ks[i], 0);
}

}  // namespace
}  // namespace platform
