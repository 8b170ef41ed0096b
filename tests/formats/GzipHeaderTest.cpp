/*
 * Parses hand-made gzip headers and trailers and checks the fields and the header size, which
 * tells where the packed data begins. The samples cover complete, unfinished and invalid headers,
 * then overlong names, the two name encodings and the trailer.
 */
#include "formats/GzipHeader.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Makes the fixed ten bytes: magic and method, the flags, a time stored low byte first (10 32 54
// 76 reads as 0x76543210), a zero byte and system 3. Optional fields and data follow in rest.
std::string Header(uint8_t flags, const std::string& rest) {
    std::string h =
        std::string("\x1f\x8b\x08", 3) + char(flags) + std::string("\x10\x32\x54\x76\x00\x03", 6);
    return h + rest;
}
GzipParse Parse(const std::string& s, GzipHeader& h, size_t maxText = 4096) {
    return ParseGzipHeader(reinterpret_cast<const uint8_t*>(s.data()), s.size(), h, maxText);
}
}  // namespace

TEST(GzipHeaderTest, ParsesOptionalFields) {
    struct Case {
        const char* label;
        std::string bytes;
        GzipParse expected;
        const char* name;
        size_t headerSize;
    };
    // Data after the header does not count: a.txt and its zero make 10 + 6 = 16. Flags 0x1E add 2
    // + 3 bytes of extra field, 2 each for name and comment, and a 2-byte CRC: 21.
    const Case cases[] = {
        {"minimal", Header(0, "DATA"), GzipParse::Ok, "", 10},
        {"name", Header(0x08, std::string("a.txt\0DATA", 10)), GzipParse::Ok, "a.txt", 16},
        {"extra, name, comment, header crc",
         Header(0x1E, std::string("\x03\x00xyzn\0c\0\x12\x34", 12)), GzipParse::Ok, "n", 21},
        {"name without its end", Header(0x08, "abc"), GzipParse::NeedMore, "", 0},
        {"extra longer than the bytes", Header(0x04, std::string("\xff\x00", 2)),
         GzipParse::NeedMore, "", 0},
        {"short", std::string("\x1f\x8b\x08\x00", 4), GzipParse::NeedMore, "", 0},
        {"wrong magic", std::string("\x1f\x8c\x08\x00\0\0\0\0\0\0", 10), GzipParse::Bad, "", 0},
        {"not deflate", std::string("\x1f\x8b\x07\x00\0\0\0\0\0\0", 10), GzipParse::Bad, "", 0},
        {"reserved flag", Header(0x20, ""), GzipParse::Bad, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GzipHeader h;
        ASSERT_EQ(Parse(c.bytes, h), c.expected);
        if (c.expected == GzipParse::Ok) {
            EXPECT_EQ(h.name, c.name);
            EXPECT_EQ(h.headerSize, c.headerSize);
            EXPECT_EQ(h.mtime, 0x76543210u);
            EXPECT_EQ(h.os, 3);
        }
    }
}

TEST(GzipHeaderTest, LongNamesAreCutAndTextIsDecoded) {
    GzipHeader h;
    const std::string longName(10000, 'n');
    ASSERT_EQ(Parse(Header(0x08, longName + std::string(1, '\0')), h, 100), GzipParse::Ok);
    EXPECT_EQ(h.name.size(), 100u);
    // The limit shortens the kept text but not the size, which still counts all 10000 letters and
    // the zero. Otherwise the data would seem to start inside the name.
    EXPECT_EQ(h.headerSize, 10u + 10001u);
    EXPECT_EQ(GzipNameText("\xc3\xa9t\xc3\xa9"), u"\u00e9t\u00e9");  // UTF-8
    // The byte E9 followed by t is not valid UTF-8, so each byte is taken as one character.
    EXPECT_EQ(GzipNameText("\xe9t\xe9"), u"\u00e9t\u00e9");          // ISO 8859-1

    GzipTrailer t;
    const uint8_t tail[] = {9, 9, 0x78, 0x56, 0x34, 0x12, 0x05, 0, 0, 0};
    // The last eight bytes are read, so the two leading nines are passed over; seven bytes are too
    // few.
    ASSERT_TRUE(ParseGzipTrailer(tail, sizeof(tail), t));
    EXPECT_EQ(t.crc, 0x12345678u);
    EXPECT_EQ(t.isize, 5u);
    EXPECT_FALSE(ParseGzipTrailer(tail, 7, t));
}
