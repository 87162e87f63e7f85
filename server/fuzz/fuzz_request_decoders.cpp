// libFuzzer target: every decoder that reads bytes a stranger sends. The first byte picks the
// decoder, the rest is its input. Run through scripts/fuzz_decoders.sh.
#include "core/seed_batch_reader.h"
#include "server/request_decoding.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace farrowlind;
using namespace farrowlind::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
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
    }
    return 0;
}
