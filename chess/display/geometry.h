#pragma once
// Where things lie on the 320x200 picture and in mouse units, and the four
// colours of the palette as the chess screen uses them.
#include <cstdint>

namespace chess {

// --- colours (the numbers the picture stores)
constexpr std::uint8_t kBlack = 0, kCyan = 1, kMagenta = 2, kWhite = 3;

// --- the board
constexpr int kSquareWidth = 30, kSquareHeight = 22;  // pixels of one square
// The board's top left corner; square_origin gives the offset of a square
// from this corner's origin, so a square covers origin + kBoardLeft ...
// origin + kBoardLeft + kSquareWidth - 1 (and likewise downwards).
constexpr int kBoardLeft = 10, kBoardTop = 14;
// A piece sprite sits two pixels inside its square.
constexpr int kSpriteLeft = kBoardLeft + 2, kSpriteTop = kBoardTop + 2;
// The coordinate labels: row labels in the leftmost pixels beside each
// square's row, column labels under the board.
constexpr int kRowLabelX = 0, kRowLabelTop = 21;
constexpr int kColumnLabelLeft = 21, kColumnLabelY = 192;

// --- the text panel (rows and columns of the 40x25 text grid)
constexpr int kTopRow = 0;          // turn, status, prompts
constexpr int kTurnColumn = 0;      // "It's White's turn." and the prompts
constexpr int kRemarkColumn = 18;   // " (You)", "(You're just watching)"
constexpr char kWatchingRemark[] = "(You're just watching)";  // a watcher's remark, at kRemarkColumn
constexpr int kRestartColumn = 28;  // "Restart? Y N"
constexpr int kRestartSlashColumn = 38;
constexpr int kPanelLabelColumn = 33;  // "WHITE", "BLACK"
constexpr int kWhiteLabelRow = 3, kBlackLabelRow = 9;
constexpr int kNameColumn = 32;  // player names and "(absent)"
constexpr int kWhiteNameRow = 5, kBlackNameRow = 11;
constexpr int kHistoryNoteRow = 13;    // "History" and "off" under it, when the game history stops
constexpr int kPanelColumn = 34;       // last move and status words
constexpr int kLastMoveTitleRow = 16;  // "Last" and "move" under it
constexpr int kLastMoveRow = 19;
constexpr int kCheckRow = 22, kMateRow = 23;
// The words a player clicks to resign or to offer a draw, in the panel
// above "WHITE", and the lines that show an open or declined draw offer.
constexpr int kResignWordRow = 1, kDrawWordRow = 2, kWordColumn = 32;
constexpr char kResignWord[] = "Resign", kDrawWord[] = "Draw";
constexpr int kOfferRow = 20;  // "Draw" and "offered" (or "declined") under it
constexpr std::uint8_t kOfferNone = 0, kOfferOpen = 1, kOfferDeclined = 2;
// The prompts of the top row that end in Y/N ("Restart? Y N",
// "Resign?  Y N", "Draw?    Y N"): all twelve characters wide from
// kRestartColumn, so Y and N lie on the same hot zones.
// The promotion prompt's letters.
constexpr int kPromoteQColumn = 0, kPromoteTColumn = 14, kPromoteHColumn = 20, kPromoteBColumn = 26;

// --- the mouse: x runs at twice the pixel resolution
constexpr int kMouseXPerPixel = 2;
// Presses inside these bounds (mouse units, max exclusive) pick a square.
constexpr std::int16_t kMouseXMin = 2 * kBoardLeft, kMouseYMin = kBoardTop,
                       kMouseXMax = 2 * (kBoardLeft + 8 * kSquareWidth), kMouseYMax = kBoardTop + 8 * kSquareHeight;
static_assert(kMouseXMin == 20 && kMouseYMin == 14 && kMouseXMax == 500 && kMouseYMax == 190);

}  // namespace chess
