// The shared datagram encoder against WSJT-X itself: what it builds for the
// fields of a real datagram (Heartbeat, Decode, Status, Close, Clear,
// WSPRDecode) must be that datagram, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datagram_builder.h"
#include "test_support.h"

namespace kelvora {
namespace {

test::DecodeFields RealDecode(uint32_t timeMs, int32_t snr, uint32_t deltaFrequency, const std::string& mode) {
    test::DecodeFields fields;
    fields.timeMs = timeMs;
    fields.snr = snr;
    fields.deltaTime = -0.1f;
    fields.deltaFrequency = deltaFrequency;
    fields.mode = mode;
    fields.offAir = true;  // WSJT-X decoded recorded audio files
    return fields;
}

TEST(DatagramBuilder, BuildsWhatWsjtx261Sent) {
    struct Case {
        const char* file;
        std::vector<uint8_t> built;
    };
    const Case cases[] = {
        {"wsjtx261xvfb_0001_heartbeat.bin", test::HeartbeatDatagram()},
        {"wsjtx261xvfb_0004_decode.bin", test::DecodeDatagram("K1ABC W9XYZ R-09", RealDecode(36900000, -5, 1200, "~"))},
        // JT4: a two-byte Mode and a text padded to its end with the "f" annotation.
        {"wsjtx261xvfb_0087_decode.bin",
         test::DecodeDatagram("CQ K1ABC FN42" + std::string(24, ' ') + "f", RealDecode(37320000, -14, 1501, "$*"))},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> real = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx/" + c.file);
        ASSERT_FALSE(real.empty()) << c.file;
        EXPECT_EQ(c.built, real) << c.file;
    }
}

test::StatusFields RealStatus(uint64_t dialHz, bool decoding, uint32_t schema) {
    test::StatusFields fields;
    fields.dialHz = dialHz;
    fields.decoding = decoding;
    fields.schema = schema;
    return fields;
}

// WSJT-X 2.6.1 without a radio (dial 0, schema 2), then on 20 m after a
// server answered (schema 3), idle and decoding; its Close of each schema;
// its Clear when Band Activity was erased, in FT8 and in WSPR (no Window).
TEST(DatagramBuilder, BuildsTheStatusCloseAndClearWsjtx261Sent) {
    struct Case {
        const char* file;
        std::vector<uint8_t> built;
    };
    const Case cases[] = {
        {"wsjtx261xvfb_0002_status.bin", test::StatusDatagram(RealStatus(0, false, 2))},
        {"wsjtx261xvfb_0061_status.bin", test::StatusDatagram(RealStatus(14074000, false, 3))},
        {"wsjtx261xvfb_0062_status.bin", test::StatusDatagram(RealStatus(14074000, true, 3))},
        {"wsjtx261xvfb_0013_close.bin", test::CloseDatagram("WSJT-X", 2)},
        {"wsjtx261xvfb_0076_close.bin", test::CloseDatagram("WSJT-X", 3)},
        {"wsjtx261xvfb_0092_clear.bin", test::ClearDatagram("WSJT-X", -1, 2)},
        {"../wsjtx-more/wspr_clear_after_erase.bin", test::ClearDatagram("WSJT-X", -1, 2)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> real = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx/" + c.file);
        ASSERT_FALSE(real.empty()) << c.file;
        EXPECT_EQ(c.built, real) << c.file;
    }
}

// WSJT-X 2.6.1's WSPR spots from a file it opened (Frequency the audio
// offset alone, off air), one with a grid and a compound call with its drift.
TEST(DatagramBuilder, BuildsTheWsprSpotsWsjtx261Sent) {
    auto fromFile = [](uint64_t hz, int32_t snr, int32_t drift, const std::string& grid, int32_t power) {
        test::WsprFields fields;
        fields.hz = hz;
        fields.snr = snr;
        fields.drift = drift;
        fields.grid = grid;
        fields.power = power;
        fields.offAir = true;
        return fields;
    };
    struct Case {
        const char* file;
        std::vector<uint8_t> built;
    };
    const Case cases[] = {
        {"wspr_1800_1_w2kxy_fn31.bin", test::WsprDatagram("W2KXY", fromFile(1440, -14, 0, "FN31", 37))},
        {"wspr_1800_5_g4ztt-p_type2_drift2.bin", test::WsprDatagram("G4ZTT/P", fromFile(1560, -12, 2, "", 27))},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> real = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/" + c.file);
        ASSERT_FALSE(real.empty()) << c.file;
        EXPECT_EQ(c.built, real) << c.file;
    }
}

// The body without the fields after the DE grid ends at the last recorded
// field end; a field's own length can be replaced by any other.
TEST(DatagramBuilder, StatusFieldEndsAndHostileLengths) {
    test::StatusFields fields;
    fields.tail = false;
    std::vector<test::FieldEnd> ends;
    std::vector<uint8_t> body = test::StatusBody(fields, &ends);
    ASSERT_EQ(ends.size(), 13u);
    EXPECT_EQ(ends.front().name, "Id");
    EXPECT_EQ(ends.front().offset, 10u);
    EXPECT_EQ(ends.back().name, "DE grid");
    EXPECT_EQ(ends.back().offset, body.size());
    EXPECT_EQ(test::DatagramWriter().Field(test::FieldWithLength(0x7FFFFFFF, "ab")).bytes,
              (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b'}));
    EXPECT_EQ(test::DatagramWriter().Field(test::NullField()).bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(DatagramBuilder, WritesEachFieldBigEndian) {
    test::DatagramWriter writer;
    writer.U8(0x01)
        .Bool(true)
        .U32(0x02030405)
        .I32(-2)
        .U64(0x060708090A0B0C0Du)
        .Double(1.0)
        .String("ab")
        .String("")
        .NullString()
        .Bytes("xy")
        .Cut(44);
    // clang-format off
    const std::vector<uint8_t> expected = {
        0x01, 0x01,                                            // U8, Bool
        0x02, 0x03, 0x04, 0x05,                                // U32
        0xFF, 0xFF, 0xFF, 0xFE,                                // I32
        0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,        // U64
        0x3F, 0xF0, 0, 0, 0, 0, 0, 0,                          // Double 1.0
        // clang-format on
        0, 0, 0, 2, 'a', 'b',    // String
        0, 0, 0, 0,              // empty String
        0xFF, 0xFF, 0xFF, 0xFF,  // NullString
        'x', 'y',                // Bytes
        0, 0,                    // Cut pads
    };
    EXPECT_EQ(writer.bytes, expected);
    EXPECT_EQ(test::HeaderDatagram(test::kClose, 3),
              (std::vector<uint8_t>{0xAD, 0xBC, 0xCB, 0xDA, 0, 0, 0, 3, 0, 0, 0, 6}));
}

}  // namespace
}  // namespace kelvora
