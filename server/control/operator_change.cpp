/*
 * Builds the texts of operator changes: log phrases for bans and deletions, and the end notice
 * that carries a nick and such a phrase.
 */
#include "server/control/operator_change.h"

namespace pochta::server {

std::string bannedChange(std::string_view nick, std::string_view reason) {
    return "banned " + std::string(nick) + (reason.empty() ? "" : " (" + std::string(reason) + ")");
}

std::string deletedChange(std::string_view nick, bool withLines) {
    return "deleted the account " + std::string(nick) + (withLines ? " and its lines" : "");
}

std::string endNotice(std::string_view nick, std::string_view change) {
    // Nick "x" with change "banned x" gives "end<TAB>x<TAB>banned x by operator".
    return std::string(kEndNotice) + std::string(nick) + "\t" + std::string(change) +
           " by operator";
}

}  // namespace pochta::server
