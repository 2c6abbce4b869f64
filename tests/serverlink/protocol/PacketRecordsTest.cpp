// Field offsets of every record and header view against the wire tables. The expected layouts
// below are written from the tables alone, not from the layout constants of the code.
#include "serverlink/protocol/PacketProtocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace {

// One run of bytes that a record's table names: where it starts, how many bytes it has, and the
// pattern that goes there. Only the low `width` bytes of `bits` are used, so {"+12", 12, 4,
// 0xFFFFFFF9} puts F9 FF FF FF at bytes 12 to 15.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t width;
    std::uint64_t bits;  // the value's bit pattern, written little-endian in `width` bytes
};

// The double's IEEE bit pattern, taken through memcpy so the expected bytes are those the value
// really has in memory. Writing 46000.25 as an integer would give a different pattern.
std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Two's complement: -2 gives 0xFFFFFFFFFFFFFFFE, so a field of any width takes the right low bytes
// from it.
std::uint64_t Bits(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// Builds the expected image of a record from zeros, writing byte i of each field as bits >> 8i.
// For example, {"command", 8, 2, 0x00F3} sets byte 8 to F3 and byte 9 to 00. at() throws on a
// field that runs past `size`, so a wrong table fails the test instead of writing outside the
// vector. Where two fields overlap, the later one wins.
std::vector<std::uint8_t> BytesOf(std::size_t size, const std::vector<Field>& fields) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (const Field& f : fields)
        for (std::size_t i = 0; i < f.width; ++i) bytes.at(f.offset + i) = static_cast<std::uint8_t>(f.bits >> (8 * i));
    return bytes;
}

// Every field sits where the table says, and every byte no field covers (padding) is zero.
void ExpectLayout(const std::vector<std::uint8_t>& encoded, std::size_t size, const std::vector<Field>& fields) {
    // Stops the test on a wrong size before the loop below reads `encoded` at the table's offsets,
    // which would run past a short buffer.
    ASSERT_EQ(encoded.size(), size);
    const std::vector<std::uint8_t> expected = BytesOf(size, fields);
    // Field by field first, so a failure names the field and the byte inside it. The whole-vector
    // compare after the loop then catches what this loop cannot see, a set byte in the padding.
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        for (std::size_t i = 0; i < f.width; ++i) EXPECT_EQ(encoded[f.offset + i], expected[f.offset + i]) << "byte " << i;
    }
    EXPECT_EQ(encoded, expected) << "a byte outside the named fields is set";
}

// Decoding the bytes and encoding them again must give the same bytes. One byte too few and a null
// pointer must both be refused. The caller must pass a non-empty vector, because `bytes.size() -
// 1` would wrap on an empty one.
template <typename Record>
void ExpectRoundTrip(const std::vector<std::uint8_t>& bytes) {
    Record decoded;
    ASSERT_TRUE(zor::DecodeRecord(bytes.data(), bytes.size(), decoded));
    std::vector<std::uint8_t> again;
    zor::AppendRecord(again, decoded);
    EXPECT_EQ(again, bytes);
    // `decoded` is reused here: only the refusals' return values are checked, not what they leave
    // in the record.
    EXPECT_FALSE(zor::DecodeRecord(bytes.data(), bytes.size() - 1, decoded));
    EXPECT_FALSE(zor::DecodeRecord(nullptr, bytes.size(), decoded));
}

