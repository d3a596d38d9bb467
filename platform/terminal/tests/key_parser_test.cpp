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

// The defaults describe a press that came as an escape sequence, such as ESC [ A. Tests set legacy
// for keys that came as a plain byte or in the ESC O form.
TerminalEvent key(std::uint8_t scan, KeyAction action = KeyAction::Press, bool legacy = false) {
  TerminalEvent e;
  e.kind = Kind::Key;
  e.scan = scan;
  e.action = action;
  e.legacy = legacy;
  return e;
}
// Only the kind is set; what a reply carries keeps its default, which is enough where show() does
// the comparing.
TerminalEvent reply(Kind kind) {
  TerminalEvent e;
  e.kind = kind;
  return e;
}

// Feeds the bytes as one read at now_us and returns only the events of this call. The parser keeps
// an unfinished sequence between calls, so calling twice on one parser tests a split. Nothing is
// flushed here: a lone ESC at the end gives no event yet.
std::vector<TerminalEvent> parse(KeyParser& p, const std::string& bytes, std::int64_t now_us = 0) {
  std::vector<TerminalEvent> out;
  p.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now_us, out);
  return out;
}

// Prints only the fields that matter for keys. The attributes of a device attributes reply are
// left out, so ESC [ ? 62 ; 22 c matches a bare reply() here; describe() below compares them too.
std::string show(const std::vector<TerminalEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    s += "{kind " + std::to_string(static_cast<int>(e.kind)) + " scan " + std::to_string(e.scan) + " action " +
         std::to_string(static_cast<int>(e.action)) + (e.legacy ? " legacy" : "") + "} ";
  }
  return s;
}

// The bytes come from a string literal, so a row ends at its first NUL. A hex escape also takes in
// every hex digit that follows it: a row with ESC directly before a letter from a to f, or a
// digit, has to split the literal.
struct ParseCase {
  const char* what;
  std::string bytes;
  std::vector<TerminalEvent> expected;
};

// In ESC [ 1 ; 1 : 3 A the final A names the up arrow, the second parameter holds the modifiers
// and its sub-field the event type: 1 press, 2 repeat, 3 release. Modifiers are sent as one plus
// their bits, so 2 is Shift, 5 is Ctrl and 129 is Num Lock. None of them changes which arrow or
// keypad key is reported, and a missing event type means a press.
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
    // A new parser for each row, so that a sequence one row leaves unfinished cannot swallow the
    // start of the next. Comparing the printed forms makes a failure readable.
    KeyParser p;
    EXPECT_EQ(show(parse(p, c.bytes)), show(c.expected)) << c.what;
  }
}

// A sequence gives nothing until its final byte has come. Here the event type 3 arrives only in
// the last of three reads, and the release must still be seen as one event.
TEST(KeyParser, SequenceSplitAcrossReads) {
  KeyParser p;
  EXPECT_TRUE(parse(p, "\x1b", 0).empty());
  EXPECT_TRUE(parse(p, "[1;1", 1000).empty());
  EXPECT_EQ(show(parse(p, ":3A", 2000)), show({key(kScanUp, KeyAction::Release)}));
}

// An ESC byte may be the Esc key or the start of a sequence, and only time tells them apart. The
// timeout is counted from the byte's arrival at 1000, and the key is due at exactly that deadline,
// not one microsecond before. INT64_MAX then means that no timer is running. The late [ and A no
// longer have an ESC before them, so they are not an arrow.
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

// Skipping has to last until the sequence's own final byte, the first A, which therefore gives no
// Up. Only the complete sequence after it counts.
TEST(KeyParser, OverlongSequenceIsSkippedWhole) {
  KeyParser p;
  std::string s = "\x1b[";
  s += std::string(5000, '1');
  s += "  ;;A";  // spaces inside the sequence must not count as Space
  s += "\x1b[B";
  EXPECT_EQ(show(parse(p, s)), show({key(kScanDown)}));
}

// Two seconds pass before the space. Inside a sequence that is still current, a space is an
// intermediate byte and gives no key, so the old start has to be dropped first.
TEST(KeyParser, StaleUnfinishedSequenceDoesNotSwallowLaterKeys) {
  KeyParser p;
  EXPECT_TRUE(parse(p, "\x1b[1;", 0).empty());
  EXPECT_EQ(show(parse(p, " ", 2'000'000)), show({key(kScanSpace, KeyAction::Press, true)}));
}

