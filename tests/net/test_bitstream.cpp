/*
 * Checks RakNet::BitStream against exact bit layouts and round trips: fixed bytes for plain,
 * compressed and vector writes, reads at every bit offset, how short reads fail, alignment and
 * skipping, trimming, borrowed caller buffers and growth. Most tests write leading one bits first
 * so the value under test starts off a byte boundary, read them back before the value, and often
 * add a trailing 1 bit to show the reader consumed exactly what was written. Table cases are
 * labelled with SCOPED_TRACE so a failure names its case.
 */
#include "net/BitStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using RakNet::BitStream;

namespace
{

typedef void (*WriteFn)(BitStream &);

// Copies every byte holding a used bit; unwritten low bits of the last byte come out as zero, as
// the 3-bit case 1,0,1 giving 0xA0 shows.
std::vector<unsigned char> Bytes(const BitStream &bs)
{
	return std::vector<unsigned char>(bs.GetData(), bs.GetData() + bs.GetNumberOfBytesUsed());
}

void WriteLeadingOnes(BitStream &bs, unsigned int count)
{
	for (unsigned int i = 0; i < count; ++i)
		bs.Write1();
}

void ExpectLeadingOnes(BitStream &bs, unsigned int count)
{
	for (unsigned int i = 0; i < count; ++i)
	{
		bool bit = false;
		ASSERT_TRUE(bs.ReadBit(bit));
		ASSERT_TRUE(bit) << "leading bit " << i;
	}
}

} // namespace

// Bits fill each byte from the top: a 1 then 0xAB gives 1 1010101 and 1, that is 0xD5 0x80 over 9
// bits. Integers and floats go out little-endian. Right-aligned WriteBits takes the low 4 bits of
// the last byte (D of 0xCD), left-aligned the high 4 (C).
TEST(BitStream, WritesKnownBitPatterns)
{
	struct Case
	{
		const char *name;
		WriteFn write;
		std::vector<unsigned char> bytes;
		BitSize_t bits;
	};
	static const unsigned char kPair[] = {0xAB, 0xCD};
	// Compressed integers send a 1 bit for each zero high byte; the last byte goes as 1 plus its
	// low nibble when its high nibble is zero, else 0 plus all 8 bits, so u32 5 is 111 1 0101 =
	// 0xF5. A nonzero higher byte gets a 0 bit and then the remaining bytes in memory order: 0x100
	// is 11, 0, then 00 01, 19 bits. Vector (3,0,4) begins with its magnitude 5.0f as 00 00 A0 40.
	const Case cases[] = {
	    {"bits 1,0,1",
	     [](BitStream &b) {
		     b.Write1();
		     b.Write0();
		     b.Write1();
	     },
	     {0xA0},
	     3},
	    {"u32", [](BitStream &b) { b.Write(uint32_t(0x11223344)); }, {0x44, 0x33, 0x22, 0x11}, 32},
	    {"f32 1.0", [](BitStream &b) { b.Write(1.0f); }, {0x00, 0x00, 0x80, 0x3F}, 32},
	    {"bit then u8",
	     [](BitStream &b) {
		     b.Write1();
		     b.Write(uint8_t(0xAB));
	     },
	     {0xD5, 0x80},
	     9},
	    {"12 bits right-aligned", [](BitStream &b) { b.WriteBits(kPair, 12, true); }, {0xAB, 0xD0}, 12},
	    {"12 bits left-aligned", [](BitStream &b) { b.WriteBits(kPair, 12, false); }, {0xAB, 0xC0}, 12},
	    {"compressed u32 0", [](BitStream &b) { b.WriteCompressed(uint32_t(0)); }, {0xF0}, 8},
	    {"compressed u32 5", [](BitStream &b) { b.WriteCompressed(uint32_t(5)); }, {0xF5}, 8},
	    {"compressed u32 0x100", [](BitStream &b) { b.WriteCompressed(uint32_t(0x100)); }, {0xC0, 0x00, 0x20}, 19},
	    {"compressed u32 0x12345",
	     [](BitStream &b) { b.WriteCompressed(uint32_t(0x12345)); },
	     {0x91, 0x48, 0xC0, 0x40},
	     26},
	    {"compressed u32 0x01000000",
	     [](BitStream &b) { b.WriteCompressed(uint32_t(0x01000000)); },
	     {0x00, 0x00, 0x00, 0x00, 0x80},
	     33},
	    {"compressed u16 5", [](BitStream &b) { b.WriteCompressed(uint16_t(5)); }, {0xD4}, 6},
	    {"compressed u8 5", [](BitStream &b) { b.WriteCompressed(uint8_t(5)); }, {0xA8}, 5},
	    {"compressed u8 0x1F", [](BitStream &b) { b.WriteCompressed(uint8_t(0x1F)); }, {0x0F, 0x80}, 9},
	    {"compressed float 0.5", [](BitStream &b) { b.WriteCompressed(0.5f); }, {0xFF, 0xBF}, 16},
	    {"vector (3,0,4)",
	     [](BitStream &b) { b.WriteVector(3.0f, 0.0f, 4.0f); },
	     {0x00, 0x00, 0xA0, 0x40, 0xCC, 0xCC, 0xFF, 0x7F, 0x65, 0xE6},
	     80},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		BitStream bs;
		c.write(bs);
		// The bit count is checked apart from the bytes because Bytes pads the last byte with
		// zeros.
		EXPECT_EQ(bs.GetNumberOfBitsUsed(), c.bits);
		EXPECT_EQ(Bytes(bs), c.bytes);
	}
}

