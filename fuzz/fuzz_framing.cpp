// The transport's framing and handshake over arbitrary bytes: a connection's
// reliability layer under a stream of datagrams, and every reader of the
// wire's datagrams and messages.
//
// Input: [selector][bytes]. Selector (mod 8):
// 0-3 the bytes drive a reliability session (support/ReliabilitySession.h):
//     bounds, datagrams and deliveries checked after every step;
// 4   the bytes as an unconnected datagram: what Classify calls it agrees
//     with the readers, and what a reader takes writes back to the same
//     bytes;
// 5   [cut][message]: the message of its bytes less cut % 8 bits as a call,
//     an index mapping and a time-stamped message; what they take stays
//     inside the message and writes back to the same call, mapping or stamp;
// 6   [capacity][bits cut][bytes] as a coded text: a text read fits its
//     buffer and codes back to itself, a refused one leaves the stream where
//     it was;
// 7   the bytes as a connection's datagram: every range and message read lies
//     inside it, and writing them again reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/support/ReliabilitySession.h"
#include "net/BitStream.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"
#include "net/wire/NameCoding.h"
#include "net/wire/RpcWire.h"

namespace
{

// Each fuzz input is sent by its selector to one check. Every check except the reliability session
// copies the bytes into a buffer of exactly their size and reads them with a wire reader. It then
// writes what was read with the matching writer and reads that back, comparing fields or bits. Any
// rule broken ends in Fail, so the fuzzer records a crash. The checks share no state.
typedef std::vector<unsigned char> CBytes;

// Aborts rather than returning, so the fuzzer keeps the input as a crash; the message names the
// rule that broke.
void Fail(const char *what)
{
	std::fprintf(stderr, "framing: %s\n", what);
	std::abort();
}

// Compares whole bytes, so the padding bits in a writer's last byte must also match the input. A
// length that differs fails even when the common prefix agrees.
bool Same(const RakNet::BitStream &written, const unsigned char *data, size_t length)
{
	return written.GetNumberOfBytesUsed() == length && std::memcmp(written.GetData(), data, length) == 0;
}

// The first bits bits of a and b agree.
bool SameBits(const unsigned char *a, const unsigned char *b, BitSize_t bits)
{
	size_t whole = bits / 8;
	// Skipped when there is no whole byte, so a null buffer with fewer than eight bits never
	// reaches memcmp.
	if (whole && std::memcmp(a, b, whole) != 0)
		return false;
	if (bits % 8 == 0)
		return true;
	// Bits run most significant first. For 13 bits: whole is 1, 13 % 8 is 5, and 0xFF << 3 cut to
	// a byte is 0xF8, which keeps the top five bits of byte 1.
	unsigned char mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
	return (a[whole] & mask) == (b[whole] & mask);
}

void CheckOffline(const unsigned char *data, size_t length)
{
	using namespace ConnectionWire;
	// The classification is checked both ways against each reader. A reader that takes the
	// datagram must agree with Classify, and Classify must not call the datagram something its
	// reader refuses.
	DatagramKind kind = Classify(data, length);
	if ((kind == kDatagramEmpty) != (length == 0))
		Fail("emptiness taken wrongly");
	// Datagrams no longer than an offline message must be classified as an offline kind, never
	// handed on as other traffic.
	if (length > 0 && length <= kOfflineMessageSize && kind == kDatagramOther)
		Fail("a datagram of two bytes went to the reliability layer");
	if (kind == kDatagramOpenRequest && (length != kOfflineMessageSize || data[0] != ID_OPEN_CONNECTION_REQUEST))
		Fail("an open request taken wrongly");

	bool openOnly = false;
	RakNetTime time = 0;
	// The ping reader must succeed exactly when Classify says ping. The flag and time it reads
	// must write back to the very same bytes.
	bool ping = ReadPing(data, length, openOnly, time);
	if (ping != (kind == kDatagramPing))
		Fail("ping read and classified apart");
	RakNet::BitStream out;
	if (ping)
	{
		WritePing(out, openOnly, time);
		if (!Same(out, data, length))
			Fail("a ping read does not write back");
	}

	const unsigned char *response = nullptr;
	size_t responseLength = 0;
	// The response must point into the datagram itself, just past the ping-sized prefix, not into
	// a copy.
	if (ReadPong(data, length, time, response, responseLength))
	{
		out.Reset();
		if (kind != kDatagramPong || response != data + kPingSize || !WritePong(out, time, response, responseLength) ||
		    !Same(out, data, length))
			Fail("a pong read does not write back");
	}

	const unsigned char *password = nullptr;
	size_t passwordLength = 0;
	// The password is taken in place, starting at the byte after the message id.
	if (ReadConnectionRequest(data, length, password, passwordLength))
	{
		out.Reset();
		if (password != data + 1 || !WriteConnectionRequest(out, password, passwordLength) || !Same(out, data, length))
			Fail("a connection request read does not write back");
	}

	CAccept accept;
	if (ReadAccept(data, length, accept))
	{
		out.Reset();
		WriteAccept(out, accept);
		if (!Same(out, data, length))
			Fail("an accept read does not write back");
	}
	CNewIncoming incoming;
	if (ReadNewIncoming(data, length, incoming))
	{
		out.Reset();
		WriteNewIncoming(out, incoming);
		if (!Same(out, data, length))
			Fail("a new-incoming read does not write back");
	}
	// time is reused by several readers. Each write-back runs only after its own read succeeded,
	// and uses the time as that read left it.
	RakNetTime other = 0;
	if (ReadInternalPing(data, length, time))
	{
		out.Reset();
		WriteInternalPing(out, time);
		if (!Same(out, data, length))
			Fail("an internal ping read does not write back");
	}
	if (ReadConnectedPong(data, length, time, other))
	{
		out.Reset();
		WriteConnectedPong(out, time, other);
		if (!Same(out, data, length))
			Fail("a connected pong read does not write back");
	}
}

// A call may be addressed by name or by index. Its payload bounds and name rules are checked
// first. It is then rewritten with the matching writer, and the rewritten call must read back with
// the same address and bit count, no reply requested, and the same payload bits.
void CheckCall(const unsigned char *message, BitSize_t bits)
{
	RpcWire::CRpcCall call;
	if (!RpcWire::ReadCall(message, bits, call))
		return;
	// Widened to 64 bits so that offset plus bits cannot wrap before the comparison.
	if (uint64_t(call.payloadOffset) + call.bits > bits)
		Fail("a call's payload reaches past its message");
	if (!call.byIndex &&
	    (call.nameLength == 0 || call.nameLength > RpcWire::kMaxNameLength || call.name[call.nameLength] != '\0'))
		Fail("a call's name is empty, too long or not terminated");
	if (call.byIndex && call.index == RpcWire::kNoIndex)
		Fail("a call by the index that stands for none");
	// Sized one byte beyond the payload's byte count, but CopyPayload is given only the payload's
	// bytes.
	CBytes payload(RpcWire::PayloadBytes(call.bits) + 1);
	if (!RpcWire::CopyPayload(message, bits, call, payload.data(), payload.size() - 1))
		Fail("a call read gives no payload");

	RakNet::BitStream again;
	bool written = call.byIndex
	                   ? RpcWire::WriteCallByIndex(again, call.index, payload.data(), call.bits)
	                   : RpcWire::WriteCallByName(again, call.name, call.nameLength, payload.data(), call.bits);
	RpcWire::CRpcCall back;
	if (!written || !RpcWire::ReadCall(again.GetData(), again.GetNumberOfBitsUsed(), back))
		Fail("a call read does not write back");
	CBytes backPayload(RpcWire::PayloadBytes(back.bits) + 1);
	if (back.byIndex != call.byIndex || back.bits != call.bits || back.replyWanted ||
	    (call.byIndex && back.index != call.index) ||
	    (!call.byIndex && (back.nameLength != call.nameLength || std::memcmp(back.name, call.name, call.nameLength))) ||
	    !RpcWire::CopyPayload(again.GetData(), again.GetNumberOfBitsUsed(), back, backPayload.data(),
	                          backPayload.size()) ||
	    !SameBits(payload.data(), backPayload.data(), call.bits))
		Fail("a call written again reads back otherwise");
}

void CheckMapping(const unsigned char *message, BitSize_t bits)
{
	char name[RpcWire::kNameCapacity];
	size_t nameLength = 0;
	uint8_t index = 0;
	// A refusal must still clear its outputs: an empty name, length zero and the no-index marker.
	if (!RpcWire::ReadMapping(message, bits, name, nameLength, index))
	{
		if (name[0] != '\0' || nameLength != 0 || index != RpcWire::kNoIndex)
			Fail("a refused mapping leaves a name or an index");
		return;
	}
	if (nameLength == 0 || nameLength > RpcWire::kMaxNameLength || index == RpcWire::kNoIndex)
		Fail("a mapping of no name or to no index");
	RakNet::BitStream again;
	char backName[RpcWire::kNameCapacity];
	size_t backLength = 0;
	uint8_t backIndex = 0;
	if (!RpcWire::WriteMapping(again, name, nameLength, index) ||
	    !RpcWire::ReadMapping(again.GetData(), again.GetNumberOfBitsUsed(), backName, backLength, backIndex) ||
	    backLength != nameLength || std::memcmp(backName, name, nameLength) != 0 || backIndex != index)
		Fail("a mapping written again reads back otherwise");
}

// The stamp is byte 0 equal to ID_TIMESTAMP, then four bytes least significant first. For example,
// 01 02 00 00 carries 0x201. The inner message starts right after the stamp.
void CheckTimestamp(const unsigned char *message, size_t length)
{
	RakNetTime time = 0;
	size_t inner = 0;
	bool stamped = RpcWire::ReadTimestamp(message, length, time, inner);
	if (stamped != (length >= RpcWire::kTimestampSize && message[0] == ID_TIMESTAMP))
		Fail("a time stamp taken wrongly");
	if (!stamped)
		return;
	uint32_t carried =
	    uint32_t(message[1]) | uint32_t(message[2]) << 8 | uint32_t(message[3]) << 16 | uint32_t(message[4]) << 24;
	if (time != carried || inner != RpcWire::kTimestampSize)
		Fail("a time stamp read wrongly");
	CBytes copy(message, message + length);
	// The complement differs in every bit, so a SetTimestamp that wrote nothing would be caught.
	// Bytes after the stamp must come through untouched.
	RakNetTime replaced = ~time;
	if (!RpcWire::SetTimestamp(copy.data(), copy.size(), replaced) ||
	    !RpcWire::ReadTimestamp(copy.data(), copy.size(), time, inner) || time != replaced ||
	    std::memcmp(copy.data() + inner, message + inner, length - inner) != 0)
		Fail("a time stamp set does not read back");
}

void CheckMessage(const unsigned char *data, size_t length)
{
	if (length < 1)
		return;
	// The cut is taken from the message's bit count. For example, 3 bytes with a cut of 5 give 24
	// - 5 = 19 bits. When the cut is larger, as with no bytes at all, the count stops at 0.
	BitSize_t cut = data[0] % 8;
	const unsigned char *message = data + 1;
	size_t bytes = length - 1;
	BitSize_t bits = BitSize_t(bytes * 8);
	bits = bits > cut ? bits - cut : 0;
	// In a buffer of exactly its bytes, so that a read past them shows.
	CBytes exact(message, message + bytes);
	const unsigned char *in = exact.empty() ? nullptr : exact.data();
	CheckCall(in, bits);
	CheckMapping(in, bits);
	// The time stamp is checked on whole bytes; the cut applies only to the bit readers.
	CheckTimestamp(in, bytes);
}

void CheckText(const unsigned char *data, size_t length)
{
	if (length < 2)
		return;
	size_t capacity = data[0];
	BitSize_t cut = data[1] % 8;
	CBytes exact(data + 2, data + length);
	RakNet::BitStream in(exact.empty() ? nullptr : exact.data(), unsigned(exact.size()), false);
	in.SetNumberOfBitsUsed(exact.size() * 8 > cut ? BitSize_t(exact.size() * 8 - cut) : 0);
	// The buffer is filled with 'x' so that a missing terminator shows. A capacity of 0 passes a
	// null buffer.
	std::vector<char> text(capacity ? capacity : 1, 'x');
	size_t textLength = 0;
	bool read = NameCoding::Read(in, capacity ? text.data() : nullptr, capacity, textLength);
	if (!read)
	{
		if (in.GetReadOffset() != 0 || textLength != 0 || (capacity && text[0] != '\0'))
			Fail("a refused text moved the stream or left text");
		return;
	}
	// textLength is never negative, so capacity 0 always fails here. That is why the buffer below
	// can use capacity as it is.
	if (textLength >= capacity || text[textLength] != '\0' || in.GetReadOffset() == 0)
		Fail("a text read overflows its buffer or reads nothing");
	RakNet::BitStream again;
	if (!NameCoding::Write(again, reinterpret_cast<const unsigned char *>(text.data()), textLength))
		Fail("a text read does not code");
	std::vector<char> back(capacity, 'x');
	size_t backLength = 0;
	// The recoded text must use up every bit written, so the writer emits exactly one text.
	if (!NameCoding::Read(again, back.data(), capacity, backLength) || backLength != textLength ||
	    std::memcmp(back.data(), text.data(), textLength) != 0 || again.GetNumberOfUnreadBits() != 0)
		Fail("a text coded again reads back otherwise");
}

// Keeps its own copy of the payload, so later comparisons do not depend on the buffer it was read
// from.
struct CReadMessage
{
	Datagram::CMessageHeader header;
	CBytes bytes;
};

struct CReadDatagram
{
	bool readable = false;
	std::vector<Datagram::CAckRange> ranges;
	uint32_t echoTime = 0;
	bool hasMessages = false;
	RakNetTime sendTime = 0;
	std::vector<CReadMessage> messages;
};

// Everything a reader takes from a datagram; every payload must lie inside
// what it reads of the datagram.
CReadDatagram ReadAll(const unsigned char *data, size_t length)
{
	CReadDatagram out;
	Datagram::CDatagramReader reader(data, length);
	out.readable = reader.IsReadable();
	out.echoTime = reader.EchoTime();
	Datagram::CAckRange range;
	while (reader.NextRange(range))
		out.ranges.push_back(range);
	out.hasMessages = reader.HasMessages();
	out.sendTime = reader.SendTime();
	// The reader looks at no more than kMaxReadBytes. Payloads are held to that prefix, not to the
	// whole datagram.
	const unsigned char *end = data + (length < Datagram::kMaxReadBytes ? length : Datagram::kMaxReadBytes);
	CReadMessage m;
	const unsigned char *payload = nullptr;
	while (reader.NextMessage(m.header, payload))
	{
		// Rounds the bit count up. For example, 9 bits need 2 bytes, all of which must lie before
		// end.
		size_t bytes = Datagram::BytesOfBits(m.header.bits);
		// A message of zero bits counts as a misread.
		if (m.header.bits == 0 || payload < data || payload > end || size_t(end - payload) < bytes)
			Fail("a message read lies outside its datagram");
		if (unsigned(m.header.reliability) > RELIABLE_SEQUENCED || m.header.channel > 31)
			Fail("a message read has no such reliability or channel");
		m.bytes.assign(payload, payload + bytes);
		out.messages.push_back(m);
	}
	return out;
}

bool SameHeader(const Datagram::CMessageHeader &a, const Datagram::CMessageHeader &b)
{
	return a.number == b.number && a.reliability == b.reliability && a.channel == b.channel &&
	       a.orderingIndex == b.orderingIndex && a.split == b.split && a.splitId == b.splitId &&
	       a.splitIndex == b.splitIndex && a.splitCount == b.splitCount && a.bits == b.bits;
}

// The datagram is rewritten with the same times, ranges and messages, and the result is read
// again. If the writer cannot hold all the ranges or all the messages, the input is left unjudged.
void CheckDatagram(const unsigned char *data, size_t length)
{
	CBytes exact(data, data + length);
	CReadDatagram first = ReadAll(exact.empty() ? nullptr : exact.data(), exact.size());
	if (!first.readable)
		return;
	if (first.ranges.size() > 0xFFFF)
		Fail("more ranges than a count holds");

	Datagram::CDatagramWriter writer;
	if (writer.Begin(first.sendTime, first.echoTime, first.ranges.data(), first.ranges.size()) != first.ranges.size())
		return; // read from a datagram longer than we write
	for (const CReadMessage &m : first.messages)
		if (!writer.Add(m.header, m.bytes.data()))
			return;
	size_t againLength = 0;
	const unsigned char *againBytes = writer.Finish(againLength);
	// The writer's bytes are copied into a vector of exactly their size before the reread, so a
	// read past their end shows.
	CBytes again(againBytes, againBytes + againLength);
	CReadDatagram second = ReadAll(again.data(), again.size());
	bool same = second.readable && second.ranges.size() == first.ranges.size() &&
	            second.messages.size() == first.messages.size();
	for (size_t i = 0; same && i < first.ranges.size(); ++i)
		same = second.ranges[i].min == first.ranges[i].min && second.ranges[i].max == first.ranges[i].max;
	// The echo time is compared only when there are ranges, and the send time only when there are
	// messages.
	if (same && !first.ranges.empty())
		same = second.echoTime == first.echoTime;
	if (same && !first.messages.empty())
		same = second.sendTime == first.sendTime;
	for (size_t i = 0; same && i < first.messages.size(); ++i)
		same = SameHeader(second.messages[i].header, first.messages[i].header) &&
		       SameBits(second.messages[i].bytes.data(), first.messages[i].bytes.data(), first.messages[i].header.bits);
	if (!same)
		Fail("a datagram written again reads back otherwise");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const unsigned char *bytes = data + 1;
	size_t length = size - 1;
	// Selectors 0 to 3 all run the reliability session, so it gets half of all inputs. Selector 7
	// falls to the default.
	switch (data[0] % 8)
	{
	case 0:
	case 1:
	case 2:
	case 3:
		ReliabilitySession::Run(bytes, length);
		break;
	case 4:
	{
		// In a buffer of exactly its size, so that a read past its end shows.
		CBytes exact(bytes, bytes + length);
		CheckOffline(exact.empty() ? nullptr : exact.data(), exact.size());
		break;
	}
	case 5:
		CheckMessage(bytes, length);
		break;
	case 6:
		CheckText(bytes, length);
		break;
	default:
		CheckDatagram(bytes, length);
		break;
	}
	return 0;
}