// The 80-byte header has no padding: its fields cover bytes 0 to 79 back to back, so every byte of
// the encoding is checked by name.
TEST(PacketRecords, HeaderFieldsAtTheirOffsets) {
    zor::PacketHeader h;
    h.totalLength = 0x01020304;
    h.command = 0x00F3;
    h.protocolWord = 715;
    // A negative value must appear in two's complement: -7 is expected as F9 FF FF FF.
    h.at12 = -7;
    h.at16 = 46000.25;
    h.at24 = 0x11223344;
    h.at28 = -1;
    h.at32 = 0x21;
    h.at36 = 0x22;
    h.at40 = 0x23;
    h.at44 = 0x24;
    h.at48 = 0x25;
    h.at52 = 0x26;
    h.at56 = 45999.5;
    h.at64 = 46001.75;
    // Eight bytes with no terminator. Read as two little-endian words, 'a' is the lowest byte of
    // the first word.
    std::memcpy(h.accessCode.data(), "abcdefgh", 8);
    const std::vector<Field> fields = {
        {"magic", 0, 4, 0x00171196},       {"total length", 4, 4, 0x01020304},
        {"command", 8, 2, 0x00F3},         {"protocol word", 10, 2, 715},
        {"+12", 12, 4, 0xFFFFFFF9},        {"+16", 16, 8, Bits(46000.25)},
        {"+24", 24, 4, 0x11223344},        {"+28", 28, 4, 0xFFFFFFFF},
        {"+32", 32, 4, 0x21},              {"+36", 36, 4, 0x22},
        {"+40", 40, 4, 0x23},              {"+44", 44, 4, 0x24},
        {"+48", 48, 4, 0x25},              {"+52", 52, 4, 0x26},
        {"+56", 56, 8, Bits(45999.5)},     {"+64", 64, 8, Bits(46001.75)},
        {"access code 0-3", 72, 4, 0x64636261}, {"access code 4-7", 76, 4, 0x68676665},
    };
    std::vector<std::uint8_t> encoded;
    zor::AppendHeader(encoded, h);
    ExpectLayout(encoded, 80, fields);

    // The fixed-array encoder must give the same 80 bytes as the appending one, so the two cannot
    // drift apart.
    std::uint8_t fixed[zor::kHeaderSize];
    zor::EncodeHeader(h, fixed);
    EXPECT_EQ(std::vector<std::uint8_t>(fixed, fixed + 80), encoded);

    // A decoded header must encode back to the same bytes. A buffer of 79 bytes, one short of a
    // header, must be refused.
    const auto decoded = zor::DecodeHeader(encoded.data(), encoded.size());
    ASSERT_TRUE(decoded);
    std::vector<std::uint8_t> again;
    zor::AppendHeader(again, *decoded);
    EXPECT_EQ(again, encoded);
    // Checks that the reader sign-extends: FF FF FF FF must read back as -1, not as 4294967295.
    EXPECT_EQ(decoded->at28, -1);
    EXPECT_EQ(decoded->protocolWord, 715);
    EXPECT_FALSE(zor::DecodeHeader(encoded.data(), 79));
}

// The 152-byte server record: three 4-byte words, then 128 flag bytes at 12 to 139, 4 rights bytes
// at 140 to 143, and 8 reserved bytes ending at 151. The rights {0, 1, 0, 1} are single bytes,
// which is why they read as 0x01000100 when taken as one little-endian word.
TEST(PacketRecords, ServerDataFieldsAtTheirOffsets) {
    zor::TServerData d;
    d.firstCamera = 16;
    d.lastCamera = 31;
    d.cameraCount = 16;
    d.cameraFlags[0] = 1;
    d.cameraFlags[127] = 0x7F;
    d.rights = {0, 1, 0, 1};
    d.reserved[7] = 0x5A;
    const std::vector<Field> fields = {
        {"first", 0, 4, 16},          {"last", 4, 4, 31},          {"count", 8, 4, 16},
        {"flag 0", 12, 1, 1},         {"flag 127", 139, 1, 0x7F},  {"rights", 140, 4, 0x01000100},
        {"reserved end", 151, 1, 0x5A},
    };
    std::vector<std::uint8_t> encoded;
    zor::AppendRecord(encoded, d);
    ExpectLayout(encoded, 152, fields);
    ExpectRoundTrip<zor::TServerData>(encoded);
}

// The first 48 bytes shared by the plain and the extended live records. On the wire, part 4 comes
// before part 3.
std::vector<Field> CamReqFields() {
    return {
        {"camera", 0, 4, 5},          {"width", 4, 4, 640},       {"height", 8, 4, 480},
        {"+12", 12, 4, 9},            {"part 4", 16, 4, 300},     {"part 3", 20, 4, 12000},
        {"time", 24, 8, Bits(46000.5)}, {"frame id", 32, 4, 77},  {"part 1", 36, 4, 11},
        {"part 2", 40, 4, 22},        {"part 5", 44, 4, 55},
    };
}