namespace
{

// Each value is written after 0 to 7 leading ones and followed by a 1 bit; reading that trailer
// and finding no bits left shows the decoder took exactly the encoded length.
template <class T> void CheckCompressedRoundTrips(const std::vector<T> &values)
{
	for (unsigned int offset = 0; offset < 8; ++offset)
	{
		for (T value : values)
		{
			SCOPED_TRACE("offset " + std::to_string(offset) + " value " + std::to_string(value));
			BitStream bs;
			WriteLeadingOnes(bs, offset);
			bs.WriteCompressed(value);
			bs.Write1();

			ExpectLeadingOnes(bs, offset);
			T got = 0;
			ASSERT_TRUE(bs.ReadCompressed(got));
			EXPECT_EQ(got, value);
			bool trailer = false;
			EXPECT_TRUE(bs.ReadBit(trailer));
			EXPECT_TRUE(trailer);
			EXPECT_EQ(bs.GetNumberOfUnreadBits(), 0u);
			EXPECT_FALSE(bs.ReadFailed());
		}
	}
}

} // namespace

TEST(BitStream, CompressedIntegersRoundTripAtEveryBitOffset)
{
	// Values sit on each side of the nibble and byte thresholds of the encoding, plus each type's
	// maximum.
	CheckCompressedRoundTrips<uint8_t>({0, 15, 16, 255});
	CheckCompressedRoundTrips<uint16_t>({0, 15, 16, 255, 256, 65535});
	CheckCompressedRoundTrips<uint32_t>({0, 15, 16, 255, 256, 65535, 4294967295u});
}

// Out-of-range inputs are expected back as -1 or 1 and NaN as 0; the tolerance 1/32767.5 equals
// 2/65535, one step of a 16-bit value spread over -1 to 1.
TEST(BitStream, CompressedFloatClampsOutOfRangeAndNaN)
{
	struct Case
	{
		float in;
		float out;
	};
	const Case cases[] = {
	    {-1.0f, -1.0f},
	    {1.0f, 1.0f},
	    {7.0f, 1.0f},
	    {-7.0f, -1.0f},
	    {std::numeric_limits<float>::infinity(), 1.0f},
	    {std::numeric_limits<float>::quiet_NaN(), 0.0f},
	    {0.25f, 0.25f},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.in);
		BitStream bs;
		bs.WriteCompressed(c.in);
		// Starts at 5, outside every expected value, so a read that leaves got untouched fails.
		float got = 5.0f;
		ASSERT_TRUE(bs.ReadCompressed(got));
		EXPECT_NEAR(got, c.out, 1.0f / 32767.5f);
	}
}

