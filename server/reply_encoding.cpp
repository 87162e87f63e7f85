/*
 * Chooses a reply's content coding from an Accept-Encoding header and compresses the body in it.
 * replyEncodingFor asks acceptance for each coding's q-value. acceptance splits the header on
 * commas and hands each entry's parameters to qualityOf. contentCodingOf gives the header value
 * for the chosen coding, and ReplyCompressor streams the body through the matching writer.
 */
#include "server/reply_encoding.h"

#include "server/seed_listing.h"

#include <charconv>
#include <optional>
#include <variant>

namespace farrowlind::service {
namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Case folding by setting bit 0x20, so "GZIP" matches "gzip".
bool sameCoding(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

// The q-value of one list entry ("gzip;q=0.5"): 1 without one, 0 when it cannot be read.
double qualityOf(std::string_view parameters)
{
    // The first q parameter decides, and other parameters are passed over. A value that from_chars
    // cannot read to its end, or one that is zero or less, gives 0. So "gzip;q=abc" and "gzip;q=0"
    // both refuse gzip.
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        const std::string_view parameter = trimmed(parameters.substr(0, semicolon));
        if (parameter.size() > 2 && (parameter[0] | 0x20) == 'q' && parameter[1] == '=') {
            double q = 0;
            const std::string_view value = parameter.substr(2);
            const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), q);
            return problem == std::errc() && end == value.data() + value.size() && q > 0 ? q : 0;
        }
        if (semicolon == std::string_view::npos)
            break;
        parameters.remove_prefix(semicolon + 1);
    }
    return 1;
}

// The q-value the header gives a coding: its own entry, else "*"'s, else nothing.
std::optional<double> acceptance(std::string_view header, std::string_view coding)
{
    std::optional<double> named;
    std::optional<double> any;
    // A later entry for the same name replaces an earlier one. A named entry outranks "*" whatever
    // their q-values, so "*;q=1, gzip;q=0" refuses gzip.
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view entry = header.substr(0, comma);
        const std::size_t semicolon = entry.find(';');
        const std::string_view name = trimmed(entry.substr(0, semicolon));
        const double q = semicolon == std::string_view::npos ? 1 : qualityOf(entry.substr(semicolon + 1));
        if (sameCoding(name, coding))
            named = q;
        else if (name == "*")
            any = q;
        if (comma == std::string_view::npos)
            break;
        header.remove_prefix(comma + 1);
    }
    return named ? named : any;
}

} // namespace

ReplyEncoding replyEncodingFor(std::string_view acceptEncoding)
{
    // The faster coding first at equal preference: it is what a large listing spends its time on.
    ReplyEncoding best = ReplyEncoding::Identity;
    // Starting at 0 means a coding wins only with a positive q, and the strict comparison keeps
    // zstd on a tie. For "gzip, zstd;q=0.5", zstd gets 0.5 and then gzip gets 1, so Gzip wins. An
    // empty header leaves Identity.
    double bestQ = 0;
    for (const auto& [encoding, name] : {std::pair{ReplyEncoding::Zstd, "zstd"}, std::pair{ReplyEncoding::Gzip, "gzip"}}) {
        const double q = acceptance(acceptEncoding, name).value_or(0);
        if (q > bestQ) {
            best = encoding;
            bestQ = q;
        }
    }
    return best;
}

const char* contentCodingOf(ReplyEncoding encoding)
{
    switch (encoding) {
    case ReplyEncoding::Gzip:
        return "gzip";
    case ReplyEncoding::Zstd:
        return "zstd";
    case ReplyEncoding::Identity:
        break;
    }
    return "";
}

struct ReplyCompressor::Writer {
    // monostate stands for Identity. Keeping the writers behind this pointer keeps their types out
    // of the header.
    std::variant<std::monostate, GzipWriter, ZstdWriter> stream;
};

ReplyCompressor::ReplyCompressor(ReplyEncoding encoding)
    : writer_(std::make_unique<Writer>())
{
    if (encoding == ReplyEncoding::Gzip)
        writer_->stream.emplace<GzipWriter>();
    else if (encoding == ReplyEncoding::Zstd)
        writer_->stream.emplace<ZstdWriter>();
}

ReplyCompressor::~ReplyCompressor() = default;
ReplyCompressor::ReplyCompressor(ReplyCompressor&&) noexcept = default;
ReplyCompressor& ReplyCompressor::operator=(ReplyCompressor&&) noexcept = default;

bool ReplyCompressor::write(std::string_view piece, bool last, std::string& out)
{
    if (auto* gzip = std::get_if<GzipWriter>(&writer_->stream))
        return gzip->write(piece, last, out);
    if (auto* zstd = std::get_if<ZstdWriter>(&writer_->stream))
        return zstd->write(piece, last, out);
    // Identity copies the piece as it is, and last has nothing to end.
    out.append(piece);
    return true;
}

} // namespace farrowlind::service