// Random input, fed in random pieces at random moments: bytes from
// `alphabet` half of the time, any byte else. Every event goes to `check`.
template <typename Check>
void feed_random(KeyParser& p, unsigned seed, const std::string& alphabet, Check check) {
  // The standard fixes what mt19937 gives for a seed, so a failure comes back the same on every
  // run.
  std::mt19937 rng(seed);
  std::vector<TerminalEvent> out;
  std::int64_t now = 0;
  for (int round = 0; round < 20000; ++round) {
    std::uint8_t buf[32];
    // Lengths run from 0 to 31. The empty reads matter too: time then moves on while a sequence is
    // still open.
    const std::size_t n = rng() % sizeof buf;
    for (std::size_t i = 0; i < n; ++i) {
      buf[i] =
          rng() % 2 ? static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]) : static_cast<std::uint8_t>(rng());
    }
    // Time only moves forward, by 0 to 79,999 microseconds a round, so sequences are split by
    // short and longer gaps.
    now += rng() % 80'000;
    // Cleared in each round, or earlier events would be checked again and again.
    out.clear();
    p.feed(buf, n, now, out);
    p.flush(now, out);
    for (const auto& e : out) check(e);
  }
}

TEST(KeyParser, AnyBytesAreSafe) {
  // The parser must neither crash nor report anything but the six keys and
  // the two replies.
  KeyParser p;
  // The alphabet holds the bytes that sequences are made of. Evenly random bytes alone would
  // seldom get past the first states of the parser.
  feed_random(p, 12345, "\x1b[O;:?<>=0123456789ABCDu~c \x03\x18", [](const TerminalEvent& e) {
    if (e.kind != Kind::Key) return;
    EXPECT_TRUE(e.scan == kScanEsc || e.scan == kScanSpace || e.scan == kScanUp || e.scan == kScanDown ||
                e.scan == kScanLeft || e.scan == kScanRight);
  });
}

// ---- all input: text, mouse reports and query answers

// Every field of an event, so a table can say exactly what is expected.
std::string describe_one(const TerminalEvent& e) {
  // The switch has no default, so a compiler that warns about unhandled enumerators points here
  // when a new kind is added. Each kind prints only the fields it carries, and characters print as
  // numbers so that control codes stay visible.
  std::string s = "{kind " + std::to_string(static_cast<int>(e.kind));
  switch (e.kind) {
    case Kind::Key: s += " scan " + std::to_string(e.scan); break;
    case Kind::Text: s += " ch " + std::to_string(e.ch); break;
    case Kind::Mouse:
      s += " button " + std::to_string(e.button) + (e.motion ? " motion" : "") + " at " + std::to_string(e.x) + "," +
           std::to_string(e.y);
      break;
    case Kind::CellPixels:
    case Kind::WindowPixels:
    case Kind::GraphicsLimit: s += " " + std::to_string(e.x) + "x" + std::to_string(e.y); break;
    case Kind::GraphicsReply:
    case Kind::ModeReport: s += " number " + std::to_string(e.number) + " value " + std::to_string(e.value); break;
    case Kind::DeviceAttributes: s += " attributes " + std::to_string(e.attributes); break;
    case Kind::KeyboardFlags: break;
  }
  // Of all the kinds, only these three have an action, so it is added once for them all.
  if (e.kind == Kind::Key || e.kind == Kind::Text || e.kind == Kind::Mouse) {
    s += " action " + std::to_string(static_cast<int>(e.action)) + (e.legacy ? " legacy" : "");
  }
  return s + "}";
}
std::string describe(const std::vector<TerminalEvent>& events) {
  std::string s;
  for (const auto& e : events) s += describe_one(e) + " ";
  return s;
}