// Takes the base type, so the same values fill the extended record in the test below. Each value
// matches its entry in CamReqFields.
void FillCamReq(zor::TRealCamReqFromServer& r) {
    r.camera = 5;
    r.width = 640;
    r.height = 480;
    // Set to a nonzero value to show that the field is carried through as given, not forced to
    // zero on encode.
    r.zero12 = 9;
    r.part4Length = 300;
    r.part3Length = 12000;
    r.time = 46000.5;
    r.frameId = 77;
    r.part1Length = 11;
    r.part2Length = 22;
    r.part5Length = 55;
}

TEST(PacketRecords, LiveRecordFieldsAtTheirOffsets) {
    zor::TRealCamReqFromServer r;
    FillCamReq(r);
    std::vector<std::uint8_t> encoded;
    zor::AppendRecord(encoded, r);
    ExpectLayout(encoded, 48, CamReqFields());
    ExpectRoundTrip<zor::TRealCamReqFromServer>(encoded);
}

// The extended record is 72 bytes: a 2-byte marker at 48, 14 bytes at 50 to 63 (index 13 lands on
// 63), part 6 at 64, and 4 bytes at 68 to 71.
TEST(PacketRecords, ExtendedLiveRecordFieldsAtTheirOffsets) {
    zor::TRealCamReqFromServerEX r;
    FillCamReq(r);
    r.extendedMarker = 1;
    r.zero50[13] = 0x33;
    r.part6Length = 66;
    r.zero68[0] = 0x44;
    std::vector<Field> fields = CamReqFields();
    fields.push_back({"marker", 48, 2, 1});
    fields.push_back({"zero 63", 63, 1, 0x33});
    fields.push_back({"part 6", 64, 4, 66});
    fields.push_back({"zero 68", 68, 1, 0x44});
    std::vector<std::uint8_t> encoded;
    zor::AppendRecord(encoded, r);
    ExpectLayout(encoded, 72, fields);
    ExpectRoundTrip<zor::TRealCamReqFromServerEX>(encoded);

    // The 48-byte form of an extended record is its first 48 bytes.
    std::vector<std::uint8_t> shortForm;
    // The cast makes overload resolution pick the base record's encoder, which writes only its 48
    // bytes.
    zor::AppendRecord(shortForm, static_cast<const zor::TRealCamReqFromServer&>(r));
    EXPECT_EQ(shortForm, std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + 48));
}

// 128 entries of 12 bytes fill the 1536 bytes with nothing before them. So entry 1 starts at 12,
// and the last byte of entry 127 is 127 × 12 + 11 = 1535. value4 is two bytes wide: -2 gives FE
// FF.
TEST(PacketRecords, StatusEntriesAtTheirOffsets) {
    zor::TCamStatusData s;
    zor::TCamStatusEntry& e = s.entries[1];
    e.byte0 = 1;
    e.byte1 = 2;
    e.byte2 = 3;
    e.byte3 = 4;
    e.value4 = -2;
    e.byte6 = 6;
    e.byte7 = 7;
    e.value8 = 0x1234;
    e.byte10 = 10;
    e.byte11 = 11;
    s.entries[127].byte11 = 0xEE;
    const std::vector<Field> fields = {
        {"+0", 12, 1, 1},   {"+1", 13, 1, 2},        {"+2", 14, 1, 3},     {"+3", 15, 1, 4},
        {"+4", 16, 2, 0xFFFE}, {"+6", 18, 1, 6},     {"+7", 19, 1, 7},     {"+8", 20, 2, 0x1234},
        {"+10", 22, 1, 10}, {"+11", 23, 1, 11},      {"last entry +11", 1535, 1, 0xEE},
    };
    std::vector<std::uint8_t> encoded;
    zor::AppendRecord(encoded, s);
    ExpectLayout(encoded, 1536, fields);
    ExpectRoundTrip<zor::TCamStatusData>(encoded);
    // One entry decodes and encodes on its own from its 12-byte slice.
    ExpectRoundTrip<zor::TCamStatusEntry>(std::vector<std::uint8_t>(encoded.begin() + 12, encoded.begin() + 24));
}

