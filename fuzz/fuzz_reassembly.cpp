// Reassembly of split messages under hostile fragments: the assembler alone
// against a model of what it promises, and a connection's reliability layer
// receiving split messages inside datagrams.
//
// Input: [u8 mode][u32 start time] then steps, each [u8 control][operands].
// Control bits 3-7 advance the clock (0-15: 10 ms each, 16-23: 1 s each,
// 24-31: 6 s each, past the unreliable time-out); bits 0-2 pick the step.
// Operands: id, count, index and size are one byte each, see Id, Count,
// Index, Size; form: bits 0-2 reliability (mod 5), bits 3-7 channel.
//
// Even mode, the assembler alone:
// 0-1 a fragment [id][count][index][size][form];
// 2   one of the last 16 fragments again [u8 back];
// 3   the missing fragments of a message in progress [u8 which][u8 order]
//     [size]; order 0 ascending, 1 descending, 2 odd indices first, 3 all but
//     the last;
// 4   fragment 0 of up to 16 new messages [u8 n][count][size];
// 5   Expire;
// 6-7 a fragment of a message in progress [u8 which][index][size][form].
// Checked: IsMalformed says what its comment lists; Add answers -1 only at a
// bound and never stores past one; a completed message is its fragments'
// bytes in index order (the first copy of a repeated one), with their bits;
// the messages and bytes held are the model's, within the declared bounds;
// the assembler's own invariants hold (CheckInvariants).
//
// Odd mode, a reliability layer's receive side. Every fragment's bytes are
// [u16 id][u16 index][u16 count][u16 length] and a pattern of those, so a
// delivered message shows which fragments it was made of:
// 0-1 one datagram of 1-4 fragments [u8 n] then each [id][count][index]
//     [size][u8 form: bits 0-2 reliability, 3-4 channel, 5-6 number: the
//     next, the last again, far ahead or long behind; bit 7 three bits short
//     on a last fragment];
// 2   every fragment of a message, in an order [id][count][u8 order][size]
//     [form];
// 3   one of the last 8 datagrams again [u8 back];
// 4   Update (acknowledgements, expiry);
// 5   fragment 0 of up to 16 new messages that never complete [u8 n][form];
// 6-7 one fragment that no message has [u8 kind][form].
// Checked: every delivered message is, piece by piece, fragments 0 to
// count-1 of one split message as they were sent; a fragment no message can
// have puts the connection in trouble; held bytes and the heap stay within
// the layer's declared bounds; the layer's own invariants hold.
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "fuzz/support/FuzzInput.h"
#include "net/reliability/ReliabilityLayer.h"
#include "net/reliability/SplitAssembler.h"
#include "net/wire/Datagram.h"

namespace
{

using Datagram::BytesOfBits;
using Datagram::CMessageHeader;
typedef std::vector<unsigned char> CBytes;

void Fail(const char *what)
{
	std::fprintf(stderr, "reassembly: %s\n", what);
	std::abort();
}

const uint32_t kSpecialCounts[] = {
    0, 1, 2, 100, CSplitAssembler::kMaxFragments, CSplitAssembler::kMaxFragments + 1, 0x80000000u, 0xFFFFFFFFu};
// Around every size that matters: the fragment sizes 3.25 cuts (1442, 1447)
// and the largest a datagram we read can carry.
const size_t kSizes[32] = {1,    2,    3,    4,    7,    8,    9,    15,   16,   31,   64,
                           100,  127,  255,  256,  500,  511,  512,  1000, 1023, 1024, 1400,
                           1441, 1442, 1443, 1446, 1447, 1448, 1452, 1457, 1464, 1480};

uint16_t Id(uint8_t v)
{
	return v < 0xF0 ? uint16_t(v & 15) : uint16_t(0xFFFF - (v & 15));
}

uint32_t Count(uint8_t v)
{
	return (v & 0x80) ? kSpecialCounts[v & 7] : uint32_t(v & 31) + 1;
}

uint32_t Index(uint8_t v, uint32_t count)
{
	if (v & 0x80)
	{
		const uint32_t special[4] = {count - 1, count, count + 1, 0xFFFFFFFFu};
		return special[v & 3];
	}
	return count ? v % count : v;
}

size_t Size(uint8_t v)
{
	return kSizes[v & 31];
}

CMessageHeader Fragment(uint16_t id, uint32_t count, uint32_t index, BitSize_t bits, uint8_t form)
{
	CMessageHeader header = CMessageHeader();
	header.reliability = PacketReliability((form & 7) % 5);
	header.channel = uint8_t(form >> 3);
	header.split = true;
	header.splitId = id;
	header.splitCount = count;
	header.splitIndex = index;
	header.bits = bits;
	return header;
}

// ---------------------------------------------------------------------------
// The assembler alone.

class CAssemblerSession
{
public:
	explicit CAssemblerSession(RakNetTime start) : now(start) {}
	void Step(CFuzzInput &in);

private:
	struct CPiece
	{
		CBytes bytes;
		BitSize_t bits = 0;
		bool present = false;
	};
	struct CMessage
	{
		uint16_t id;
		bool reliable;
		RakNetTime last;
		size_t bytes;
		uint32_t received;
		std::vector<CPiece> pieces;
	};
	struct CSent
	{
		CMessageHeader header;
		CBytes bytes;
	};

