// The library's text coding: names and texts as 3.25 peers sent them in the
// captures, and what a reader must refuse.
#include <gtest/gtest.h>

#include <string>

#include "WireBytes.h"
#include "net/wire/NameCoding.h"

namespace
{

// Returns the written bytes. EXPECT is used rather than ASSERT, because gtest's ASSERT cannot be
// used in a function that returns a value.
ByteVector Coded(const ByteVector &text)
{
	RakNet::BitStream out;
	EXPECT_TRUE(NameCoding::Write(out, text.data(), text.size()));
	return Bytes(out);
}

// Every byte value 0 to 255 in order, as one text, coded by the wire's tool.
const char kAlphabetCoded[] =
    "d801aaf1aaf18af1eaf1caf12af10af16af153a4b3a486ce93ce9355b09d219d209d239d229d2d9d2c9d2f9d2e9d299d289d2b9d2a7c"
    "b57cb47cb77cb67cb17cb0eaebe6f966f964f91f2f6a9f57d0c77cbcd6afbd39514eaadabc2a355d157d575ceef97e613a77cbe55d46"
    "6ccaf972a9509da6755958ad3e3555bd5b2669f73118d3b157664ab2a4ab8abcae2bd55a5797cb87cbb7cba9d3356c5f2958fa1c0e9b"
    "09577f2d0a143333bb5cfa6a75aa9f29274c3e53d5b5f299f285f281f28df289f2b5f2b1f2bdf2b9f2a5f2a1f2adf2a9f655f651f65d"
    "f659f645f641f64df649f675f671f67df679f665f661f66df669f615f611f61df619f605f601f60df609f635f631f63df639f625f621"
    "f62df629f6d5f6d1f6ddf6d9f6c5f6c1f6cdf6c9f6f5f6f1f6fdf6f9f6e5f6e1f6edf6e9f695f691f69df699f685f681f68df689f6b5"
    "f6b1f6bdf6b9f6a5f6a1f6adf6aa74567452745e745a74467442744e744a74767472747e747a74667462746e746a74167412741e741a"
    "74067402740e740a74367432743e743a74267422742e74295ed55ed15edd5ed95ec55ec15ecd5ec95ef55ef15efd5ef95ee55ee15eed"
    "5eea74d674d274de74d940";

} // namespace

TEST(NameCoding, CodesTheCapturedTexts)
{
	struct Case
	{
		const char *text;
		const char *hex;
		// The exact bit count the writer uses. The last byte holds padding, so a reader is given
		// this count to know where the text ends.
		BitSize_t bits;
	};
	// Call names, the master list's table, password, column names and address
	// texts; the padding comes from the code of byte 0.
	const Case cases[] = {
	    {"Echo", "e2055a8c42b0", 44},
	    {"Big", "e18a824ca0", 36},
	    {"YOX", "e28ab4632bd2b0", 52},
	    {"vuqa", "e209eb331950", 44},
	    {"IP", "e18d53b150", 36},
	    {"Port", "e189d919b0", 36},
	    {"127.0.0.1", "e589d55b55d6f544f544f4eaa0", 100},
	    {"198.51.100.7", "e809d5f2fe77795749d5e9d6a2a89e55d6a0", 140},
	    {"", "f0", 8},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.text);
		RakNet::BitStream out;
		ASSERT_TRUE(NameCoding::Write(out, Bytes(c.text).data(), Bytes(c.text).size()));
		EXPECT_EQ(Bytes(out), Hex(c.hex));
		EXPECT_EQ(out.GetNumberOfBitsUsed(), c.bits);

		ByteVector wire = Hex(c.hex);
		CReadStream in(wire, c.bits);
		char text[256];
		// The 99 is overwritten by Read. The check that text[length] is '\0' shows that Read
		// terminates what it writes.
		size_t length = 99;
		ASSERT_TRUE(NameCoding::Read(in.stream, text, sizeof(text), length));
		EXPECT_EQ(std::string(text, length), c.text);
		EXPECT_EQ(text[length], '\0');
		// The read ends exactly where the write did.
		EXPECT_EQ(in.stream.GetReadOffset(), c.bits);
	}
}

TEST(NameCoding, CodesEveryByteValue)
{
	ByteVector alphabet;
	for (int value = 0; value < 256; ++value)
		alphabet.push_back(static_cast<unsigned char>(value));
	ByteVector coded = Coded(alphabet);
	EXPECT_EQ(coded, Hex(kAlphabetCoded));

	CReadStream in(coded);
	// 256 bytes plus the terminator that Read always needs room for.
	char text[257];
	size_t length = 0;
	ASSERT_TRUE(NameCoding::Read(in.stream, text, sizeof(text), length));
	EXPECT_EQ(ByteVector(text, text + length), alphabet);
}

