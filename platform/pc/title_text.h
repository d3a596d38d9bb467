#pragma once
// Texts made safe to show: the window's and the terminal's titles, and the
// values of settings quoted in messages.
#include <string>

namespace platform {

// The window title as SDL needs it (UTF-8): a name that is not valid UTF-8,
// or holds control characters, has those bytes shown as '?'.
std::string window_title_text(const std::string& title);

// The title as a terminal may be sent it: window_title_text, with the C1
// control characters (U+0080-U+009F) shown as '?' too, since a terminal
// not set to UTF-8 reads their second byte as a control.
std::string terminal_title_text(const std::string& title);

}  // namespace platform