// Legacy by default, since plain typed bytes are the common case; letters that come as CSI u are
// expected with legacy false. The scan code stays 0, because text is told by its character.
TerminalEvent typed(std::uint8_t ch, KeyAction action = KeyAction::Press, bool legacy = true) {
  TerminalEvent e = key(0, action, legacy);
  e.kind = Kind::Text;
  e.ch = ch;
  return e;
}
TerminalEvent mouse(std::uint8_t button, KeyAction action, int x, int y, bool motion = false) {
  TerminalEvent e;
  e.kind = Kind::Mouse;
  e.button = button;
  e.action = action;
  e.x = x;
  e.y = y;
  e.motion = motion;
  return e;
}
// For a graphics reply the value is 1 for OK and 0 for an error; for a mode report it is the state
// the terminal gave. The number is 64 bits wide because the largest image id, 4294967295, does not
// fit a signed 32-bit int.
TerminalEvent answer(Kind kind, std::int64_t number, int value) {
  TerminalEvent e;
  e.kind = kind;
  e.number = number;
  e.value = value;
  return e;
}
// Width comes first here, whatever the report's order. The window reports send the height first,
// so ESC [ 6 ; 16 ; 8 t is a cell 8 wide and 16 high, while the sixel limit ESC [ ? 2 ; 0 ; 1000 ;
// 975 S sends the width first.
TerminalEvent pixels(Kind kind, int w, int h) {
  TerminalEvent e;
  e.kind = kind;
  e.x = w;
  e.y = h;
  return e;
}
TerminalEvent attributes(std::initializer_list<int> list) {
  TerminalEvent e;
  e.kind = Kind::DeviceAttributes;
  for (const int a : list) {
    // Attribute n is bit n of a 64-bit set. Shifting by 64 or more would be undefined, hence the
    // test: of 65, 1 and 9, only bits 1 and 9 stay, which is 514.
    if (a < 64) e.attributes |= std::uint64_t{1} << a;  // the larger ones are not kept
  }
  return e;
}

