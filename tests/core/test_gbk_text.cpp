#include "core/gbk_text.h"

#include <gtest/gtest.h>

using farrowlind::escapeSqlText;

TEST(EscapeSqlText, EscapesEachListedByteAndCopiesTheRest)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\n\r", "\\n\\r"},
        {"\\", "\\\\"},
        {"it's", "it\\'s"},
        {"\"q\"", "\\\"q\\\""},
        {"\x1a", "\\Z"},
        // 籠 is BB 5C: its second byte is escaped too, which is what keeps gb2312 safe.
        {"\xbb\x5c", "\xbb\\\\"},
        {"\xd6\xd0\xce\xc4", "\xd6\xd0\xce\xc4"},
        {"' OR '1'='1", "\\' OR \\'1\\'=\\'1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeSqlText(c.in), c.out) << c.in;
}
