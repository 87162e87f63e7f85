#pragma once

#include "core/seed_rows.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace farrowlind {

// Which rows of a listing hold a text in their title or uploader's name, compared as a reader
// sees them: whole GBK characters (a match never starts on a second byte), ASCII letters in
// either case, and the full-width forms of ASCII (Ａ, ０, the ideographic space) as their
// half-width ones. Nothing is allocated per row, so that a keystroke over a million rows stays
// quick.
class SeedFilter {
public:
    // Which folded characters, and which pairs of neighbouring ones, a text holds: one bit of
    // 128 for each character and one of 128 for each pair. A field can match only when its
    // sketch holds every bit of the text's, so an index of sketches skips most rows unread.
    struct Sketch {
        std::array<std::uint64_t, 4> bits{};
        bool covers(const Sketch& other) const
        {
            return (bits[0] & other.bits[0]) == other.bits[0] && (bits[1] & other.bits[1]) == other.bits[1]
                   && (bits[2] & other.bits[2]) == other.bits[2] && (bits[3] & other.bits[3]) == other.bits[3];
        }
        void add(const Sketch& other)
        {
            for (std::size_t i = 0; i < bits.size(); ++i)
                bits[i] |= other.bits[i];
        }
    };
    // The sketch of a field, folded exactly as a match compares it.
    static Sketch sketchOf(std::string_view field);
    // The field's characters folded as a match compares them, appended to out in order: what an
    // index of characters holds, so that a match is found among the rows holding its rarest.
    static void charactersOf(std::string_view field, std::vector<std::uint16_t>& out);

    explicit SeedFilter(std::string_view text);

    bool empty() const { return text_.empty(); }
    bool matches(std::string_view field) const;
    // The sketch of the text looked for.
    Sketch sketch() const;
    // The folded characters of the text looked for.
    std::span<const std::uint16_t> characters() const { return text_; }

    // The matching rows in store order; the second form looks only at `among` (ascending rows
    // of the same store), which refines an earlier result as the text grows.
    std::vector<std::uint32_t> find(const SeedRows& rows) const;
    std::vector<std::uint32_t> find(const SeedRows& rows, std::span<const std::uint32_t> among) const;

private:
    bool matchesRow(const SeedRows& rows, std::uint32_t row) const;
    bool matchesAt(const unsigned char* at, const unsigned char* end) const;
    std::size_t nextCandidate(const unsigned char* bytes, std::size_t at, std::size_t last) const;

    std::vector<std::uint16_t> text_;     // folded characters
    std::array<bool, 256> startBytes_{};   // bytes a character folding to text_[0] can start with
    int onlyStartByte_ = -1;               // the one such byte, when there is only one
};

} // namespace farrowlind
