// The Reply writer against the Replies the real WSJT-X 2.6.1 accepted: each
// Decode it sent, taken as the receiver takes it, gives back a Reply equal
// byte for byte to the one it acted on; and the datagram stays whole at the
// table's longest fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "activity_state.h"
#include "decode_table.h"
#include "receiver.h"
#include "reply_writer.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

std::vector<uint8_t> Capture(const std::string& name) {
    return test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/" + name + ".bin");
}

void Receive(const std::vector<uint8_t>& d, uint16_t port) {
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    test::CaptureStdout(
        [&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()), 0x7F000001u, port); });
}

struct AcceptedCase {
    const char* name;
    const char* decode;  // the Decode WSJT-X sent (reply_src_decode_*)
    const char* reply;   // the Reply it accepted for it
    const char* call;    // the sender's call
    const char* id;      // the Id the Reply names (the Id is not checked by WSJT-X)
    uint32_t schema;     // the schema the Reply is written in
};

class ReplyWriter : public test::TableTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(ReplyWriter, EchoesTheDecodeAsTheAcceptedReply) {
    const AcceptedCase& c = GetParam();
    std::vector<uint8_t> decode = Capture(std::string("reply_src_decode_") + c.decode);
    std::vector<uint8_t> accepted = Capture(std::string("reply_") + c.reply);
    ASSERT_FALSE(decode.empty());
    ASSERT_FALSE(accepted.empty());
    // A decode is kept only for the calls of active squares: the non-CQ
    // message has no grid, so its call's square comes from an earlier report.
    ReportGrid("IO91", "G4ZPQ");
    Receive(decode, 32914);

    LockEnter(&activity.lock);
    const DecodeInstance* instance = nullptr;
    const KeptDecode* kept = nullptr;
    ASSERT_EQ(FindReplyDecode(c.call, std::strlen(c.call), nullptr, 0, &instance, &kept), ReplyLookup::found);
    EXPECT_EQ(instance->source.port, 32914);
    EXPECT_EQ(instance->source.address, 0x7F000001u);
    uint8_t out[kReplyCapacity];
    size_t length = WriteReply(c.schema, c.id, std::strlen(c.id), kept->decode, out);
    LockLeave(&activity.lock);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), accepted);
}

// Every accepted Reply that was copied from its Decode unchanged, and r09
// (another Id) and r20 (schema 3), which differ from the Decode only there.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReplyWriter,
    ::testing::Values(AcceptedCase{"CqJa1zkm", "cq_ja1zkm", "r01_baseline_ja1zkm_accepted", "JA1ZKM", "WSJT-X", 2},
                      AcceptedCase{"QuickCall", "cq_ja1zkm", "r32_quickcall_on_accepted", "JA1ZKM", "WSJT-X", 2},
                      AcceptedCase{"Schema3", "cq_ja1zkm", "r20_schema3_accepted", "JA1ZKM", "WSJT-X", 3},
                      AcceptedCase{"OtherId", "cq_w2kxy", "r09_id_other_accepted", "W2KXY", "Kelvora", 2},
                      AcceptedCase{"NotCq", "w2kqr_g4zpq_not_cq", "r16_non_cq_W2KQR_G4ZPQ_accepted", "G4ZPQ", "WSJT-X",
                                   2},
                      AcceptedCase{"Qrz", "qrz_w2kdd", "r17_qrz_W2KDD_accepted", "W2KDD", "WSJT-X", 2},
                      AcceptedCase{"CqPota", "cq_pota_w2kpa", "r18_cq_pota_W2KPA_accepted", "W2KPA", "WSJT-X", 2},
                      AcceptedCase{"CqDx", "cq_dx_g4zww", "r19_cq_dx_G4ZWW_accepted", "G4ZWW", "WSJT-X", 2},
                      AcceptedCase{"NegativeZeroDt", "cq_g4ztt_dt_negzero", "r22_dt_negative_zero_exact_accepted",
                                   "G4ZTT", "WSJT-X", 3}),
    [](const ::testing::TestParamInfo<AcceptedCase>& param) { return std::string(param.param.name); });

uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Fields at the table's capacities (and lengths beyond them) give a datagram
// that fits kReplyCapacity and parses to its end: each string's length is
// that of the bytes that follow, and the last two bytes are Low confidence
// and Modifiers. Any schema but 3 is written as 2, which every WSJT-X reads.
TEST(ReplyWriterBounds, LongestFieldsStayWhole) {
    HeardDecode d{};
    d.modeLength = 255;
    d.messageLength = 255;
    std::memset(d.mode, 'M', sizeof d.mode);
    std::memset(d.message, 'T', sizeof d.message);
    d.lowConfidence = 1;
    std::string id(200, 'I');
    for (uint32_t schema : {0u, 2u, 3u, 4u}) {
        std::vector<uint8_t> out(kReplyCapacity);
        size_t length = WriteReply(schema, id.data(), id.size(), d, out.data());
        ASSERT_LE(length, kReplyCapacity);
        const uint8_t* p = out.data();
        EXPECT_EQ(Get32(p), 0xADBCCBDAu);
        EXPECT_EQ(Get32(p + 4), schema == 3 ? 3u : 2u);
        EXPECT_EQ(Get32(p + 8), kMessageTypeReply);
        size_t at = 12;
        // The texts are cut to what the tables hold, terminators aside.
        EXPECT_EQ(Get32(p + at), kInstanceIdCapacity - 1);
        at += 4 + Get32(p + at);  // Id
        at += 4 + 4 + 8 + 4;      // Time, snr, Delta time, Delta frequency
        EXPECT_EQ(Get32(p + at), kDecodeModeCapacity - 1);
        at += 4 + Get32(p + at);  // Mode
        EXPECT_EQ(Get32(p + at), kDecodeMessageCapacity - 1);
        at += 4 + Get32(p + at);  // Message
        ASSERT_EQ(at + 2, length);
        EXPECT_EQ(p[at], 1);
        EXPECT_EQ(p[at + 1], 0);
    }
}

}  // namespace
}  // namespace kelvora
