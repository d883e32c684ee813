// Calls, index mappings and time stamps as 3.25 peers sent them in the
// captures, and the messages a reader must refuse.
#include <gtest/gtest.h>

#include <string>

#include "BigCallCapture.h"
#include "WireBytes.h"
#include "net/wire/RpcWire.h"

using RpcWire::CRpcCall;

namespace
{

// Only the first 20 of these 24 bits are the payload; the last four are padding.
const ByteVector kAbcde = Hex("abcde0"); // 20 bits

// "Echo" by name with abcde, 87 bits: the client's first call.
const char kEchoByName[] = "0b f1 02 ad 46 21 5b 85 15 79 bc";
// The same call as index 0 once the server had mapped the name, 48 bits.
const char kEchoByIndex[] = "0b 41 c2 8a bc de";

// Joins the captured fragments in their listed order into one message; the split-call test checks
// its size against PayloadBytes(kBigCallBits) before reading it, so a missing or extra fragment
// shows up there first.
ByteVector BigCallMessage()
{
	ByteVector message;
	for (const CBigCallFragment &fragment : kBigCallFragments)
	{
		ByteVector part = Hex(fragment.hex);
		message.insert(message.end(), part.begin(), part.end());
	}
	return message;
}

// Copies the payload of a call already read by ReadCall into a buffer sized by PayloadBytes for
// the call's bit count. A failed copy fails the test, but the zero-filled buffer is still
// returned, so the caller's comparison fails as well.
ByteVector Payload(const ByteVector &message, BitSize_t bits, const CRpcCall &call)
{
	ByteVector out(RpcWire::PayloadBytes(call.bits));
	EXPECT_TRUE(RpcWire::CopyPayload(message.data(), bits, call, out.data(), out.size()));
	return out;
}

// Takes exactly nameLength bytes from the call, so the name buffer needs no terminator.
std::string Name(const CRpcCall &call)
{
	return std::string(call.name, call.nameLength);
}

} // namespace

// Each case writes into a fresh stream. Both the bytes and the exact bit count are compared,
// because the last byte may be only partly used and Bytes(out) rounds up to whole bytes.
TEST(RpcWire, WritesCallsAsCaptured)
{
	struct Case
	{
		const char *what;
		void (*write)(RakNet::BitStream &);
		const char *hex;
		BitSize_t bits;
	};
	const Case cases[] = {
	    {"by name", [](RakNet::BitStream &out) { RpcWire::WriteCallByName(out, "Echo", 4, kAbcde.data(), 20); },
	     kEchoByName, 87},
	    {"by index", [](RakNet::BitStream &out) { RpcWire::WriteCallByIndex(out, 0, kAbcde.data(), 20); }, kEchoByIndex,
	     48},
	    {"time-stamped, 12 bits",
	     [](RakNet::BitStream &out) {
		     RpcWire::WriteTimestamp(out, 1226);
		     RpcWire::WriteCallByIndex(out, 0, Hex("5a00").data(), 12);
	     },
	     "19 ca040000 0b 41 f8 5a 00", 76},
	    // No payload: a compressed zero follows the header.
	    {"no payload", [](RakNet::BitStream &out) { RpcWire::WriteCallByIndex(out, 3, nullptr, 0); }, "0b 4d e0 f0",
	     32},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		RakNet::BitStream out;
		c.write(out);
		EXPECT_EQ(Bytes(out), Hex(c.hex));
		EXPECT_EQ(out.GetNumberOfBitsUsed(), c.bits);
	}
}

// payloadOffset is the bit at which the payload starts in the message, and the copied payload must
// match too. For example, by name the payload starts at bit 67 and its 20 bits end at bit 87, the
// message's whole length.
TEST(RpcWire, ReadsCallsAsCaptured)
{
	struct Case
	{
		const char *what;
		const char *hex;
		BitSize_t bits;
		bool byIndex;
		int index;
		const char *name;
		BitSize_t payloadOffset;
		BitSize_t payloadBits;
		const char *payload;
	};
	const Case cases[] = {
	    {"by name", kEchoByName, 87, false, 0, "Echo", 67, 20, "abcde0"},
	    {"by index", kEchoByIndex, 48, true, 0, "", 28, 20, "abcde0"},
	    {"echo of the time-stamped call", "0bf102ad46215bf0b400", 75, false, 0, "Echo", 63, 12, "5a00"},
	    // Trailing bits are not the payload's, and never reach the copy.
	    {"bits after the payload", "0b 41 c2 8a bc de ff", 56, true, 0, "", 28, 20, "abcde0"},
	    {"no payload", "0b 4d e0 f0", 32, true, 3, "", 24, 0, ""},
	    {"no payload, compressed zero left out", "0b 4d e0", 24, true, 3, "", 24, 0, ""},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		ByteVector message = Hex(c.hex);
		CRpcCall call;
		ASSERT_TRUE(RpcWire::ReadCall(message.data(), c.bits, call));
		EXPECT_EQ(call.byIndex, c.byIndex);
		// Only the field for how the call names its function is compared; the other one is
		// ignored.
		if (c.byIndex)
			EXPECT_EQ(call.index, c.index);
		else
			EXPECT_EQ(Name(call), c.name);
		// None of the captured calls asked for a reply.
		EXPECT_FALSE(call.replyWanted);
		EXPECT_EQ(call.payloadOffset, c.payloadOffset);
		EXPECT_EQ(call.bits, c.payloadBits);
		EXPECT_EQ(Payload(message, c.bits, call), Hex(c.payload));
	}
}