// The alarm record is 40 bytes. Bytes 1, 6 to 7, 20 to 23 and 36 to 39 belong to no field, so
// ExpectLayout requires them to be zero.
TEST(PacketRecords, AlarmFieldsAtTheirOffsets) {
    zor::TCamAlarmData a;
    a.alarmState = 1;
    a.valueA = -3;
    a.valueB = 0x0102;
    a.valueC = 0x0102030405060708;
    a.valueD = -100;
    a.valueE = -2;
    a.flagF = 1;
    a.flagG = 1;
    const std::vector<Field> fields = {
        {"state", 0, 1, 1},
        {"A", 2, 2, 0xFFFD},
        {"B", 4, 2, 0x0102},
        {"C", 8, 8, 0x0102030405060708},
        {"D", 16, 4, 0xFFFFFF9C},
        {"E", 24, 8, Bits(std::int64_t{-2})},
        {"F", 32, 2, 1},
        {"G", 34, 2, 1},
    };
    std::vector<std::uint8_t> encoded;
    zor::AppendRecord(encoded, a);
    ExpectLayout(encoded, 40, fields);
    ExpectRoundTrip<zor::TCamAlarmData>(encoded);
}

// One field of a header view: its place and its value's bit pattern, little-endian.
template <typename View>
struct ViewField {
    const char* name;
    std::size_t offset;
    // The three kinds of field a header view holds. The pointer to member lets one table drive
    // both the write and the read of a view.
    std::variant<std::int32_t View::*, double View::*, std::array<char, 8> View::*> member;
    std::uint64_t bits;
};

// Keeps only the low 32 bits of the pattern.
void SetBits(std::int32_t& value, std::uint64_t bits) { value = static_cast<std::int32_t>(bits); }
void SetBits(double& value, std::uint64_t bits) { std::memcpy(&value, &bits, sizeof value); }
// Byte i of the array takes bits >> 8i, the order in which the header stores the code.
void SetBits(std::array<char, 8>& value, std::uint64_t bits) {
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(bits >> (8 * i));
}

// Casting through uint32 keeps -1 as 0xFFFFFFFF instead of sign-extending it to 64 bits, so it
// matches the 32-bit patterns in the tables.
std::uint64_t BitsOf(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::uint64_t BitsOf(double value) { return Bits(value); }
// Each char goes through uint8 first. Where char is signed, a byte of 0x80 or more would otherwise
// sign-extend and set the high bits of `bits`.
std::uint64_t BitsOf(const std::array<char, 8>& value) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < value.size(); ++i)
        bits |= std::uint64_t{static_cast<std::uint8_t>(value[i])} << (8 * i);
    return bits;
}

// Calls `use` with the field's member pointer. A member wider than its view cannot be one of
// its fields; leaving those types out spares a small view the compiler's out-of-bounds warning.
template <typename View, typename Use>
void VisitMember(const ViewField<View>& field, Use use) {
    // std::visit calls the lambda with the pointer that the variant holds. `if constexpr` drops
    // the call for a member type larger than the whole view, so that branch is never compiled for
    // that view.
    std::visit(
        [&](auto member) {
            using Member = std::remove_reference_t<decltype(std::declval<View&>().*member)>;
            if constexpr (sizeof(Member) <= sizeof(View)) use(member);
        },
        field.member);
}

