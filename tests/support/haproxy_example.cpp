/*
 * Reads an example file from POCHTA_EXAMPLES and applies each regex edit in turn. An edit that
 * matches nothing throws instead of leaving the text as it was.
 */
#include "support/haproxy_example.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

namespace pochta::server::testing {

// The second edit removes a user or group line together with the newline before it; the lookahead
// keeps the newline after it, so the next line still starts a line.
std::vector<ConfigEdit> runHereEdits() {
    return {
        {"\n    log /dev/log ", "\n    log stderr format short "},
        {"\n    (user|group) haproxy(?=\n)", ""},
    };
}

ConfigEdit ownTlsSocket() {
    // The lookahead matches only the bare name, not a longer name that starts with it. For
    // example, PID 4321 gives abns@pochta-tls-4321.
    return {"abns@pochta-tls(?=[ \n])", "abns@pochta-tls-" + std::to_string(getpid())};
}

std::string editedExample(const std::string& file, const std::vector<ConfigEdit>& edits) {
    const char* folder = std::getenv("POCHTA_EXAMPLES");
    if (folder == nullptr)
        throw std::runtime_error("POCHTA_EXAMPLES is not set");
    const std::string path = std::string(folder) + "/" + file;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const ConfigEdit& edit : edits) {
        // Checked before replacing, because regex_replace silently returns the text unchanged when
        // nothing matches.
        const std::regex pattern(edit.pattern);
        if (!std::regex_search(text, pattern))
            throw std::runtime_error(path + " has nothing that matches /" + edit.pattern + "/");
        text = std::regex_replace(text, pattern, edit.replacement);
    }
    return text;
}

}  // namespace pochta::server::testing