TEST(BitStream, VectorsRoundTrip)
{
	BitStream zero;
	zero.WriteVector(0.0f, 0.0f, 0.0f);
	// Only 32 bits, the size of the magnitude alone, with no components after it.
	EXPECT_EQ(zero.GetNumberOfBitsUsed(), 32u);
	float x = 1, y = 1, z = 1;
	ASSERT_TRUE(zero.ReadVector(x, y, z));
	EXPECT_EQ(x, 0.0f);
	EXPECT_EQ(y, 0.0f);
	EXPECT_EQ(z, 0.0f);

	BitStream bs;
	bs.Write1();
	bs.WriteVector(3.5f, -120.25f, 0.75f);
	bool lead = false;
	ASSERT_TRUE(bs.ReadBit(lead));
	ASSERT_TRUE(bs.ReadVector(x, y, z));
	// 16-bit unit components scaled by a magnitude of about 120.
	EXPECT_NEAR(x, 3.5f, 0.01f);
	EXPECT_NEAR(y, -120.25f, 0.01f);
	EXPECT_NEAR(z, 0.75f, 0.01f);
	EXPECT_EQ(bs.GetNumberOfUnreadBits(), 0u);
}

namespace
{

bool ReadVectorCase(BitStream &b, bool &allZero)
{
	// Outputs start at 7 so allZero holds only if the failed read zeroed all three.
	float x = 7, y = 7, z = 7;
	bool ok = b.ReadVector(x, y, z);
	allZero = x == 0 && y == 0 && z == 0;
	return ok;
}

} // namespace

// Each case writes after a 0x5A byte, trims the stream so the read runs short, and checks that the
// read fails, zeroes what it produced, puts the read offset back to 8 and sets the failure flag.
TEST(BitStream, ShortReadYieldsZeroSetsFlagAndKeepsOffset)
{
	struct Case
	{
		const char *name;
		WriteFn write;
		BitSize_t keepBits;
		// Performs the read; reports whether everything it produced is zero.
		bool (*read)(BitStream &, bool &allZero);
	};
	const Case cases[] = {
	    {"plain u32", [](BitStream &b) { b.Write(uint32_t(0xFFFFFFFF)); }, 31,
	     [](BitStream &b, bool &allZero) {
		     uint32_t v = 7;
		     bool ok = b.Read(v);
		     allZero = v == 0;
		     return ok;
	     }},
	    {"byte run", [](BitStream &b) { b.Write("\xFF\xFF\xFF", 3); }, 24,
	     [](BitStream &b, bool &allZero) {
		     char out[4] = {'x', 'x', 'x', 'x'};
		     bool ok = b.Read(out, sizeof(out));
		     allZero = out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 0;
		     return ok;
	     }},
	    {"compressed u32 cut midway", [](BitStream &b) { b.WriteCompressed(uint32_t(0x12345)); }, 20,
	     [](BitStream &b, bool &allZero) {
		     uint32_t v = 7;
		     bool ok = b.ReadCompressed(v);
		     allZero = v == 0;
		     return ok;
	     }},
	    {"vector cut midway", [](BitStream &b) { b.WriteVector(3.0f, 0.0f, 4.0f); }, 60, ReadVectorCase},
	    {"vector cut in magnitude", [](BitStream &b) { b.WriteVector(3.0f, 0.0f, 4.0f); }, 20, ReadVectorCase},
	    {"bit on empty", [](BitStream &) {}, 0,
	     [](BitStream &b, bool &allZero) {
		     bool bit = true;
		     bool ok = b.ReadBit(bit);
		     allZero = !bit;
		     return ok;
	     }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		// A byte read first, so the offset to keep is not 0.
		BitStream bs;
		bs.Write(uint8_t(0x5A));
		c.write(bs);
		// keepBits is how much of the value survives: plain u32 keeps 31 of 32 bits, while the
		// byte run keeps all 24 bits yet is read as 4 bytes.
		bs.SetNumberOfBitsUsed(8 + c.keepBits);
		uint8_t head = 0;
		ASSERT_TRUE(bs.Read(head));
		EXPECT_EQ(head, 0x5A);

		bool allZero = false;
		EXPECT_FALSE(c.read(bs, allZero));
		EXPECT_TRUE(allZero);
		EXPECT_EQ(bs.GetReadOffset(), 8u);
		EXPECT_TRUE(bs.ReadFailed());

		// Sticky across later good reads; Reset clears it.
		bs.SetReadOffset(0);
		ASSERT_TRUE(bs.Read(head));
		EXPECT_TRUE(bs.ReadFailed());
		bs.Reset();
		EXPECT_FALSE(bs.ReadFailed());
	}
}

TEST(BitStream, ByteRunsAndBitFieldsRoundTripAtOddOffsets)
{
	// The literal is split so \xFF doesn't take abc as more hex digits; sizeof counts the
	// terminating zero, giving 8 bytes.
	const char run[] = "\x00\x7F\x80\xFF"
	                   "abc";
	const unsigned char field[] = {0xA5, 0x3C};
	for (unsigned int offset = 1; offset < 8; offset += 2)
	{
		SCOPED_TRACE(offset);
		BitStream bs;
		WriteLeadingOnes(bs, offset);
		bs.Write(run, sizeof(run));
		bs.WriteBits(field, 13, true);
		bs.WriteBits(field, 11, false);

		ExpectLeadingOnes(bs, offset);
		char runOut[sizeof(run)] = {};
		ASSERT_TRUE(bs.Read(runOut, sizeof(runOut)));
		EXPECT_EQ(std::string(runOut, sizeof(runOut)), std::string(run, sizeof(run)));
		unsigned char right[2] = {0xFF, 0xFF};
		ASSERT_TRUE(bs.ReadBits(right, 13, true));
		EXPECT_EQ(right[0], 0xA5);
		// 13 right-aligned bits of A5 3C keep the low 5 bits of 0x3C, 11100, which read back as
		// 0x1C.
		EXPECT_EQ(right[1], 0x1C);
		unsigned char left[2] = {0xFF, 0xFF};
		ASSERT_TRUE(bs.ReadBits(left, 11, false));
		EXPECT_EQ(left[0], 0xA5);
		// 11 left-aligned bits keep the top 3 bits of 0x3C, 001, which read back left-aligned as
		// 0x20.
		EXPECT_EQ(left[1], 0x20);
		EXPECT_EQ(bs.GetNumberOfUnreadBits(), 0u);
	}
}

// Byte runs of every length from every bit offset, between set bits, against
// the bytes that writing them bit by bit gives: a run must neither clobber
// the bits before it nor leave stray ones after it, and reads back whole.
TEST(BitStream, ByteRunsAtEveryOffsetMatchBitByBitWriting)
{
	unsigned char run[24];
	for (unsigned int i = 0; i < sizeof(run); ++i)
		run[i] = static_cast<unsigned char>(0x9D * (i + 1) ^ 0x5A);
	for (unsigned int offset = 0; offset < 8; ++offset)
		for (unsigned int length = 1; length <= sizeof(run); ++length)
		{
			SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << length << " bytes");
			BitStream fast;
			BitStream slow;
			WriteLeadingOnes(fast, offset);
			WriteLeadingOnes(slow, offset);
			fast.Write(reinterpret_cast<const char *>(run), length);
			for (unsigned int bit = 0; bit < 8 * length; ++bit)
				slow.WriteBit((run[bit / 8] >> (7 - bit % 8)) & 1);
			// The trailing 1 exposes any stray ones or shifted bits the run left after itself.
			fast.Write1();
			slow.Write1();
			ASSERT_EQ(Bytes(fast), Bytes(slow));

			ExpectLeadingOnes(fast, offset);
			unsigned char back[sizeof(run)] = {};
			ASSERT_TRUE(fast.Read(reinterpret_cast<char *>(back), length));
			EXPECT_EQ(std::vector<unsigned char>(back, back + length), std::vector<unsigned char>(run, run + length));
			bool last = false;
			ASSERT_TRUE(fast.ReadBit(last));
			EXPECT_TRUE(last);
		}
}