TEST(RpcWire, ReadsAndWritesTheSplitCall)
{
	ByteVector message = BigCallMessage();
	// The joined fragments must fill exactly the bytes that kBigCallBits needs.
	ASSERT_EQ(message.size(), RpcWire::PayloadBytes(kBigCallBits));
	CRpcCall call;
	ASSERT_TRUE(RpcWire::ReadCall(message.data(), kBigCallBits, call));
	EXPECT_EQ(Name(call), "Big");
	EXPECT_EQ(call.bits, kBigCallPayloadBytes * 8);
	ByteVector payload = Payload(message, kBigCallBits, call);
	ByteVector expected;
	// The captured payload counts up byte by byte; the cast wraps past 255.
	for (size_t i = 0; i < kBigCallPayloadBytes; ++i)
		expected.push_back(static_cast<unsigned char>(i));
	EXPECT_EQ(payload, expected);

	RakNet::BitStream out;
	// Writing the read payload back by name must reproduce the capture bit for bit.
	ASSERT_TRUE(RpcWire::WriteCallByName(out, "Big", 3, payload.data(), call.bits));
	EXPECT_EQ(out.GetNumberOfBitsUsed(), kBigCallBits);
	EXPECT_TRUE(Bytes(out) == message);
}

TEST(RpcWire, RefusesMalformedCalls)
{
	struct Case
	{
		const char *what;
		const char *hex;
		BitSize_t bits;
	};
	const Case cases[] = {
	    {"empty", "", 0},
	    {"not a call", "0c 41 c2 8a bc de", 48},
	    {"cut after the identifier", "0b", 8},
	    {"cut inside the name", kEchoByName, 40},
	    {"name bit count not whole bytes", "0b fe 2d 28", 29},
	    {"empty name", "0b f8 3c 1e 00", 35},
	    {"index that stands for none", "0b 3f de 0f 00", 36},
	    {"object id present", "0b 41 c2 9a bc de", 48},
	    {"payload beyond the message", kEchoByIndex, 47},
	    {"payload bit count cut short", "0b 41 c2", 20},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		ByteVector message = Hex(c.hex);
		// Each refused case adds one 0xFF byte beyond the declared bits. A reader that looked past
		// the bit count would see it.
		message.push_back(0xFF); // past the bit count: never to be read
		CRpcCall call;
		EXPECT_FALSE(RpcWire::ReadCall(message.data(), c.bits, call));
		// A refused read leaves the payload bit count and name length at zero, so no partly read
		// call remains.
		EXPECT_EQ(call.bits, 0u);
		EXPECT_EQ(call.nameLength, 0u);
	}
	CRpcCall call;
	// A null buffer is refused even with a nonzero bit count.
	EXPECT_FALSE(RpcWire::ReadCall(nullptr, 48, call));

	ByteVector message = Hex(kEchoByName);
	ASSERT_TRUE(RpcWire::ReadCall(message.data(), 87, call));
	unsigned char small[2];
	// Two copies are refused. Two bytes are too few for a 20-bit payload, which needs three. With
	// a 86-bit message length, the payload at bit 67 would run to bit 87, past the message, even
	// though the three-byte buffer is large enough.
	EXPECT_FALSE(RpcWire::CopyPayload(message.data(), 87, call, small, sizeof(small)));
	EXPECT_FALSE(RpcWire::CopyPayload(message.data(), 86, call, small, sizeof(small) + 1));
}

TEST(RpcWire, WritersRefuseWhatNoPeerCouldRead)
{
	std::string longest(RpcWire::kMaxNameLength, 'a');
	std::string tooLong(RpcWire::kMaxNameLength + 1, 'a');
	RakNet::BitStream out;
	EXPECT_FALSE(RpcWire::WriteCallByName(out, "", 0, kAbcde.data(), 20));
	EXPECT_FALSE(RpcWire::WriteCallByName(out, tooLong.data(), tooLong.size(), kAbcde.data(), 20));
	EXPECT_FALSE(RpcWire::WriteCallByName(out, "Echo", 4, nullptr, 20));
	EXPECT_FALSE(RpcWire::WriteCallByIndex(out, RpcWire::kNoIndex, kAbcde.data(), 20));
	EXPECT_FALSE(RpcWire::WriteMapping(out, "", 0, 0));
	EXPECT_FALSE(RpcWire::WriteMapping(out, "Echo", 4, RpcWire::kNoIndex));
	// None of the refused writes left any bits in the stream.
	EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);

	// The longest name goes through whole.
	ASSERT_TRUE(RpcWire::WriteCallByName(out, longest.data(), longest.size(), nullptr, 0));
	ByteVector message = Bytes(out);
	CRpcCall call;
	ASSERT_TRUE(RpcWire::ReadCall(message.data(), out.GetNumberOfBitsUsed(), call));
	EXPECT_EQ(Name(call), longest);
	EXPECT_EQ(call.bits, 0u);
}

