// libFuzzer target: every decoder that reads bytes a stranger sends, and the reader of the
// listing a program keeps between runs (a damaged file must never crash it). The first byte
// picks the decoder, the rest is its input. Run through scripts/fuzz_decoders.sh.
#include "core/seed_batch_reader.h"
#include "server/request_decoding.h"

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string_view>

using namespace farrowlind;
using namespace farrowlind::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
    case 0:
        decodeRegistration(input);
        break;
    case 1:
        decodeLogIn(input);
        break;
    case 2:
        decodePublish(input);
        break;
    case 3:
        decodeBearer(input);
        break;
    case 4:
        decodeSeedId(input);
        break;
    case 5: {
        // The listing in two pieces, cut where the input's last byte says.
        SeedBatchReader reader;
        const std::size_t cut = input.empty() ? 0 : static_cast<unsigned char>(input.back()) % (input.size() + 1);
        reader.feed(input.substr(0, cut));
        reader.feed(input.substr(cut));
        if (reader.finish())
            reader.takeRows();
        break;
    }
    case 6: {
        const std::size_t amp = input.find('&');
        decodeFeedQuery(input.substr(0, amp), amp == std::string_view::npos ? "" : input.substr(amp + 1));
        break;
    }
    case 7: {
        // A kept listing's image, then a change applied to it and every field read.
        std::size_t at = 0;
        auto rows = SeedRows::readImage([&](void* bytes, std::size_t wanted) {
            if (input.size() - at < wanted)
                return false;
            std::memcpy(bytes, input.data() + at, wanted);
            at += wanted;
            return true;
        }, input.size());
        if (!rows)
            break;
        SeedRows::Change change;
        change.id = 7;
        change.fields = {"7", "u", "t", "d", "2026", "1"};
        rows->applyChanges({change});
        std::size_t total = 0;
        for (std::size_t row = 0; row < rows->size(); ++row)
            for (std::size_t c = 0; c < seedColumnCount; ++c)
                total += rows->field(row, static_cast<SeedColumn>(c)).size();
        if (total == static_cast<std::size_t>(-1))
            std::abort();
        break;
    }
    }
    return 0;
}
