// Sample "SCH" replies for the benchmarks: `lines` chat lines of `chars`
// characters each ("nick: text`RRR`GGG`BBB`", as the server writes them),
// Cyrillic and Latin mixed, so that decoding and the suffix scan see what a
// real room sends. Used by bench_transcript and bench_reply.
#pragma once

#include <cstddef>
#include <string>

#include "protocol/message.h"

namespace pochta::bench {

inline std::u16string sampleLine(std::size_t index, std::size_t chars) {
    static constexpr std::u16string_view kWords[] = {u"привет", u"hello", u"как",   u"дела",
                                                     u"fine",   u"чат",   u"world", u"сервер"};
    std::u16string line = u"user" + std::u16string(1, char16_t(u'0' + index % 10)) + u": ";
    const std::u16string suffix = u"`012`128`255`";
    for (std::size_t w = index; line.size() + suffix.size() < chars; ++w) {
        line += kWords[w % std::size(kWords)];
        line += u' ';
    }
    line.resize(chars - suffix.size());
    return line + suffix;
}

inline std::u16string sampleReply(std::size_t lines, std::size_t chars) {
    std::u16string reply(code::SCH);
    for (std::size_t i = 0; i < lines; ++i) {
        reply += sampleLine(i, chars);
        reply += kFieldSeparator;
    }
    return reply;
}

}  // namespace pochta::bench
