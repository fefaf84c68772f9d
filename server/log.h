// The server's log: one line per event (a connection opened or closed, an
// account event) to a stream, standard error in the program. Nothing logged
// ever holds a password. logText() turns a user's text (a nick) into UTF-8
// with control characters shown as "?", so a nick cannot forge log lines.
// Loop thread only.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace pochta::server {

class Log {
  public:
    explicit Log(std::ostream& out) : out_(out) {}
    void line(std::string_view text);

  private:
    std::ostream& out_;
};

std::string logText(std::u16string_view text);

}  // namespace pochta::server
