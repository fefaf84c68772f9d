/*
 * Copies the text, replacing each character that isControlCharacter accepts with a blank.
 */
#include "server/wire/plain_text.h"

#include <algorithm>

namespace pochta::server {

std::u16string blankControls(std::u16string_view text) {
    std::u16string plain(text);
    std::replace_if(plain.begin(), plain.end(), isControlCharacter, u' ');
    return plain;
}

}  // namespace pochta::server
