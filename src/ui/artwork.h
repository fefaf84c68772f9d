// The program's own pictures, drawn in code in the 16 colours of the
// standard VGA palette, each at 32 x 32 and 16 x 16 pixels:
// - loginIcon / loginPicture: two speech balloons, the login window's icon
//   and its decorative picture Image1;
// - mailIcon: a yellow envelope tied with a red string, the chat window's icon;
// - sendArrow: a blue arrow pointing right, the picture of the send button.
// GUI thread only (QPixmap).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace pochta::artwork {

QIcon loginIcon();
QPixmap loginPicture();
QIcon mailIcon();
QIcon sendArrow();

}  // namespace pochta::artwork