TEST(RpcWire, MappingsAsCaptured)
{
	struct Case
	{
		const char *name;
		uint8_t index;
		const char *hex;
		BitSize_t bits;
	};
	const Case cases[] = {
	    {"Echo", 0, "07 e2055a8c42b8 00", 57},
	    {"Big", 1, "07 e18a824ca8 80", 49},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		RakNet::BitStream out;
		ASSERT_TRUE(RpcWire::WriteMapping(out, c.name, std::char_traits<char>::length(c.name), c.index));
		EXPECT_EQ(Bytes(out), Hex(c.hex));
		EXPECT_EQ(out.GetNumberOfBitsUsed(), c.bits);

		ByteVector message = Hex(c.hex);
		char name[RpcWire::kNameCapacity];
		size_t length = 0;
		// The index starts at 99, so a read that left it untouched would fail the check for both 0
		// and 1.
		uint8_t index = 99;
		ASSERT_TRUE(RpcWire::ReadMapping(message.data(), c.bits, name, length, index));
		EXPECT_EQ(std::string(name, length), c.name);
		EXPECT_EQ(index, c.index);
	}
}

TEST(RpcWire, RefusesMalformedMappings)
{
	struct Case
	{
		const char *what;
		const char *hex;
		BitSize_t bits;
	};
	const Case cases[] = {
	    {"a call, not a mapping", kEchoByName, 87},
	    {"cut before the index", "07 e2055a8c42b8 00", 52},
	    {"index that stands for none", "07 e18a824ca7 f8", 53},
	    {"empty name", "07 f0 80", 21},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		ByteVector message = Hex(c.hex);
		// The outputs start with stale values, so the checks below show that a failed read clears
		// the name, the length and the index.
		char name[RpcWire::kNameCapacity] = "stale";
		size_t length = 99;
		uint8_t index = 0;
		EXPECT_FALSE(RpcWire::ReadMapping(message.data(), c.bits, name, length, index));
		EXPECT_STREQ(name, "");
		EXPECT_EQ(length, 0u);
		EXPECT_EQ(index, RpcWire::kNoIndex);
	}
}

TEST(RpcWire, TimeStampedCallAsCaptured)
{
	// The client stamped 1226; its server showed the call at local 1828.
	ByteVector message = Hex("19 ca040000 0b 41 f8 5a 00");
	RakNetTime time = 0;
	size_t inner = 0;
	// On success, inner is the byte offset where the wrapped call begins. The call is then read
	// from that offset, with its bit count reduced by eight for each stamp byte: 76 - 40 = 36
	// bits.
	ASSERT_TRUE(RpcWire::ReadTimestamp(message.data(), message.size(), time, inner));
	EXPECT_EQ(time, 1226u);
	ASSERT_EQ(inner, RpcWire::kTimestampSize);
	CRpcCall call;
	ASSERT_TRUE(RpcWire::ReadCall(message.data() + inner, 76 - 8 * inner, call));
	EXPECT_EQ(call.bits, 12u);
	EXPECT_EQ(Payload(ByteVector(message.begin() + inner, message.end()), 76 - 8 * inner, call), Hex("5a00"));

	// Only the stamp bytes are rewritten in place; the call bytes after them stay as captured.
	ASSERT_TRUE(RpcWire::SetTimestamp(message.data(), message.size(), 1828));
	EXPECT_EQ(message, Hex("19 24070000 0b 41 f8 5a 00"));

	// Only a whole stamp counts; an empty message behind it is still stamped.
	ByteVector shortStamp = Hex("19 ca0400");
	ByteVector bare = Hex("19 ca040000");
	ByteVector other = Hex("0b 41 f8 5a 00");
	// A stamp cut short is refused and resets inner to zero. SetTimestamp refuses it too and
	// leaves the bytes unchanged.
	EXPECT_FALSE(RpcWire::ReadTimestamp(shortStamp.data(), shortStamp.size(), time, inner));
	EXPECT_EQ(inner, 0u);
	EXPECT_FALSE(RpcWire::SetTimestamp(shortStamp.data(), shortStamp.size(), 1));
	EXPECT_EQ(shortStamp, Hex("19 ca0400"));
	// A message that does not start as a stamp is refused, and so is a null buffer.
	EXPECT_FALSE(RpcWire::ReadTimestamp(other.data(), other.size(), time, inner));
	EXPECT_FALSE(RpcWire::ReadTimestamp(nullptr, 5, time, inner));
	// A whole stamp with nothing after it is accepted, and inner then equals the message's full
	// length.
	EXPECT_TRUE(RpcWire::ReadTimestamp(bare.data(), bare.size(), time, inner));
	EXPECT_EQ(inner, bare.size());
}
