/*
 * Applies a "LOG" reply to the login window's slots and the own colour.
 */
#include "state/login_reply.h"

#include "protocol/message.h"
#include "protocol/number_reading.h"

namespace pochta {

bool takeLoginReply(std::u16string_view reply, LogFieldSlots& slots, Module1& state) {
    if (!hasCode(reply, code::LOG))
        return false;
    // Returning false at k = 11 stops the scan, so fields past 10 never touch a slot.
    forEachField(reply, [&slots](std::size_t k, std::u16string_view field) {
        if (k >= slots.size())
            return false;
        slots[k] = std::u16string(field);
        return true;
    });
    if (!isTrue(slots[1]))
        return false;
    // Red and green stay texts in Value slots; only blue is converted here, since ColorB holds
    // 16-bit integers.
    state.ColorR[0] = Value(slots[2]);
    state.ColorG[0] = Value(slots[3]);
    state.ColorB[0] = textToInt16(slots[4]);
    return true;
}

}  // namespace pochta
