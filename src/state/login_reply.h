// The "LOG" reply as the login window takes it. Fields 1 to 10 go into the
// window's slots (LogFields); fields past slot 10 have no slot and are
// ignored, and a slot the reply does not reach keeps what an earlier reply
// put there. When slot 1 then holds exactly "True" the user is logged in:
// the own colour is taken from slots 2 to 4, red and green as the texts they
// are (converted when used, see value.h), blue at once by textToInt16
// (" 50 " gives 50, "12.5" gives 12, "x" gives 0).
// A reply without the code "LOG" changes nothing.
// Used by frm_Main's reply handling; pure apart from the slots and state it
// is given.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "state/module1.h"

namespace pochta {

using LogFieldSlots = std::array<std::u16string, 11>;  // slots 0 to 10; 0 is never written

// Returns true when the reply logs the user in.
bool takeLoginReply(std::u16string_view reply, LogFieldSlots& slots, Module1& state);

}  // namespace pochta
