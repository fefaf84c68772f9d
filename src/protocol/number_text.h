// Number text: how a colour component travels to the server. The decimal
// text of the number with one leading blank when it is 0 or more and a
// leading "-" when it is negative (" 1", " 200", "-5").
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pochta {

std::u16string numberText(std::int32_t value);

}  // namespace pochta