	CBytes Payload(size_t size);
	CMessage *Find(uint16_t id);
	bool Malformed(const CMessageHeader &header) const;
	void Add(const CMessageHeader &header, const CBytes &bytes);
	void CheckWhole(const CMessage &m, const CMessageHeader &last, const CDeliveredMessage &whole) const;
	void Fill(CFuzzInput &in);
	void Expire();
	void CheckTotals() const;

	RakNetTime now;
	CSplitAssembler assembler;
	std::vector<CMessage> model;
	std::deque<CSent> recent;
	uint32_t serial = 0;
	uint16_t nextNewId = 1000;
};

CBytes CAssemblerSession::Payload(size_t size)
{
	++serial;
	CBytes bytes(size);
	for (size_t k = 0; k < size; ++k)
		bytes[k] = static_cast<unsigned char>(serial * 151 + k * 7 + (k >> 8));
	return bytes;
}

CAssemblerSession::CMessage *CAssemblerSession::Find(uint16_t id)
{
	for (CMessage &m : model)
		if (m.id == id)
			return &m;
	return nullptr;
}

// What SplitAssembler.h lists as malformed.
bool CAssemblerSession::Malformed(const CMessageHeader &header) const
{
	if (!header.split || header.splitCount == 0 || header.splitCount > CSplitAssembler::kMaxFragments ||
	    header.splitIndex >= header.splitCount)
		return true;
	for (const CMessage &m : model)
		if (m.id == header.splitId)
			return m.pieces.size() != header.splitCount ||
			       (!m.pieces[header.splitIndex].present &&
			        m.bytes + BytesOfBits(header.bits) > CSplitAssembler::kMaxMessageBytes);
	return false;
}

void CAssemblerSession::Add(const CMessageHeader &header, const CBytes &bytes)
{
	recent.push_back(CSent{header, bytes});
	if (recent.size() > 16)
		recent.pop_front();
	bool malformed = Malformed(header);
	if (assembler.IsMalformed(header) != malformed)
		Fail("a fragment judged malformed otherwise than documented");
	if (malformed)
		return;

	size_t held = 0;
	for (const CMessage &m : model)
		held += m.bytes;
	CMessage *m = Find(header.splitId);
	bool repeat = m && m->pieces[header.splitIndex].present;
	bool full = held + bytes.size() > CSplitAssembler::kMaxBufferedBytes ||
	            (!m && model.size() >= CSplitAssembler::kMaxAssemblies);
	CDeliveredMessage whole;
	int added = assembler.Add(header, bytes.data(), now, whole);
	if (added < -1 || added > 1)
		Fail("Add answered something else than 1, 0 or -1");
	if (added == -1 || repeat)
	{
		if (added == -1 && !full)
			Fail("a fragment turned away with room for it");
		if (added == 1)
			Fail("a repeated fragment completed a message");
		CheckTotals();
		return;
	}
	if (full)
		Fail("a fragment stored past the bounds");
	if (!m)
	{
		model.push_back(CMessage{header.splitId, Datagram::IsReliable(header.reliability), now, 0, 0,
		                         std::vector<CPiece>(header.splitCount)});
		m = &model.back();
	}
	CPiece &piece = m->pieces[header.splitIndex];
	piece.bytes = bytes;
	piece.bits = header.bits;
	piece.present = true;
	m->received++;
	m->bytes += bytes.size();
	m->last = now;
	bool complete = m->received == m->pieces.size();
	if (complete != (added == 1))
		Fail(complete ? "a message with every fragment was not completed"
		              : "a message completed with fragments missing");
	if (complete)
	{
		CheckWhole(*m, header, whole);
		model.erase(model.begin() + (m - model.data()));
	}
	CheckTotals();
}

void CAssemblerSession::CheckWhole(const CMessage &m, const CMessageHeader &last, const CDeliveredMessage &whole) const
{
	CBytes expected;
	for (const CPiece &piece : m.pieces)
		expected.insert(expected.end(), piece.bytes.begin(), piece.bytes.end());
	BitSize_t bits = BitSize_t((expected.size() - m.pieces.back().bytes.size()) * 8) + m.pieces.back().bits;
	if (whole.data != expected)
		Fail("a completed message is not its fragments in order");
	if (whole.bits != bits || BytesOfBits(whole.bits) != whole.data.size())
		Fail("a completed message has the wrong bit count");
	if (whole.reliability != last.reliability || whole.channel != last.channel)
		Fail("a completed message lost its reliability or channel");
}

void CAssemblerSession::Fill(CFuzzInput &in)
{
	uint8_t which = in.U8();
	uint8_t order = in.U8() & 3;
	uint8_t size = in.U8();
	if (model.empty())
		return;
	const CMessage &m = model[which % model.size()];
	uint16_t id = m.id;
	uint32_t count = uint32_t(m.pieces.size());
	uint8_t form = m.reliable ? RELIABLE : UNRELIABLE;
	std::vector<uint32_t> missing;
	for (uint32_t i = 0; i < count; ++i)
		if (!m.pieces[i].present)
			missing.push_back(i);
	if (order == 1)
		missing.assign(missing.rbegin(), missing.rend());
	if (order == 2)
	{
		std::vector<uint32_t> odd, even;
		for (uint32_t i : missing)
			(i % 2 ? odd : even).push_back(i);
		missing = odd;
		missing.insert(missing.end(), even.begin(), even.end());
	}
	if (order == 3 && !missing.empty())
		missing.pop_back();
	for (uint32_t i : missing)
	{
		// Whole bytes but for the last fragment, as senders cut them.
		bool lastPiece = i + 1 == count;
		size_t bytes = Size(size);
		BitSize_t bits = BitSize_t(bytes * 8 - (lastPiece ? size >> 5 : 0));
		Add(Fragment(id, count, i, bits, form), Payload(bytes));
	}
}

void CAssemblerSession::Expire()
{
	assembler.Expire(now);
	for (size_t i = model.size(); i-- > 0;)
		if (!model[i].reliable && now - model[i].last >= CSplitAssembler::kUnreliableTimeoutMs)
			model.erase(model.begin() + i);
	CheckTotals();
}

void CAssemblerSession::CheckTotals() const
{
	assembler.CheckInvariants();
	size_t held = 0;
	for (const CMessage &m : model)
	{
		held += m.bytes;
		if (m.bytes > CSplitAssembler::kMaxMessageBytes)
			Fail("a message in progress passed the largest message");
	}
	if (assembler.AssemblyCount() != model.size() || assembler.BufferedBytes() != held)
		Fail("the messages or bytes held are not what was stored");
	if (assembler.AssemblyCount() > CSplitAssembler::kMaxAssemblies ||
	    assembler.BufferedBytes() > CSplitAssembler::kMaxBufferedBytes)
		Fail("the assembler passed its bounds");
}

void CAssemblerSession::Step(CFuzzInput &in)
{
	uint8_t control = in.U8();
	now += Advance(control >> 3);
	switch (control & 7)
	{
	case 0:
	case 1:
	{
		uint16_t id = Id(in.U8());
		uint32_t count = Count(in.U8());
		uint32_t index = Index(in.U8(), count);
		uint8_t size = in.U8();
		uint8_t form = in.U8();
		Add(Fragment(id, count, index, BitSize_t(Size(size) * 8 - (size >> 5)), form), Payload(Size(size)));
		break;
	}
	case 2:
	{
		uint8_t back = in.U8();
		if (!recent.empty())
		{
			CSent again = recent[recent.size() - 1 - back % recent.size()];
			Add(again.header, again.bytes);
		}
		break;
	}
	case 3:
		Fill(in);
		break;
	case 4:
	{
		unsigned int n = (in.U8() & 15) + 1;
		uint32_t count = Count(in.U8());
		uint8_t size = in.U8();
		for (unsigned int i = 0; i < n; ++i)
			Add(Fragment(nextNewId++, count, 0, BitSize_t(Size(size) * 8), RELIABLE), Payload(Size(size)));
		break;
	}
	case 5:
		Expire();
		break;
	default:
	{
		uint8_t which = in.U8();
		uint8_t index = in.U8();
		uint8_t size = in.U8();
		uint8_t form = in.U8();
		if (model.empty())
			break;
		const CMessage &m = model[which % model.size()];
		uint32_t count = uint32_t(m.pieces.size());
		Add(Fragment(m.id, count, Index(index, count), BitSize_t(Size(size) * 8 - (size >> 5)), form),
		    Payload(Size(size)));
		break;
	}
	}
}

// ---------------------------------------------------------------------------
// A reliability layer's receive side.

const size_t kPieceHeader = 8;

unsigned char PieceByte(uint16_t id, uint32_t index, size_t length, size_t k)
{
	return static_cast<unsigned char>(id * 31 + index * 17 + length * 7 + k * 13 + 1);
}

void PutU16(unsigned char *at, uint32_t value)
{
	at[0] = static_cast<unsigned char>(value);
	at[1] = static_cast<unsigned char>(value >> 8);
}

uint16_t GetU16(const unsigned char *at)
{
	return uint16_t(at[0] | at[1] << 8);
}

class CLayerSession
{
public:
	explicit CLayerSession(RakNetTime start)
	    : now(start), layer(start), heapAtStart(__sanitizer_get_current_allocated_bytes())
	{
	}
	void Step(CFuzzInput &in);

private:
	// What a sent fragment was: its bytes follow from these.
	typedef std::tuple<uint16_t, uint32_t, uint32_t, size_t, BitSize_t> CSentKey; // id, count, index, length, bits