TEST(BitStream, AlignmentAndSkipping)
{
	BitStream bs;
	bs.Write1();
	bs.Write1();
	bs.AlignWriteToByteBoundary();
	EXPECT_EQ(bs.GetNumberOfBitsUsed(), 8u);
	bs.AlignWriteToByteBoundary();
	EXPECT_EQ(bs.GetNumberOfBitsUsed(), 8u);
	bs.Write(uint8_t(0x42));
	EXPECT_EQ(Bytes(bs), (std::vector<unsigned char>{0xC0, 0x42}));

	bs.IgnoreBits(1);
	bs.AlignReadToByteBoundary();
	EXPECT_EQ(bs.GetReadOffset(), 8u);
	bs.AlignReadToByteBoundary();
	EXPECT_EQ(bs.GetReadOffset(), 8u);
	uint8_t v = 0;
	ASSERT_TRUE(bs.Read(v));
	EXPECT_EQ(v, 0x42);

	bs.SetReadOffset(3);
	// Skipping far past the end stops at the 16 used bits and, unlike a short read, leaves the
	// failure flag clear.
	bs.IgnoreBits(1000);
	EXPECT_EQ(bs.GetReadOffset(), 16u);
	EXPECT_FALSE(bs.ReadFailed());
}

TEST(BitStream, WritingAfterTrimOverwritesDroppedBits)
{
	BitStream bs;
	bs.Write(uint8_t(0xFF));
	// Trimming to 3 bits keeps 111; the next two writes go over the dropped ones and the rest of
	// the byte reads as zero, giving 111 00 000 = 0xE0.
	bs.SetNumberOfBitsUsed(3);
	bs.Write0();
	bs.Write0();
	EXPECT_EQ(Bytes(bs), (std::vector<unsigned char>{0xE0}));
}

