/*
 * Builds and splits control-socket lines. splitControlFields cuts a line at every tab into views
 * of the caller's text, so those views stay valid only while that text lives. Both controlLine
 * overloads hand their fields to one template, which joins them with tabs and appends the line
 * end.
 */
#include "server/control/control_line.h"

namespace pochta::server {
namespace {

template <typename Fields>
std::string joined(const Fields& fields) {
    // Works on any container of string-like fields; no fields gives a line of only the line end.
    std::string line;
    bool first = true;
    for (const auto& f : fields) {
        if (!first)
            line += kControlFieldSeparator;
        line += f;
        first = false;
    }
    line += kControlLineEnd;
    return line;
}

}  // namespace

std::vector<std::string_view> splitControlFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find(kControlFieldSeparator);
        fields.push_back(line.substr(0, tab));
        // With npos, substr takes the rest of the line, so a trailing tab yields a last empty
        // field: "a<TAB>" gives "a" and "".
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

std::string controlLine(std::initializer_list<std::string_view> fields) {
    return joined(fields);
}

std::string controlLine(const std::vector<std::string>& fields) {
    return joined(fields);
}

}  // namespace pochta::server