	uint32_t Number(unsigned int mode);
	uint32_t Ordering(uint16_t id, uint8_t channel);
	bool AddFragment(Datagram::CDatagramWriter &writer, uint16_t id, uint32_t count, uint32_t index, size_t length,
	                 uint8_t form);
	void Send(Datagram::CDatagramWriter &writer);
	void Feed(const CBytes &datagram);
	void CheckDelivered(const CDeliveredMessage &m);
	void SendMessage(CFuzzInput &in);
	void Strange(CFuzzInput &in);
	void CheckBounds() const;

	RakNetTime now;
	CReliabilityLayer layer;
	size_t heapAtStart;
	uint32_t nextNumber = 0;
	uint32_t nextOrdering[4] = {};
	std::map<uint16_t, uint32_t> orderingOf;
	std::set<CSentKey> sent;
	std::deque<CBytes> recent;
	std::vector<CDeliveredMessage> delivered;
	uint16_t nextNewId = 1000;
	bool expectTrouble = false;
};

// mode 0 the next number, 1 the last again, 2 far ahead (dropped), 3 long
// behind (a duplicate).
uint32_t CLayerSession::Number(unsigned int mode)
{
	switch (mode)
	{
	case 0:
		return nextNumber++;
	case 1:
		return nextNumber - 1;
	case 2:
		return nextNumber + 2000000;
	default:
		return nextNumber - 1000;
	}
}

// Every fragment of a message carries its ordering index; a new one once a
// message with that id was delivered.
uint32_t CLayerSession::Ordering(uint16_t id, uint8_t channel)
{
	auto found = orderingOf.find(id);
	if (found != orderingOf.end())
		return found->second;
	uint32_t index = nextOrdering[channel & 3]++;
	orderingOf[id] = index;
	return index;
}

bool CLayerSession::AddFragment(Datagram::CDatagramWriter &writer, uint16_t id, uint32_t count, uint32_t index,
                                size_t length, uint8_t form)
{
	if (length < kPieceHeader)
		length = kPieceHeader;
	bool lastPiece = count > 0 && index == count - 1;
	BitSize_t bits = BitSize_t(length * 8 - ((form & 0x80) && lastPiece ? 3 : 0));
	CMessageHeader header = Fragment(id, count, index, bits, uint8_t((form & 7) | (form & 0x18)));
	header.channel &= 3;
	header.orderingIndex = Ordering(id, header.channel);
	unsigned int numbering = (form >> 5) & 3;
	header.number = Number(numbering);
	CBytes bytes(length);
	PutU16(&bytes[0], id);
	PutU16(&bytes[2], index);
	PutU16(&bytes[4], count);
	PutU16(&bytes[6], uint32_t(length));
	for (size_t k = kPieceHeader; k < length; ++k)
		bytes[k] = PieceByte(id, index, length, k);
	if (!writer.Add(header, bytes.data()))
	{
		if (numbering == 0)
			--nextNumber;
		return false;
	}
	sent.insert(CSentKey(id, count, index, length, bits));
	bool noMessageHasIt = count == 0 || count > CSplitAssembler::kMaxFragments || index >= count;
	if (noMessageHasIt && numbering == 0)
		expectTrouble = true;
	return true;
}

void CLayerSession::Send(Datagram::CDatagramWriter &writer)
{
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	CBytes datagram(bytes, bytes + length);
	recent.push_back(datagram);
	if (recent.size() > 8)
		recent.pop_front();
	Feed(datagram);
}

void CLayerSession::Feed(const CBytes &datagram)
{
	delivered.clear();
	layer.OnDatagram(datagram.data(), datagram.size(), now, delivered);
	for (const CDeliveredMessage &m : delivered)
		CheckDelivered(m);
	if (expectTrouble && !layer.IsInTrouble())
		Fail("a fragment no message can have left the connection out of trouble");
	expectTrouble = false;
}

// Piece by piece: fragments 0 to count-1 of one message, each as it was sent.
void CLayerSession::CheckDelivered(const CDeliveredMessage &m)
{
	const unsigned char *data = m.data.data();
	size_t size = m.data.size();
	if (m.bits == 0 || BytesOfBits(m.bits) != size || size < kPieceHeader)
		Fail("a delivered message of the wrong size");
	uint16_t id = GetU16(data);
	uint16_t count = GetU16(data + 4);
	size_t offset = 0;
	uint32_t index = 0;
	while (offset < size)
	{
		if (size - offset < kPieceHeader)
			Fail("a delivered message ends inside a fragment");
		const unsigned char *piece = data + offset;
		size_t length = GetU16(piece + 6);
		if (GetU16(piece) != id || GetU16(piece + 4) != count || GetU16(piece + 2) != index)
			Fail("a completed message is not its fragments in order");
		if (length < kPieceHeader || length > size - offset)
			Fail("a delivered message holds a fragment cut short");
		bool lastPiece = offset + length == size;
		BitSize_t bits = lastPiece ? m.bits - BitSize_t(offset * 8) : BitSize_t(length * 8);
		for (size_t k = kPieceHeader; k < length; ++k)
		{
			unsigned char expected = PieceByte(id, index, length, k);
			if (lastPiece && k + 1 == length && bits % 8)
				expected &= static_cast<unsigned char>(0xFF << (8 - bits % 8));
			if (piece[k] != expected)
				Fail("a delivered message holds bytes no fragment had");
		}
		if (!sent.count(CSentKey(id, count, index, length, bits)))
			Fail("a delivered message holds a fragment that was never sent");
		offset += length;
		++index;
	}
	if (index != count)
		Fail("a message was delivered without all its fragments");
	if (unsigned(m.reliability) > RELIABLE_SEQUENCED || m.channel >= COrderingChannels::kChannelCount)
		Fail("a delivered message has no such reliability or channel");
	orderingOf.erase(id);
}

// [id][count][order][size][form]: every fragment, one datagram each or as
// many as fit.
void CLayerSession::SendMessage(CFuzzInput &in)
{
	uint16_t id = Id(in.U8());
	uint32_t count = Count(in.U8()) % (CSplitAssembler::kMaxFragments + 1);
	uint8_t order = in.U8();
	size_t length = Size(in.U8());
	uint8_t form = in.U8() & 0x9F; // the next numbers
	std::vector<uint32_t> indices;
	for (uint32_t i = 0; i < count; ++i)
		indices.push_back(i);
	if (order & 1)
		indices.assign(indices.rbegin(), indices.rend());
	if (order & 2)
		for (size_t i = 0; i + 1 < indices.size(); i += 2)
			std::swap(indices[i], indices[i + 1]);
	bool packed = (order & 4) != 0;
	Datagram::CDatagramWriter writer;
	writer.Begin(now);
	for (uint32_t i : indices)
	{
		if (!packed && writer.MessageCount() > 0)
		{
			Send(writer);
			writer.Begin(now);
		}
		// One that does not fit goes first in the next datagram; one too
		// large for any is not sent.
		if (AddFragment(writer, id, count, i, length, form) || writer.MessageCount() == 0)
			continue;
		Send(writer);
		writer.Begin(now);
		AddFragment(writer, id, count, i, length, form);
	}
	if (writer.MessageCount() > 0)
		Send(writer);
}

// Fragments that no message of ours could have.
void CLayerSession::Strange(CFuzzInput &in)
{
	uint8_t kind = in.U8();
	uint8_t form = in.U8() & 0x1F;
	static const uint32_t kCounts[] = {0, CSplitAssembler::kMaxFragments + 1, 0x80000000u, 0xFFFFFFFFu};
	uint32_t count = kCounts[kind & 3];
	uint32_t index = (kind & 4) ? count : kind >> 3;
	Datagram::CDatagramWriter writer;
	writer.Begin(now);
	if (AddFragment(writer, Id(uint8_t(kind >> 4)), count, index, 64, form))
		Send(writer);
}

void CLayerSession::CheckBounds() const
{
	layer.CheckInvariants();
	if (layer.HeldBytes() > COrderingChannels::kMaxHeldBytes + CSplitAssembler::kMaxBufferedBytes)
		Fail("the layer holds more than its bounds");
	// What the layer may hold and its keeping per message, and this
	// session's own records.
	const size_t kRecordBytes = 128;
	size_t allowance = COrderingChannels::kMaxHeldBytes + CSplitAssembler::kMaxBufferedBytes +
	                   COrderingChannels::kMaxHeldMessages * kRecordBytes +
	                   (sent.size() + orderingOf.size()) * kRecordBytes + 4 * 1024 * 1024;
	size_t heap = __sanitizer_get_current_allocated_bytes();
	if (heap > heapAtStart && heap - heapAtStart > allowance)
		Fail("the heap grew past what the layer's bounds allow");
}

void CLayerSession::Step(CFuzzInput &in)
{
	uint8_t control = in.U8();
	now += Advance(control >> 3);
	switch (control & 7)
	{
	case 0:
	case 1:
	{
		unsigned int n = (in.U8() & 3) + 1;
		Datagram::CDatagramWriter writer;
		writer.Begin(now);
		for (unsigned int i = 0; i < n; ++i)
		{
			uint16_t id = Id(in.U8());
			uint32_t count = Count(in.U8());
			uint32_t index = Index(in.U8(), count);
			size_t length = Size(in.U8());
			AddFragment(writer, id, count, index, length, in.U8());
		}
		if (writer.MessageCount() > 0)
			Send(writer);
		break;
	}
	case 2:
		SendMessage(in);
		break;
	case 3:
	{
		uint8_t back = in.U8();
		if (!recent.empty())
			Feed(CBytes(recent[recent.size() - 1 - back % recent.size()]));
		break;
	}
	case 4:
	{
		CDatagramBatch batch;
		layer.Update(now, batch);
		for (uint16_t length : batch.lengths)
			if (length == 0 || length > Datagram::kMaxDatagramBytes)
				Fail("the layer sent a datagram of no size or over the largest");
		break;
	}
	case 5:
	{
		unsigned int n = (in.U8() & 15) + 1;
		uint8_t form = in.U8() & 0x1F;
		for (unsigned int i = 0; i < n; ++i)
		{
			Datagram::CDatagramWriter writer;
			writer.Begin(now);
			if (AddFragment(writer, nextNewId++, 100, 0, 1442, form))
				Send(writer);
		}
		break;
	}
	default:
		Strange(in);
		break;
	}
	CheckBounds();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	CFuzzInput in(data, size);
	uint8_t mode = in.U8();
	RakNetTime start = in.U32();
	const int kMaxSteps = 2048;
	if (mode % 2 == 0)
	{
		CAssemblerSession session(start);
		for (int i = 0; i < kMaxSteps && !in.Done(); ++i)
			session.Step(in);
	}
	else
	{
		CLayerSession session(start);
		for (int i = 0; i < kMaxSteps && !in.Done(); ++i)
			session.Step(in);
	}
	return 0;
}
