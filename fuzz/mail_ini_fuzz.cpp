// Fuzz target: reading the server host from Mail.ini. The input is the
// file's content; it is read both from memory and through a real file, and
// the item must follow the list-input rules: non-empty, within its first
// line, and for an unquoted item free of commas and of blanks at its ends.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "link/mail_ini.h"
#include "protocol/cp1251.h"

namespace {

using namespace pochta;

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// One scratch file per process, removed at exit; in memory where the system
// offers it, since every input is written to it.
const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", error)
                                              ? std::filesystem::path("/dev/shm")
                                              : std::filesystem::temp_directory_path();
        std::string pattern = (dir / "pochta-fuzz-mail-ini-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        static const std::string removeAtExit = pattern;
        std::atexit([] { std::remove(removeAtExit.c_str()); });
        return std::filesystem::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string content = decodeCp1251(bytes);
    const std::optional<std::u16string> item = firstListItem(content);

    if (item) {
        FUZZ_CHECK(!item->empty());
        FUZZ_CHECK(item->find_first_of(u"\r\n") == std::u16string::npos);
        // The item's first line: the content from its first character that
        // is neither a blank nor a line end.
        const std::size_t first = content.find_first_not_of(u" \t\r\n");
        FUZZ_CHECK(first != std::u16string::npos);
        const std::u16string_view rest = std::u16string_view(content).substr(first);
        const std::u16string_view line = rest.substr(0, rest.find_first_of(u"\r\n"));
        if (line.front() == u'"') {
            FUZZ_CHECK(item->find(u'"') == std::u16string::npos);
            FUZZ_CHECK(line.substr(1).starts_with(*item));
        } else {
            FUZZ_CHECK(line.starts_with(*item));
            FUZZ_CHECK(item->find(u',') == std::u16string::npos);
            FUZZ_CHECK(!isBlank(item->front()) && !isBlank(item->back()));
        }
    }

    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FUZZ_CHECK(out.good());
    }
    const MailIniResult read = readMailIni(scratchFile());
    // The host is the first item; a file with one is refused only for a
    // malformed tls item after it, which the result names.
    FUZZ_CHECK(!read.ok || (item && read.host == *item));
    FUZZ_CHECK(read.ok || !read.reason.empty());
    FUZZ_CHECK(read.ok || !item || !read.badTls.empty());
    FUZZ_CHECK(read.badTls.empty() || !read.ok);
    const MailIniResult parsed = parseMailIni(content);
    FUZZ_CHECK(parsed.ok == read.ok && parsed.host == read.host && parsed.badTls == read.badTls &&
               parsed.transport == read.transport);
    return 0;
}