// Written over a header whose every byte is 0xA5, the view sets its fields' bytes and no
// other; read back from those bytes, it finds every value.
template <typename View>
void ExpectViewAtOffsets(const std::vector<ViewField<View>>& fields) {
    // The expected header is 0xA5 everywhere except the view's own fields, which take their
    // little-endian patterns.
    std::vector<std::uint8_t> expected(zor::kHeaderSize, 0xA5);
    View view;
    for (const ViewField<View>& f : fields) {
        VisitMember(f, [&](auto member) {
            SetBits(view.*member, f.bits);
            // The width comes from the member itself: 4 for an int32, 8 for a double or the code
            // array.
            for (std::size_t i = 0; i < sizeof(view.*member); ++i)
                expected.at(f.offset + i) = static_cast<std::uint8_t>(f.bits >> (8 * i));
        });
    }
    const std::vector<std::uint8_t> other(zor::kHeaderSize, 0xA5);
    // Starting from a header whose every byte reads 0xA5, the first four included, WriteView must
    // change only the view's bytes. Every other byte must encode back as it was read.
    zor::PacketHeader header = *zor::DecodeHeader(other.data(), other.size());
    zor::WriteView(header, view);
    std::vector<std::uint8_t> encoded;
    zor::AppendHeader(encoded, header);
    for (std::size_t at = 0; at < zor::kHeaderSize; ++at) EXPECT_EQ(encoded[at], expected[at]) << "byte " << at;

    // The read is checked against the expected bytes, not against the write's output, so a
    // matching mistake in both directions cannot cancel out.
    const View decoded = zor::ReadView<View>(*zor::DecodeHeader(expected.data(), expected.size()));
    for (const ViewField<View>& f : fields) {
        SCOPED_TRACE(f.name);
        VisitMember(f, [&](auto member) { EXPECT_EQ(BitsOf(decoded.*member), f.bits); });
    }
}

// The code's eight bytes must land at 72 to 79, the last eight of the header.
TEST(HeaderViews, LoginRequest) {
    using V = zor::LoginRequest;
    ExpectViewAtOffsets<V>({
        {"now", 16, &V::now, Bits(46000.25)},
        {"client kind", 52, &V::clientKind, 2},
        {"access code", 72, &V::accessCode, 0x6867666564636261},  // "abcdefgh"
    });
}

TEST(HeaderViews, LoginReply) {
    using V = zor::LoginReply;
    ExpectViewAtOffsets<V>({
        {"marker", 12, &V::marker, 0x0B0C0D0E},
        {"part 1", 24, &V::serverDataLength, 152},
        {"result", 28, &V::result, 1},
        {"part 2", 32, &V::secondPartLength, 9999999},
    });
}

// 0xFFFFFFFF at +52 checks that a field carried back unread keeps all 32 bits.
TEST(HeaderViews, ArchiveIndexRequest) {
    using V = zor::ArchiveIndexRequest;
    ExpectViewAtOffsets<V>({
        {"minutes", 28, &V::minuteCount, 1440},  {"first camera", 32, &V::firstCamera, 3},
        {"last camera", 36, &V::lastCamera, 9},  {"+52", 52, &V::passedBack52, 0xFFFFFFFF},
        {"begin", 56, &V::begin, Bits(46000.0)}, {"end", 64, &V::end, Bits(46001.0)},
    });
}

TEST(HeaderViews, ArchiveIndexReply) {
    using V = zor::ArchiveIndexReply;
    ExpectViewAtOffsets<V>({
        {"part", 24, &V::partLength, 2880},
        {"minutes", 28, &V::minuteCount, 1440},
        {"result", 32, &V::result, 1},
        {"last camera", 36, &V::lastCamera, 9},
        {"+52", 52, &V::passedBack52, 7},
        {"begin", 56, &V::begin, Bits(46000.0)},
        {"end", 64, &V::end, Bits(46001.0)},
    });
}

TEST(HeaderViews, LivePicturesRequest) {
    using V = zor::LivePicturesRequest;
    ExpectViewAtOffsets<V>({
        {"records", 12, &V::recordCount, 2},
        {"now", 16, &V::now, Bits(46000.5)},
        {"record block", 24, &V::recordBlockLength, 144},
        {"stream word", 28, &V::streamWord, 0x10001},
    });
}

TEST(HeaderViews, LivePicturesReply) {
    using V = zor::LivePicturesReply;
    ExpectViewAtOffsets<V>({
        {"records", 12, &V::recordCount, 3},
        {"record block", 24, &V::recordBlockLength, 216},
        {"result", 28, &V::result, 0xFFFFFFFF},  // -1: nothing new
        {"count for the caller", 52, &V::countForCaller, 5},
    });
}