// The low two bits of a mouse report's first number give the button, 3 standing for none. The bits
// worth 4, 8 and 16 are modifiers and 32 means motion: 35 is 32 + 3, a move with no button, and 6
// is 4 + 2, the right button with Shift. From 64 on come the wheel and extra buttons, which are
// dropped. A final M is a press or a move, a final m a release.
TEST(KeyParserAllInput, ExactByteSequences) {
  const KeyAction P = KeyAction::Press, R = KeyAction::Repeat, X = KeyAction::Release;
  // Letters in CSI u form come as the unshifted code plus modifiers, so the parser has to work out
  // the case. 104 is h; 65 is 1 + 64, Caps Lock, which gives H; 66 is 1 + 1 + 64, Shift and Caps
  // Lock together, which cancel out to h.
  const std::vector<ParseCase> cases = {
      {"letters and digits", "qQ7", {typed('q'), typed('Q'), typed('7')}},
      {"Enter, Tab, Backspace as bytes",
       "\r\t\x7f\x08",
       {typed(kEnterChar), typed(kTabChar), typed(kBackspaceChar), typed(kBackspaceChar)}},
      {"line feed counts as Enter", "\n", {typed(kEnterChar)}},
      {"space stays the Space key", " ", {key(kScanSpace, P, true)}},
      {"arrows and Esc stay keys", "\x1b[A\x1b[27u", {key(kScanUp), key(kScanEsc)}},
      {"Alt+letter types the letter", "\x1bq", {typed('q')}},
      {"Ctrl-C and other control bytes are not text", "\x03\x01\x1f", {}},
      {"UTF-8 is not read as text", "\xc3\xa9", {}},
      {"letter as CSI u", "\x1b[113u", {typed('q', P, false)}},
      {"shifted letter as CSI u", "\x1b[113;2u", {typed('Q', P, false)}},
      {"Caps Lock letter as CSI u", "\x1b[104;65u", {typed('H', P, false)}},
      {"Shift with Caps Lock gives lower case", "\x1b[104;66u", {typed('h', P, false)}},
      {"letter repeat and release", "\x1b[121;1:2u\x1b[121;1:3u", {typed('y', R, false), typed('y', X, false)}},
      {"Enter, Tab, Backspace as CSI u",
       "\x1b[13u\x1b[9u\x1b[127u",
       {typed(kEnterChar, P, false), typed(kTabChar, P, false), typed(kBackspaceChar, P, false)}},
      {"Ctrl+letter as CSI u is a shortcut, not text", "\x1b[99;5u", {}},
      {"function keys as CSI u are not text", "\x1b[57364u", {}},
      {"left press and release", "\x1b[<0;12;5M\x1b[<0;12;5m", {mouse(0, P, 12, 5), mouse(0, X, 12, 5)}},
      {"right press", "\x1b[<2;1;1M", {mouse(2, P, 1, 1)}},
      {"middle press", "\x1b[<1;3;4M", {mouse(1, P, 3, 4)}},
      {"move with the left button down", "\x1b[<32;40;20M", {mouse(0, P, 40, 20, true)}},
      {"move with no button", "\x1b[<35;640;400M", {mouse(3, P, 640, 400, true)}},
      {"modifier bits do not change the button", "\x1b[<16;2;2M\x1b[<6;2;2m", {mouse(0, P, 2, 2), mouse(2, X, 2, 2)}},
      {"pixel positions start at 0", "\x1b[<0;0;0M", {mouse(0, P, 0, 0)}},
      {"wheel and extra buttons are dropped", "\x1b[<64;1;1M\x1b[<65;1;1M\x1b[<128;1;1M", {}},
      {"a mouse report without position is dropped", "\x1b[<0;5M\x1b[<0M", {}},
      {"kitty graphics OK", "\x1b_Gi=31;OK\x1b\\", {answer(Kind::GraphicsReply, 31, 1)}},
      {"kitty graphics error", "\x1b_Gi=31;ENOENT:no such image\x1b\\", {answer(Kind::GraphicsReply, 31, 0)}},
      {"kitty graphics with more keys", "\x1b_Ga=q,i=7,p=2;OK\x1b\\", {answer(Kind::GraphicsReply, 7, 1)}},
      {"kitty graphics ended by BEL", "\x1b_Gi=3;OK\x07", {answer(Kind::GraphicsReply, 3, 1)}},
      {"the largest image id", "\x1b_Gi=4294967295;OK\x1b\\", {answer(Kind::GraphicsReply, 4294967295, 1)}},
      {"OK followed by more is an error", "\x1b_Gi=3;OKAY\x1b\\", {answer(Kind::GraphicsReply, 3, 0)}},
      {"graphics string without message is no answer", "\x1b_Gi=3\x1b\\", {}},
      {"other APC, DCS and OSC strings are skipped whole",
       "\x1b_xy z\x1b\\\x1bP1$r0m\x1b\\\x1b]11;rgb:0/0/0\x07 ",
       {key(kScanSpace, P, true)}},
      {"a cut-off string gives way to the next sequence", "\x1b_Gi=1;O\x1b[B", {key(kScanDown)}},
      {"CAN cancels a string", "\x1b_Gi=1;OK\x18q", {typed('q')}},
      {"cell size", "\x1b[6;16;8t", {pixels(Kind::CellPixels, 8, 16)}},
      {"text area size", "\x1b[4;400;640t", {pixels(Kind::WindowPixels, 640, 400)}},
      {"other and empty window reports are dropped", "\x1b[8;24;80t\x1b[6;0;8t\x1b[6t", {}},
      {"mode report",
       "\x1b[?1016;1$y\x1b[?1016;0$y",
       {answer(Kind::ModeReport, 1016, 1), answer(Kind::ModeReport, 1016, 0)}},
      {"mode report without state is dropped", "\x1b[?1016$y", {}},
      {"device attributes with sixel", "\x1b[?62;4;22c", {attributes({62, 4, 22})}},
      {"device attributes without sixel", "\x1b[?65;1;9c", {attributes({65, 1, 9})}},
      {"attributes beyond 63 are not kept", "\x1b[?64;200;4c", {attributes({4})}},
      {"keyboard flags reply", "\x1b[?1u", {reply(Kind::KeyboardFlags)}},
      {"largest sixel image", "\x1b[?2;0;1000;975S", {pixels(Kind::GraphicsLimit, 1000, 975)}},
      {"graphics answers that give no sixel size are dropped",
       "\x1b[?1;0;256S\x1b[?2;3;0S\x1b[?2;0;0;975S\x1b[?2;0;1000S",
       {}},
  };
  for (const auto& c : cases) {
    // The scope is chosen at construction; the parsers built without one in the tests above report
    // keys and replies but no text.
    KeyParser p(KeyParser::Scope::AllInput);
    EXPECT_EQ(describe(parse(p, c.bytes)), describe(c.expected)) << c.what;
  }
}

TEST(KeyParserAllInput, ConsoleScopeReadsNoneOfIt) {
  // What a graphics screen reads must not reach the text console as keys:
  // a space inside an answer's message, for one, is not the Space key.
  KeyParser p;
  EXPECT_EQ(describe(parse(p, "q\r\x1b[<0;12;5M\x1b[6;16;8t\x1b[?1016;1$y\x1b[113u")), "");
  // Device attributes are reported in this scope too, with their set of numbers.
  EXPECT_EQ(describe(parse(p, "\x1b[?62;4c")), describe(std::vector{attributes({62, 4})}));
}