TEST(BitStream, ReadsCallerBytesInPlaceAndCopiesBeforeWriting)
{
	unsigned char buffer[] = {0x44, 0x33, 0x22, 0x11, 0xF0};
	// false borrows buffer without copying, as GetData returning the same pointer confirms.
	BitStream bs(buffer, sizeof(buffer), false);
	EXPECT_EQ(bs.GetData(), buffer);
	EXPECT_EQ(bs.GetNumberOfBitsUsed(), 40u);
	uint32_t v = 0;
	ASSERT_TRUE(bs.Read(v));
	EXPECT_EQ(v, 0x11223344u);

	// Asking for more bits than the 40 the buffer holds leaves the count at 40.
	bs.SetNumberOfBitsUsed(1000);
	EXPECT_EQ(bs.GetNumberOfBitsUsed(), 40u);
	// The last byte carries only four bits.
	bs.SetNumberOfBitsUsed(36);
	bool bit = false;
	for (int i = 0; i < 4; ++i)
		ASSERT_TRUE(bs.ReadBit(bit) && bit);
	EXPECT_FALSE(bs.ReadBit(bit));

	// Room is left in the caller's buffer, yet the write goes to a copy.
	const unsigned char nibble = 0x09;
	// Four right-aligned bits of 0x09 fill the low nibble after 0xF0's four ones, giving 0xF9 in
	// the copy while buffer keeps 0xF0.
	bs.WriteBits(&nibble, 4, true);
	EXPECT_NE(bs.GetData(), buffer);
	EXPECT_EQ(buffer[4], 0xF0);
	EXPECT_EQ(Bytes(bs), (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11, 0xF9}));

	BitStream reset(buffer, sizeof(buffer), false);
	reset.Reset();
	reset.Write(uint8_t(0x77));
	EXPECT_EQ(buffer[0], 0x44);

	// true copies at construction, so zeroing buffer afterwards doesn't change what is read.
	BitStream copied(buffer, sizeof(buffer), true);
	EXPECT_NE(copied.GetData(), buffer);
	buffer[0] = 0;
	ASSERT_TRUE(copied.Read(v));
	EXPECT_EQ(v, 0x11223344u);
}

TEST(BitStream, GrowsPastInlineStorageKeepingData)
{
	std::vector<char> payload(6433);
	for (size_t i = 0; i < payload.size(); ++i)
		payload[i] = static_cast<char>(i * 7 + 1);

	BitStream bs;
	WriteLeadingOnes(bs, 3);
	bs.Write(payload.data(), static_cast<unsigned int>(payload.size()));
	bs.Write(uint16_t(0xBEEF));
	// 3 + 6433 × 8 + 16 = 51483 bits, with the payload starting at bit offset 3.
	EXPECT_EQ(bs.GetNumberOfBitsUsed(), 3u + 6433u * 8u + 16u);

	ExpectLeadingOnes(bs, 3);
	std::vector<char> out(payload.size());
	ASSERT_TRUE(bs.Read(out.data(), static_cast<unsigned int>(out.size())));
	EXPECT_EQ(out, payload);
	uint16_t tail = 0;
	ASSERT_TRUE(bs.Read(tail));
	EXPECT_EQ(tail, 0xBEEF);

	// A borrowed buffer larger than the inline storage moves to the heap on
	// the first write.
	BitStream borrowed(reinterpret_cast<unsigned char *>(payload.data()), 300, false);
	borrowed.Write1();
	// The 300 borrowed bytes count as used before the write, so one more bit makes 2401.
	EXPECT_EQ(borrowed.GetNumberOfBitsUsed(), 300u * 8u + 1u);
	EXPECT_EQ(std::memcmp(borrowed.GetData(), payload.data(), 300), 0);
}
