// The request handler's side that faces the operator (control_commands.h):
// the chat sessions now, ending a nick's sessions, and dropping the kept
// replies after pochtactl changed the store. Loop thread only.
#include "server/room/request_handler.h"

namespace pochta::server {

std::vector<ChatSession> RequestHandler::chatSessions() const {
    std::vector<ChatSession> sessions;
    room_.forEach([&](const Client& c) {
        sessions.push_back({c.nick, c.address, c.joined, c.tls});
    });
    return sessions;
}

std::size_t RequestHandler::endChatSessions(std::u16string_view nickKey, std::string_view reason) {
    // Ending a session takes it out of the room, so pick them first.
    std::vector<std::uint64_t> ids;
    room_.forEach([&](const Client& c) {
        if (c.nickKey == nickKey)
            ids.push_back(c.id);
    });
    for (std::uint64_t id : ids) {
        Client* client = room_.find(id);
        if (client == nullptr)
            continue;
        if (client->end)
            client->end->end(reason);  // the session closes and leaves
        else
            leave(*client);
    }
    return ids.size();
}

void RequestHandler::dropCachedReplies() {
    replies_.invalidate();
    if (onChange_) {
        onChange_(ReplyCache::Slot::ChatLines);
        onChange_(ReplyCache::Slot::ActiveUsers);
    }
}

}  // namespace pochta::server
