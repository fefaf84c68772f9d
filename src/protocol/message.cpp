#include "protocol/message.h"

namespace pochta {

namespace {

template <typename Fields>
std::u16string compose(std::u16string_view code, const Fields& fields) {
    std::size_t size = code.size();
    for (std::u16string_view f : fields)
        size += f.size() + 1;
    std::u16string request;
    request.reserve(size);
    request.append(code);
    for (std::u16string_view f : fields) {
        request.append(f);
        request.push_back(kFieldSeparator);
    }
    return request;
}

}  // namespace

std::u16string composeRequest(std::u16string_view code,
                              std::initializer_list<std::u16string_view> fields) {
    return compose(code, fields);
}

std::u16string composeRequest(std::u16string_view code,
                              const std::vector<std::u16string_view>& fields) {
    return compose(code, fields);
}

std::u16string_view replyCode(std::u16string_view reply) {
    return reply.substr(0, 3);
}

bool hasCode(std::u16string_view reply, std::u16string_view code) {
    return reply.size() >= 3 && code.size() == 3 && reply.substr(0, 3) == code;
}

std::vector<std::u16string_view> splitFields(std::u16string_view reply) {
    std::vector<std::u16string_view> fields;
    forEachField(reply, [&](std::size_t, std::u16string_view f) { fields.push_back(f); });
    return fields;
}

std::u16string_view msgText(std::u16string_view reply) {
    return reply.size() > 3 ? reply.substr(3) : std::u16string_view{};
}

bool isTrue(std::u16string_view field) {
    return field == u"True";
}

}  // namespace pochta