// The row update an announcer sent in the master-list capture: texts at odd
// bit offsets, between fields that are not byte-aligned.
TEST(NameCoding, ReadsTheTextsOfACapturedRowUpdate)
{
	// 344 bits in all: 8 for the byte, 52 for "YOX", 1 flag bit, 44 for "vuqa" (105 so far), 17
	// skipped, 36 for "IP", 9 skipped, 100 for the address, 36 for "Port", 9 skipped, then 32 for
	// the port.
	ByteVector row = Hex("45e28ab4632bd2bf104f5998ca8080b86354ec5405cb13aab6abadea89ea89e9d55c313b233600611e0000");
	CReadStream in(row, 344);
	RakNet::BitStream &bs = in.stream;
	char text[256];
	size_t length = 0;
	uint8_t byte = 0;
	bool bit = false;
	uint32_t number = 0;

	ASSERT_TRUE(bs.Read(byte));
	EXPECT_EQ(byte, 69);
	ASSERT_TRUE(NameCoding::Read(bs, text, sizeof(text), length));
	EXPECT_STREQ(text, "YOX");
	ASSERT_TRUE(bs.ReadBit(bit) && bit);
	ASSERT_TRUE(NameCoding::Read(bs, text, sizeof(text), length));
	EXPECT_STREQ(text, "vuqa");
	// 8 + 52 + 1 + 44 = 105 bits read so far.
	EXPECT_EQ(bs.GetReadOffset(), 105u);
	bs.IgnoreBits(8 + 1 + 8); // mode, no row id, cell count
	ASSERT_TRUE(NameCoding::Read(bs, text, sizeof(text), length));
	EXPECT_STREQ(text, "IP");
	bs.IgnoreBits(8 + 1); // type, not empty
	ASSERT_TRUE(NameCoding::Read(bs, text, sizeof(text), length));
	EXPECT_STREQ(text, "127.0.0.1");
	ASSERT_TRUE(NameCoding::Read(bs, text, sizeof(text), length));
	EXPECT_STREQ(text, "Port");
	// The same 9 bits that were skipped before the address.
	bs.IgnoreBits(8 + 1);
	ASSERT_TRUE(bs.Read(number));
	EXPECT_EQ(number, 7777u);
	EXPECT_EQ(bs.GetNumberOfUnreadBits(), 0u);
}

TEST(NameCoding, RefusesMalformedTexts)
{
	struct Case
	{
		const char *what;
		ByteVector bytes;
		BitSize_t bits;
		size_t capacity;
	};
	ByteVector echo = Hex("e2055a8c42b0");
	// "Echo" needs 44 bits, so 43 is one short. Likewise, a capacity of 4 holds the four letters
	// but not the terminator.
	const Case cases[] = {
	    {"no room for the bit count", {}, 0, 256},
	    {"bit count cut short", Hex("e2"), 8, 256},
	    {"bit count not whole bytes", Hex("fc 5a 5a"), 24, 256},
	    {"bit count beyond the stream", echo, 43, 256},
	    {"huge bit count", Hex("7c7fffff ad5a"), 48, 256},
	    // Eight bits that only start a code: more than padding can be.
	    {"codes left unfinished", Hex("f8 57"), 16, 256},
	    {"text needs the last byte of the buffer", echo, 44, 4},
	    {"no buffer", echo, 44, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		ByteVector bytes = c.bytes;
		CReadStream in(bytes, c.bits);
		char text[256] = "stale";
		size_t length = 99;
		// Every refusal sets length to 0, empties the buffer when it has room, and leaves the read
		// offset at 0, so nothing is consumed.
		EXPECT_FALSE(NameCoding::Read(in.stream, text, c.capacity, length));
		EXPECT_EQ(length, 0u);
		// With capacity 0 Read may write nothing, so the buffer is not checked.
		if (c.capacity > 0)
		{
			EXPECT_EQ(text[0], '\0');
		}
		EXPECT_EQ(in.stream.GetReadOffset(), 0u);
	}

	// One more byte of room and the same text reads.
	CReadStream in(echo, 44);
	char text[5];
	size_t length = 0;
	EXPECT_TRUE(NameCoding::Read(in.stream, text, sizeof(text), length));
	EXPECT_STREQ(text, "Echo");
}

TEST(NameCoding, BoundsTextLength)
{
	ByteVector longest(NameCoding::kMaxTextLength, 'e');
	ByteVector coded = Coded(longest);
	CReadStream in(coded);
	std::string text(NameCoding::kMaxTextLength + 1, 'x');
	size_t length = 0;
	// A buffer of kMaxTextLength + 1 is just enough for the longest text and its terminator.
	ASSERT_TRUE(NameCoding::Read(in.stream, &text[0], text.size(), length));
	EXPECT_EQ(length, NameCoding::kMaxTextLength);
	EXPECT_EQ(ByteVector(text.begin(), text.begin() + length), longest);

	ByteVector tooLong(NameCoding::kMaxTextLength + 1, 'e');
	RakNet::BitStream out;
	// One byte over the limit is refused, and nothing reaches the stream.
	EXPECT_FALSE(NameCoding::Write(out, tooLong.data(), tooLong.size()));
	EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);
}
