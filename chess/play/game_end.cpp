#include "chess/play/game_end.h"

#include "chess/display/display.h"
#include "chess/display/input.h"
#include "chess/play/turn_loop.h"
#include "chess/rules/rules.h"

namespace chess {

namespace {

// The message line's notes about the ending block, as wide as the turn
// block and its remark.
constexpr char kOlderCopyNote[] = "Other copy sees no offers or results ";
constexpr char kDamagedBlockNote[] = "Damaged ending block ignored         ";

const char* wanted_prompt(const Korvalux& k, std::uint8_t status) {
  if (k.run.play_mode != 'P') return nullptr;
  if (game_over(status)) return on_turn(k) ? nullptr : kRestartPrompt;  // on turn: the restart question itself
  const Ending& e = k.position.ending;
  return e.offer_by == colour_mark(1 - (k.run.own_color & 1)) ? kDrawPrompt : nullptr;
}

void show_note(Korvalux& k, const char* note) {
  mouse_hide(k.display);
  put_text(k.display, kTopRow, kTurnColumn, kCyan, note);
  mouse_show(k.display);
  k.shown_prompt = nullptr;
}

}  // namespace

std::uint8_t pass_status(Korvalux& k) {
  std::uint8_t status = compute_game_status(k.position);
  if (status < 2 && k.position.ending.over()) status = 4;
  return status;
}

std::optional<KeyAction> key_action(Korvalux& k, std::uint16_t key, std::uint8_t status, bool was_on_turn) {
  if (k.run.play_mode != 'P' || !is_word_key(key)) return std::nullopt;
  // The restart question of the player on turn answers for itself.
  if (was_on_turn && game_over(status) && key != kKeyGameNews) return std::nullopt;
  KeyAction a;
  a.key = key;
  a.action = PassAction::Read;
  if (key == kKeyGameNews) return a;
  const auto folded = static_cast<std::uint16_t>(key | 0x20);
  if (game_over(status)) {
    // The player not on turn at the restart prompt.
    if (folded == kKeyY) {
      reset_position(k.position.record);
      a.action = PassAction::Move;
      a.key = kKeyY;
    } else if (folded == kKeyN) {
      a.key = kKeyEsc;
    } else {
      return std::nullopt;
    }
    return a;
  }
  const std::uint8_t them = colour_mark(1 - (k.run.own_color & 1));
  const bool offered = k.position.ending.offer_by == them;
  if ((folded == kKeyR || folded == kKeyD) && k.other_copy_older) show_note(k, kOlderCopyNote);
  switch (folded) {
    case kKeyR:
      if (confirm_resign(k)) a.word = Word::Resign;
      break;
    case kKeyD: a.word = Word::OfferDraw; break;
    case kKeyY:
      if (offered) a.word = Word::AcceptDraw;
      break;
    case kKeyN:
      if (offered) a.word = Word::DeclineDraw;
      break;
    default: break;
  }
  if (a.word) a.action = PassAction::Word;
  // A key that says nothing here costs a waiting player nothing; the
  // player on turn reads the file and chooses again.
  if (!a.word && !was_on_turn) return std::nullopt;
  return a;
}

void show_game_end_prompts(Korvalux& k, bool turn_block) {
  const char* want = wanted_prompt(k, k.display.game_status);
  if (want != nullptr && (turn_block || want != k.shown_prompt)) {
    show_prompt(k, want);
  } else if (want == nullptr && k.shown_prompt != nullptr && !turn_block) {
    clear_prompt(k);
    // The remark under the prompt is drawn anew at the next pass.
    k.display.last_drawn_status = ' ';
  }
  k.shown_prompt = want;
  if (k.ending_note != BlockState::Valid) {
    show_note(k, k.ending_note == BlockState::Stale ? kOlderCopyNote : kDamagedBlockNote);
    k.ending_note = BlockState::Valid;
  }
}

void take_ending_news(Korvalux& k, const GameRecord& file, const std::uint8_t* tail, std::size_t tail_len) {
  if (record_tie(file) != record_tie(k.ending_of)) {
    // The other player restarted, or the game changed otherwise.
    k.display.pending_key = kKeyGameNews;
    return;
  }
  Ending e;
  if (decode_ending(tail, tail_len, file, e) != BlockState::Valid) return;
  Ending& mine = k.position.ending;
  if (e.over() && !mine.over()) {
    k.display.pending_key = kKeyGameNews;
    return;
  }
  if (e.offer_by == mine.offer_by && e.declined_by == mine.declined_by) return;
  mine.offer_by = e.offer_by;
  mine.offer_fresh = e.offer_fresh;
  mine.declined_by = e.declined_by;
  refresh_players(k.display);
  const char* want = wanted_prompt(k, k.display.game_status);
  if (want != nullptr) {
    show_prompt(k, want);
  } else if (k.shown_prompt != nullptr) {
    clear_prompt(k);
    k.display.last_drawn_status = ' ';
  }
  k.shown_prompt = want;
}

void Korvalux::ending_block_note(BlockState state) { ending_note = state; }

}  // namespace chess