TEST(KeyParserAllInput, AnswersSplitAcrossReads) {
  KeyParser p(KeyParser::Scope::AllInput);
  const std::string bytes = "\x1b_Gi=31;OK\x1b\\\x1b[<2;7;9m";
  std::vector<TerminalEvent> out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    p.feed(reinterpret_cast<const std::uint8_t*>(&bytes[i]), 1, static_cast<std::int64_t>(i) * 1000, out);
  }
  EXPECT_EQ(describe(out), describe({answer(Kind::GraphicsReply, 31, 1), mouse(2, KeyAction::Release, 7, 9)}));
}

// The q after each string is the probe: it must come out as text, not vanish into the string. If
// the first string were read from its start, an answer for image 9 would show up as well. The
// second string is left open on purpose, and two seconds later it must no longer collect bytes.
TEST(KeyParserAllInput, OverlongAndStaleStringsSwallowNothingAfterThem) {
  KeyParser p(KeyParser::Scope::AllInput);
  // An answer too long to keep is skipped whole, not read from its start.
  EXPECT_EQ(describe(parse(p, "\x1b_Gi=9;" + std::string(500, 'x') + "\x1b\\q")), describe(std::vector{typed('q')}));
  // A string never ended stops counting once it is stale.
  EXPECT_TRUE(parse(p, "\x1b_Gi=9;O", 0).empty());
  EXPECT_EQ(describe(parse(p, "q", 2'000'000)), describe(std::vector{typed('q')}));
}

TEST(KeyParserAllInput, AnyBytesAreSafe) {
  KeyParser p(KeyParser::Scope::AllInput);
  feed_random(p, 777, "\x1b[O;:?<>=$_P]\\0123456789ABCDMmStuyc Gi=OK\x03\x07\x18", [](const TerminalEvent& e) {
    if (e.kind == Kind::Text) {
      // Space and 0x7F lie outside the range because they have other forms: space is reported as a
      // key, and 0x7F as the Backspace character.
      EXPECT_TRUE((e.ch > 0x20 && e.ch < 0x7F) || e.ch == kEnterChar || e.ch == kTabChar || e.ch == kBackspaceChar)
          << int(e.ch);
    } else if (e.kind == Kind::Mouse) {
      EXPECT_LE(e.button, 3);
      EXPECT_GE(e.x, 0);
      EXPECT_GE(e.y, 0);
    } else if (e.kind == Kind::CellPixels || e.kind == Kind::WindowPixels || e.kind == Kind::GraphicsLimit) {
      // A zero size must never get through, since the parser drops such reports; a mouse position
      // of zero, however, is valid.
      EXPECT_GT(e.x, 0);
      EXPECT_GT(e.y, 0);
    }
  });
}

// ---- key state

class Tracker : public ::testing::Test {
protected:
  // The key state has one byte for each scan code below 128. The tracker is given its address and
  // writes to it, so the tests read the results straight from the array.
  std::uint8_t ks[128] = {};
  KeyTracker t{ks};
  // Timers are run at the event's own moment, so a key whose time is up by then is already dropped
  // when the test looks.
  void ev(std::uint8_t scan, KeyAction a, std::int64_t at, bool legacy = false) {
    t.on_event(key(scan, a, legacy), at);
    t.expire(at);
  }
  // Moves the tracker on to the given time before reading, so calls have to be made in order of
  // time. Reading ks directly looks at the state without running any timers.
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
    // A single tap must leave no timer behind, or the main loop would be woken for nothing.
    EXPECT_EQ(t.deadline(), INT64_MAX);
  }
}

