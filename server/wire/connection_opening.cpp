/*
 * Runs the opening decision one read at a time: bytes go first to the PROXY header reader while a
 * header is awaited, then gather in received_ until one byte can choose TLS or plain. decide
 * copies the header found so far into the stored Decision, which feed returns unchanged once
 * final.
 */
#include "server/wire/connection_opening.h"

namespace pochta::server {

ConnectionOpening::ConnectionOpening(Settings settings) : settings_(settings) {
    // With neither a header nor a first byte to wait for, nothing read can change the answer, so
    // it is Plain before any byte.
    if (!settings_.proxyHeader && !settings_.tls)
        decide(Status::Plain);
}

const ConnectionOpening::Decision& ConnectionOpening::feed(std::string_view bytes) {
    if (decision_.status != Status::NeedMore)
        return decision_;
    if (headerPending()) {
        const ProxyParse& parse = reader_.feed(bytes);
        if (parse.status == ProxyParse::Status::NeedMore)
            return decision_;
        if (parse.status == ProxyParse::Status::Malformed) {
            decision_.problem = parse.problem;
            return decide(Status::Malformed);
        }
        header_ = parse.header;
        bytes = reader_.rest();
        if (header_->kind == ProxyHeader::Kind::Local || !settings_.tls) {
            received_.assign(bytes);
            return decide(Status::Plain);
        }
    }
    received_.append(bytes);
    if (received_.empty())
        return decision_;
    return decide(received_[0] == kTlsHandshakeRecord ? Status::Tls : Status::Plain);
}

std::string_view ConnectionOpening::rest() const {
    return received_;
}

const ConnectionOpening::Decision& ConnectionOpening::decide(Status status) {
    decision_.status = status;
    decision_.header = header_;
    return decision_;
}

}  // namespace pochta::server
