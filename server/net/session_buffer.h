// The loop thread's one read buffer, which every session (session.h) reads
// into beyond its first few bytes (Session::first_): a read completes on the
// loop thread and its bytes go into the session's framer before the handler
// returns. An idle session so holds no read buffer of its own, plain or TLS.
#pragma once

#include <array>

namespace pochta::server {

inline thread_local std::array<char, 4096> sessionReadBuffer;

}  // namespace pochta::server