// A terminal without release reports shows a held key only as further presses. With a delay of
// 250,000 and an interval of 33,000 they come at 0, 250,000, 283,000 and so on. The three pairs
// cover quick to slow repeat settings.
TEST_F(Tracker, PlainKeyIsHeldWhileItsRepeatsCome) {
  struct Case {
    std::int64_t delay, interval;
  };
  for (const Case& k : {Case{250'000, 33'000}, Case{500'000, 40'000}, Case{660'000, 100'000}}) {
    SCOPED_TRACE(k.delay);
    // Each case starts again at time 0, so the tracker is attached anew to forget the one before.
    t.attach(ks);
    ev(kScanDown, KeyAction::Press, 0);
    t.keys_used(1000);
    EXPECT_EQ(at(kScanDown, k.delay - 1), 0) << "not held before the first repeat";
    std::int64_t now = k.delay;
    for (; now < 2'000'000; now += k.interval) {
      ev(kScanDown, KeyAction::Press, now);
      t.keys_used(now);
      // The hold is checked from the second repeat on, up to one microsecond before the next is
      // due. The press itself is already used up, so a 1 here can only mean held.
      if (now > k.delay) {
        EXPECT_EQ(at(kScanDown, now + k.interval - 1), 1) << now;
      }
    }
    // The loop leaves now one interval past the last event. For 500,000 and 40,000 the last repeat
    // is at 1,980,000 and now is 2,020,000.
    const std::int64_t last = now - k.interval;
    EXPECT_EQ(t.deadline(), last + KeyTracker::kRepeatGapUs);
    EXPECT_EQ(at(kScanDown, last + KeyTracker::kRepeatGapUs - 1), 1);
    EXPECT_EQ(at(kScanDown, last + KeyTracker::kRepeatGapUs), 0) << "dropped a short time after the last repeat";
    EXPECT_EQ(t.deadline(), INT64_MAX);
  }
}

TEST_F(Tracker, PlainNewArrowEndsTheOthersButNotTheirPress) {
  // Fifteen presses, 40 ms apart, make Left a running key, so it stays down when its presses are
  // used at 600,000.
  for (std::int64_t now = 0; now < 600'000; now += 40'000) ev(kScanLeft, KeyAction::Press, now);
  t.keys_used(600'000);
  EXPECT_EQ(ks[kScanLeft], 1);
  ev(kScanUp, KeyAction::Press, 610'000);
  EXPECT_EQ(ks[kScanLeft], 0) << "the terminal repeats only the last key";
  EXPECT_EQ(ks[kScanUp], 1);
  // Two taps within one tick both count.
  ev(kScanRight, KeyAction::Press, 620'000);
  // Up is no longer repeating, but its press has not been used yet, so it still reads 1. Only
  // Left, whose presses were used, went to 0 at once.
  EXPECT_EQ(ks[kScanUp], 1);
  EXPECT_EQ(ks[kScanRight], 1);
}

TEST_F(Tracker, PlainSpaceOverAHeldArrowCarriesIt) {
  // Right held and repeating, then Space: the terminal repeats Space only.
  std::int64_t now = 0;
  // Right repeats up to 1,000,000 and the loop leaves now at 1,040,000, the moment Space is
  // pressed.
  for (; now <= 1'000'000; now += 40'000) ev(kScanRight, KeyAction::Press, now);
  ev(kScanSpace, KeyAction::Press, now, true);
  t.keys_used(now);
  EXPECT_EQ(at(kScanRight, now + KeyTracker::kFirstRepeatWaitUs - 1), 1) << "held while Space waits for its repeat";
  EXPECT_EQ(ks[kScanSpace], 0);
  // Space's repeats keep both down.
  for (now += 500'000; now < 3'000'000; now += 33'000) {
    ev(kScanSpace, KeyAction::Press, now, true);
    t.keys_used(now);
    // The repeats of Space start at 1,540,000, so the checks begin with the third, at 1,606,000.
    if (now > 1'600'000) {
      EXPECT_EQ(ks[kScanRight], 1) << now;
      EXPECT_EQ(ks[kScanSpace], 1) << now;
    }
  }
  // Subtracting one interval gives the time of the last repeat. Right has no timer of its own
  // while it is carried: it ends together with Space.
  EXPECT_EQ(at(kScanRight, now - 33'000 + KeyTracker::kRepeatGapUs), 0) << "both stop with Space";
  EXPECT_EQ(ks[kScanSpace], 0);

  // A Space tap over a running arrow: the arrow stops after the wait.
  now = 10'000'000;
  // Only end is declared in the loop, so now goes on to 10,840,000 for the Space press. The arrow
  // is still down one microsecond before the wait is over, as checked above, and must be up when
  // it ends.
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

// A key reads 1 for either of two reasons: it is held, or its press has not been used yet.
// keys_used takes away only the second, and a release only the first.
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
  // Almost a minute without an event: in exact mode no repeat gap ends a hold, only the release
  // does.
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
  // Scan code 200 lies past the 128 entries of the key state, so writing it would run over the end
  // of the array; the tracker has to ignore it.
  TerminalEvent bad = key(200);
  t.on_event(bad, 0);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(ks[i], 0);
}

}  // namespace
}  // namespace platform
