#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace farrowlind::service {

// How a reply's body is compressed: chosen once per request from its Accept-Encoding.
enum class ReplyEncoding { Identity, Gzip, Zstd };

// zstd where the client takes it, else gzip, else none. A coding with q=0 is refused, and
// "*" stands for every coding not named.
ReplyEncoding replyEncodingFor(std::string_view acceptEncoding);
// The Content-Encoding value; empty for Identity.
const char* contentCodingOf(ReplyEncoding encoding);

// Compresses a body piece by piece in one encoding (Identity copies).
class ReplyCompressor {
public:
    explicit ReplyCompressor(ReplyEncoding encoding);
    ~ReplyCompressor();
    ReplyCompressor(ReplyCompressor&&) noexcept;
    ReplyCompressor& operator=(ReplyCompressor&&) noexcept;

    // Appends the piece's compressed form to out; the last piece ends the stream.
    bool write(std::string_view piece, bool last, std::string& out);

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
};

} // namespace farrowlind::service