TEST(HeaderViews, SinglePictureRequest) {
    using V = zor::SinglePictureRequest;
    ExpectViewAtOffsets<V>({{"camera", 12, &V::camera, 4}, {"last time", 16, &V::lastTime, Bits(46000.75)}});
}

TEST(HeaderViews, SinglePictureReply) {
    using V = zor::SinglePictureReply;
    ExpectViewAtOffsets<V>({
        {"camera", 12, &V::camera, 4},
        {"time", 16, &V::time, Bits(46000.8)},
        {"picture", 24, &V::pictureLength, 12345},
    });
}

TEST(HeaderViews, ArchiveOpenReply) {
    using V = zor::ArchiveOpenReply;
    ExpectViewAtOffsets<V>({{"result", 24, &V::result, 1}});
}

TEST(HeaderViews, ArchiveInfo) {
    using V = zor::ArchiveInfo;
    ExpectViewAtOffsets<V>({{"begin", 56, &V::begin, Bits(45990.5)}, {"end", 64, &V::end, Bits(46000.25)}});
}

TEST(HeaderViews, ArchiveFindRequest) {
    using V = zor::ArchiveFindRequest;
    ExpectViewAtOffsets<V>({{"time", 16, &V::time, Bits(46000.3)}, {"direction", 28, &V::direction, 1}});
}

TEST(HeaderViews, ArchiveFindReply) {
    using V = zor::ArchiveFindReply;
    ExpectViewAtOffsets<V>({
        {"time found", 16, &V::timeFound, Bits(46000.4)},
        {"result", 24, &V::result, 0xFFFFFFFF},  // -1: nothing there
    });
}

// Nine fields, 24 to 55, written back to back: each must keep its own four bytes, and the double
// at 16 its eight.
TEST(HeaderViews, ArchiveFrameRequest) {
    using V = zor::ArchiveFrameRequest;
    ExpectViewAtOffsets<V>({
        {"time", 16, &V::time, Bits(46000.1)},       {"cameras", 24, &V::cameraCount, 16},
        {"largest frame", 28, &V::largestFrameSize, 1 << 20}, {"camera", 32, &V::camera, 5},
        {"flags", 36, &V::flags, 0x100},             {"part B", 40, &V::blockLength, 4096},
        {"part A", 44, &V::pictureLength, 65536},    {"width", 48, &V::width, 640},
        {"height", 52, &V::height, 480},
    });
}

TEST(HeaderViews, ArchiveFrameReply) {
    using V = zor::ArchiveFrameReply;
    ExpectViewAtOffsets<V>({
        {"time", 16, &V::time, Bits(46000.2)},   {"present", 24, &V::present, 1},
        {"camera", 32, &V::camera, 9999},        {"flags", 36, &V::flags, 0x101},
        {"part B", 40, &V::blockLength, 300},    {"part A", 44, &V::pictureLength, 20000},
    });
}

// Odd offsets check that the helpers need no alignment. The int32 at 1 covers bytes 1 to 4, but
// the double at 3 to 10 then overwrites bytes 3 and 4, so only bytes 1 and 2 can still show FE FF.
// The double's top byte lands on byte 10, the last one of the buffer.
TEST(PacketRecords, LittleEndianHelpersWorkUnaligned) {
    std::uint8_t buffer[11] = {};
    zor::WriteLE<std::int32_t>(buffer + 1, -2);
    zor::WriteLE<double>(buffer + 3, 1.0);
    EXPECT_EQ(buffer[1], 0xFE);
    EXPECT_EQ(buffer[2], 0xFF);
    EXPECT_EQ(buffer[10], 0x3F);  // 1.0 is 3FF0 0000 0000 0000
    EXPECT_EQ(buffer[9], 0xF0);
    EXPECT_EQ(zor::ReadLE<double>(buffer + 3), 1.0);
    // Bytes 9 and 10 are F0 3F, which read little-endian as 0x3FF0.
    EXPECT_EQ(zor::ReadLE<std::uint16_t>(buffer + 9), 0x3FF0);
}

}  // namespace
