// Fuzz target: the server's request framing on any byte stream from a
// connection. The stream is framed three times: in one read, in reads of 1
// to 7 bytes, and in small reads under a small request cap. Every request
// taken must start with a code, carry that code's number of "~" and end with
// one; the requests must be the stream's bytes in order; the framer holds at
// most one partial request plus the last read; a failure is final. A chat
// line whose bytes stop at a "~" waits for the next read, and its wait ends
// (endLine()) only when the stream does, so the framing must not depend on
// how the stream was cut into reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/wire/request_framer.h"

namespace {

using pochta::server::RequestFramer;
using Status = RequestFramer::Status;

struct CodeFields {
    std::string_view code;
    std::size_t fields;
};
constexpr CodeFields kCodes[] = {{"LOG", 2}, {"REG", 10}, {"LUS", 1}, {"SCH", 1},
                                 {"AUS", 1}, {"RCH", 2},  {"IUS", 1}, {"EUS", 9}};

const CodeFields* codeOf(std::string_view bytes) {
    for (const CodeFields& c : kCodes) {
        if (bytes.starts_with(c.code))
            return &c;
    }
    return nullptr;
}

bool couldStartCode(std::string_view bytes) {
    for (const CodeFields& c : kCodes) {
        if (bytes.size() < 3 && c.code.starts_with(bytes))
            return true;
    }
    return codeOf(bytes) != nullptr;
}

struct Framed {
    std::vector<std::string> requests;
    Status last = Status::NeedMore;
};

Framed frame(std::string_view stream, std::size_t cap, bool oneRead) {
    RequestFramer framer(cap);
    Framed out;
    std::size_t taken = 0;  // bytes of the stream in requests so far
    std::size_t fed = 0;
    std::size_t chunk = 0;
    while (fed < stream.size() || out.last == Status::Request || out.last == Status::LineMayEnd) {
        if (fed == stream.size() && out.last == Status::LineMayEnd) {
            framer.endLine();  // no more bytes will come
        } else if (out.last != Status::Request) {
            chunk = oneRead ? stream.size() : 1 + fed % 7;
            const std::string_view read = stream.substr(fed, chunk);
            framer.append(read);
            fed += read.size();
            // A waiting line may fill the cap to its last byte.
            if (out.last == Status::NeedMore)
                FUZZ_CHECK(framer.held() < cap + read.size());
            if (out.last == Status::LineMayEnd)
                FUZZ_CHECK(framer.held() <= cap + read.size());
        }
        RequestFramer::Next next = framer.next();
        if (out.last == Status::Invalid || out.last == Status::TooLong) {
            FUZZ_CHECK(next.status == out.last);  // a failure is final
            continue;
        }
        out.last = next.status;
        if (next.status != Status::Request) {
            FUZZ_CHECK(next.request.empty());
            continue;
        }
        const std::string& r = next.request;
        FUZZ_CHECK(stream.substr(taken).starts_with(r));
        taken += r.size();
        FUZZ_CHECK(r.size() <= cap);
        FUZZ_CHECK(r.back() == '~');
        const CodeFields* code = codeOf(r);
        FUZZ_CHECK(code != nullptr);
        const std::size_t separators =
            static_cast<std::size_t>(std::count(r.begin() + 3, r.end(), '~'));
        if (code->code == "RCH")
            FUZZ_CHECK(separators >= 2);
        else
            FUZZ_CHECK(separators == code->fields);
        out.requests.push_back(r);
    }
    if (out.last == Status::NeedMore) {
        // What is left waiting could still become a request.
        const std::string_view left = stream.substr(taken);
        FUZZ_CHECK(left.empty() || couldStartCode(left));
        FUZZ_CHECK(left.size() < cap);
    }
    if (out.last == Status::Invalid)
        FUZZ_CHECK(!couldStartCode(stream.substr(taken)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const Framed whole = frame(stream, pochta::server::kMaxRequestBytes, true);
    const Framed pieces = frame(stream, pochta::server::kMaxRequestBytes, false);
    frame(stream, 64, false);
    FUZZ_CHECK(whole.requests == pieces.requests);
    FUZZ_CHECK(whole.last == pieces.last);
    return 0;
}
