// One reply as it goes on the wire: its code page 1251 bytes, encoded once
// and never changed afterwards. Copies share the bytes, so a reply that many
// sessions send (reply_cache.h) exists once however many sessions queue it,
// and a session keeps its copy until the write of it has completed. The
// request handler makes replies from text; the session writes bytes().
// Any thread for reading; the sharing count is atomic.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pochta::server {

class Reply {
  public:
    // Encodes `text` (implicit, so handler code can return text where
    // replies are expected).
    Reply(std::u16string_view text);                                         // NOLINT
    Reply(const std::u16string& text) : Reply(std::u16string_view(text)) {}  // NOLINT
    Reply(const char16_t* text) : Reply(std::u16string_view(text)) {}        // NOLINT

    // Bytes that are already code page 1251.
    static Reply fromBytes(std::string bytes);

    const std::string& bytes() const { return *bytes_; }
    // The text again, decoded: for checks and tests, not for the wire.
    std::u16string text() const;
    // Both are the same bytes in memory, not merely equal ones.
    bool sharesBytesWith(const Reply& other) const { return bytes_ == other.bytes_; }

  private:
    explicit Reply(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

    std::shared_ptr<const std::string> bytes_;
};

using Replies = std::vector<Reply>;

}  // namespace pochta::server
