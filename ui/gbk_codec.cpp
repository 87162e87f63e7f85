#include "ui/gbk_codec.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace farrowlind {
namespace {

// CP936 is the code page the catalogue's texts are stored in; glibc knows it under this name.
constexpr const char* gbkName = "GBK";

struct IconvClose {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using Converter = std::unique_ptr<void, IconvClose>;

Converter openConverter(const char* to, const char* from)
{
    iconv_t handle = iconv_open(to, from);
    return Converter(handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle);
}

// Converts all of `in`; nullopt when a byte sequence has no form in the target encoding.
std::optional<std::string> convert(const char* to, const char* from, const std::string& in,
                                   bool skipInvalid)
{
    const Converter converter = openConverter(to, from);
    if (!converter)
        return std::nullopt;
    std::string out;
    std::string buffer(in.size() * 2 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(static_cast<iconv_t>(converter.get()), &inPtr, &inLeft,
                                    &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        if (result != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (!skipInvalid)
            return std::nullopt;
        // A byte that is no character of the source is shown as the replacement character.
        ++inPtr;
        --inLeft;
        out += "\xEF\xBF\xBD";
    }
    return out;
}

} // namespace

std::optional<GbkText> toGbk(const QString& text)
{
    return convert(gbkName, "UTF-8", text.toStdString(), false);
}

QString fromGbk(const GbkText& bytes)
{
    return QString::fromStdString(convert("UTF-8", gbkName, bytes, true).value_or(std::string()));
}

bool gbkCanHold(const QString& text)
{
    return toGbk(text).has_value();
}

int gbkByteLength(const QString& text)
{
    const auto bytes = toGbk(text);
    return bytes ? static_cast<int>(bytes->size()) : -1;
}

} // namespace farrowlind
