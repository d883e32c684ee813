// See ReliabilitySession.h.
#include "fuzz/support/ReliabilitySession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz/support/FuzzInput.h"
#include "net/reliability/ReliabilityLayer.h"
#include "net/wire/Datagram.h"

namespace ReliabilitySession
{

namespace
{

using Datagram::BytesOfBits;

// Aborting turns a broken rule into a crash that the fuzzer records, with the reason printed
// first.
void Fail(const char *what)
{
	std::fprintf(stderr, "reliability session: %s\n", what);
	std::abort();
}

// A message the victim was asked to send, by its sequence number (the first
// four bytes of its payload).
struct CSent
{
	// The bit length as sent; CheckAtPeer compares the delivered bit count with it exactly.
	BitSize_t bits;
	PacketReliability reliability;
	uint8_t channel;
	bool delivered;
};

// The sequence number is copied in native byte order into the first bytes of every send, and
// CheckAtPeer reads it back the same way.
const size_t kTagBytes = 4;
const unsigned int kChannels = COrderingChannels::kChannelCount;

// Sends are up to 4 KB, the large ones (length field 0xFxxx) up to 512 KB
// in steps that meet the layer's largest message exactly: most sessions stay
// light.
const uint16_t kLargeSend = 0xF000;
const size_t kLargeSendUnit = 128;
// 0x0FFF units of 128 bytes, that is 524160 bytes: the shared pattern is made at this size so that
// any send fits in it.
const size_t kMaxSendBytes = size_t(0x0FFF) * kLargeSendUnit;

// Depends only on the position, so CheckAtPeer can recompute a send's bytes without storing them.
// For example, position 4 gives 28, and position 251 gives (1757 + 1) mod 256 = 222.
unsigned char PatternByte(size_t i)
{
	return static_cast<unsigned char>(i * 7 + i / 251);
}

// What every send carries after its tag, made once: sessions are short.
unsigned char *Pattern()
{
	// Every send writes its tag over the first four bytes; from byte 4 on, the pattern never
	// changes, which is where CheckAtPeer starts comparing.
	static std::vector<unsigned char> pattern;
	if (pattern.empty())
	{
		pattern.resize(kMaxSendBytes);
		for (size_t i = 0; i < pattern.size(); ++i)
			pattern[i] = PatternByte(i);
	}
	return pattern.data();
}

class CSession
{
public:
	// Both layers start on the same clock as the session.
	explicit CSession(RakNetTime start) : now(start), victim(start), peer(start) {}

	void Step(CFuzzInput &in);

private:
	void Advance(uint8_t code);
	void RawDatagram(CFuzzInput &in);
	void BuiltDatagram(CFuzzInput &in);
	Datagram::CAckRange Range(CFuzzInput &in);
	void AddMessage(CFuzzInput &in, Datagram::CDatagramWriter &writer);
	void VictimSends(CFuzzInput &in);
	void Exchange(CFuzzInput &in);
	void UpdateVictim(CDatagramBatch &batch);
	void FeedVictim(const unsigned char *bytes, size_t length);
	void CheckOwnDatagram(const unsigned char *bytes, size_t length);
	void CheckAtPeer(const CDeliveredMessage &m);
	void CheckBounds(const CReliabilityLayer &layer) const;

	RakNetTime now;
	CReliabilityLayer victim;
	CReliabilityLayer peer;
	// A shared buffer, cleared before each OnDatagram.
	std::vector<CDeliveredMessage> delivered;

	// What the built datagrams number and order from.
	uint32_t nextNumber = 0;
	// Four counters, one for each channel that the message form's two channel bits can name.
	uint32_t nextOrdering[4] = {};
	// The highest message number the victim has sent, for acknowledging it.
	uint32_t victimLast = 0;

	// Indexed by sequence number: only sends the victim accepted are added.
	std::vector<CSent> sent;
	// Sequence numbers of RELIABLE_ORDERED sends, in the order sent, still due at the peer on each
	// channel.
	std::deque<uint32_t> orderedDue[kChannels];
	// Kept as int64_t so that a sequence number compares without sign trouble; the matching flag
	// marks whether the channel has had any sequenced delivery yet.
	int64_t lastSequenced[kChannels] = {};
	bool sequencedSeen[kChannels] = {};
};

void CSession::Advance(uint8_t code)
{
	const unsigned int kFineSteps = 24;
	// Codes 0 to 23 add code times 5 ms, so 0 to 115 ms; codes 24 to 31 add (code - 23) times 8000
	// ms, so 24 gives 8 s and 31 gives 64 s.
	now += code < kFineSteps ? RakNetTime(code) * 5 : RakNetTime(code - kFineSteps + 1) * 8000;
}

void CSession::Step(CFuzzInput &in)
{
	uint8_t control = in.U8();
	Advance(control >> 3);
	switch (control & 7)
	{
	case 0:
		RawDatagram(in);
		break;
	case 1:
		BuiltDatagram(in);
		break;
	case 2:
		VictimSends(in);
		break;
	case 3:
		Exchange(in);
		break;
	// The victim's datagrams from this Update are checked but reach no one, as though they were
	// all lost.
	default:
	{
		CDatagramBatch batch;
		UpdateVictim(batch);
		break;
	}
	}
	// Both layers are checked after every step, whatever the step did.
	CheckBounds(victim);
	CheckBounds(peer);
}

void CSession::FeedVictim(const unsigned char *bytes, size_t length)
{
	delivered.clear();
	victim.OnDatagram(bytes, length, now, delivered);
	for (const CDeliveredMessage &m : delivered)
	{
		// Only the shape of what the victim delivers is checked: its content comes from the input
		// and is not compared with sends.
		if (m.bits == 0 || m.data.size() != BytesOfBits(m.bits))
			Fail("a delivered message's bits and bytes disagree");
		if (m.data.size() > CReliabilityLayer::kMaxMessageBytes)
			Fail("a delivered message passes the largest size");
		if (unsigned(m.reliability) > RELIABLE_SEQUENCED || m.channel >= kChannels)
			Fail("a delivered message has no such reliability or channel");
	}
	// The results are ignored; the calls run only so that these queries see every state a datagram
	// leaves.
	victim.IsDead(now, 3000);
	victim.HasWork();
}

// In a buffer of exactly its size, so that a read past the end shows.
void CSession::RawDatagram(CFuzzInput &in)
{
	// Up to 63 bytes past the readable limit, so over-long datagrams are tried too; the input may
	// give fewer bytes near its end.
	size_t length = in.U16() % (Datagram::kMaxReadBytes + 64);
	std::vector<unsigned char> bytes = in.Bytes(length);
	// At least one byte is allocated; an empty datagram is passed as null with length 0.
	unsigned char *exact = new unsigned char[bytes.size() ? bytes.size() : 1];
	if (!bytes.empty())
		std::memcpy(exact, bytes.data(), bytes.size());
	FeedVictim(bytes.empty() ? nullptr : exact, bytes.size());
	delete[] exact;
}

// kind 255: every number; 254: upside down; else the span above the
// victim's latest number less kind.
Datagram::CAckRange CSession::Range(CFuzzInput &in)
{
	uint8_t kind = in.U8();
	uint8_t span = in.U8();
	if (kind == 255)
		return Datagram::CAckRange{0, 0xFFFFFFFFu};
	if (kind == 254)
		return Datagram::CAckRange{0xFFFFFFFFu - span, span};
	// Unsigned arithmetic wraps. For example, with victimLast 3, kind 5 and span 2, the range is
	// from 0xFFFFFFFE to 0 across the wrap.
	uint32_t min = victimLast - kind;
	return Datagram::CAckRange{min, min + span};
}

// form: bits 0-2 reliability (5-7 are none), bit 3 split, bits 4-5 channel,
// bits 6-7 bits short of whole bytes. number and ordering are steps from the
// running counters; -128 is far ahead, 127 half the number space away.
void CSession::AddMessage(CFuzzInput &in, Datagram::CDatagramWriter &writer)
{
	// Chosen when the split count's top bit is set, by its low three bits; otherwise the count is
	// the byte itself, 0 to 127.
	static const uint32_t kCounts[] = {
	    0x80000000u, 0xFFFFFFFFu, CSplitAssembler::kMaxFragments + 1, CSplitAssembler::kMaxFragments, 0x7FFFFFFFu, 1000,
	    0,           65536};
	uint8_t form = in.U8();
	int8_t numberStep = int8_t(in.U8());
	int8_t orderingStep = int8_t(in.U8());
	uint8_t splitId = in.U8();
	uint8_t splitCount = in.U8();
	uint8_t splitIndex = in.U8();
	size_t length = size_t(in.U8()) + 1;

	Datagram::CMessageHeader header = Datagram::CMessageHeader();
	header.reliability = PacketReliability(form & 7);
	header.split = (form & 0x08) != 0;
	header.channel = (form >> 4) & 3;
	// Neither of these far numbers moves the running counter.
	if (numberStep == -128)
		header.number = nextNumber + 2000000;
	else if (numberStep == 127)
		header.number = nextNumber + 0x80000000u;
	else
	{
		header.number = nextNumber + uint32_t(int32_t(numberStep));
		// The counter moves only for a number at or ahead of it within half the space. From 10, a
		// step of 3 gives 13 and the counter becomes 14; a step of -2 gives 8 and the counter
		// stays at 10.
		if (header.number - nextNumber < 0x80000000u)
			nextNumber = header.number + 1;
	}
	uint32_t &ordering = nextOrdering[header.channel];
	header.orderingIndex = ordering + uint32_t(int32_t(orderingStep));
	// Only an exact match advances the channel's counter; any other step makes a gap or a repeat.
	if (header.orderingIndex == ordering)
		++ordering;
	// Ids are folded to 0 to 7 so that fragments of different messages meet under the same id.
	header.splitId = splitId & 7;
	header.splitCount = (splitCount & 0x80) ? kCounts[splitCount & 7] : splitCount;
	header.splitIndex = splitIndex;
	// Zero to three bits short of whole bytes. For example, length 1 with both top form bits set
	// gives 5 bits.
	header.bits = BitSize_t(length * 8 - (form >> 6));
	std::vector<unsigned char> bytes = in.Bytes(length);
	// Pads with zeros when the input ran out before length bytes.
	bytes.resize(length, 0);
	writer.Add(header, bytes.data());
}

void CSession::BuiltDatagram(CFuzzInput &in)
{
	uint8_t counts = in.U8();
	std::vector<Datagram::CAckRange> ranges;
	for (unsigned int i = (counts >> 3) & 7; i > 0; --i)
		ranges.push_back(Range(in));
	Datagram::CDatagramWriter writer;
	// A u32 read between the ranges and the messages goes to Begin along with the clock.
	writer.Begin(now, in.U32(), ranges.data(), ranges.size());
	for (unsigned int i = counts & 7; i > 0; --i)
		AddMessage(in, writer);
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	FeedVictim(bytes, length);
}

// [u8 reliability, 5-7 none; bits 3-5 bits short of whole bytes][u8 channel:
// bit 7 set, any of 0-127, else 0-3][u16 length, see kLargeSend].
// The result must be what Send promises, to the byte of QueuedBytes.
void CSession::VictimSends(CFuzzInput &in)
{
	uint8_t form = in.U8();
	uint8_t channelByte = in.U8();
	uint16_t lengthField = in.U16();
	PacketReliability reliability = PacketReliability(form & 7);
	uint8_t channel = (channelByte & 0x80) ? (channelByte & 0x7F) : (channelByte & 3);
	size_t bytes = lengthField & 0x0FFF;
	if ((lengthField & kLargeSend) == kLargeSend)
		bytes *= kLargeSendUnit;
	// The tag whole, even with bits short of the last byte.
	if (bytes > 0 && bytes <= kTagBytes)
		bytes = kTagBytes + 1;
	// A length of 0 gives 0 bits, which Send must refuse.
	BitSize_t bits = bytes ? BitSize_t(bytes * 8 - ((form >> 3) & 7)) : 0;

	// A refused send is not recorded, so the next send reuses its sequence number.
	uint32_t seq = uint32_t(sent.size());
	unsigned char *payload = Pattern();
	std::memcpy(payload, &seq, kTagBytes);

	size_t before = victim.QueuedBytes();
	// Queue room is counted in whole bytes, the same unit the QueuedBytes check below uses.
	bool expected = bits > 0 && unsigned(reliability) <= RELIABLE_SEQUENCED && channel < kChannels &&
	                bytes <= CReliabilityLayer::kMaxMessageBytes &&
	                before + bytes <= CReliabilityLayer::kMaxQueuedBytes;
	bool taken = victim.Send(payload, bits, reliability, channel, now);
	if (taken != expected)
		Fail("Send took or refused what it should not");
	if (victim.QueuedBytes() != before + (taken ? bytes : 0))
		Fail("QueuedBytes did not grow by what Send took");
	if (!taken)
		return;
	sent.push_back(CSent{bits, reliability, channel, false});
	// Only RELIABLE_ORDERED sends are tracked for order; sequenced ones are checked through
	// lastSequenced.
	if (reliability == RELIABLE_ORDERED)
		orderedDue[channel].push_back(seq);
}

void CSession::CheckOwnDatagram(const unsigned char *bytes, size_t length)
{
	if (length == 0 || length > Datagram::kMaxDatagramBytes)
		Fail("the victim sent a datagram of no size or over the largest");
	Datagram::CDatagramReader reader(bytes, length);
	if (!reader.IsReadable())
		Fail("the victim's own datagram does not read");
	Datagram::CMessageHeader header;
	const unsigned char *message = nullptr;
	while (reader.NextMessage(header, message))
	{
		if (header.split && header.splitIndex >= header.splitCount)
			Fail("the victim sent a fragment past its count");
		// Wrap-aware: victimLast only moves forward, by less than half the number space.
		if (header.number - victimLast < 0x80000000u)
			victimLast = header.number;
	}
}

void CSession::UpdateVictim(CDatagramBatch &batch)
{
	victim.Update(now, batch);
	if (batch.lengths.size() > CReliabilityLayer::kMaxDatagramsPerUpdate)
		Fail("the victim sent more datagrams in one Update than it may");
	// The lengths mark consecutive slices of the bytes, so their sum must equal the byte count.
	size_t offset = 0;
	for (uint16_t length : batch.lengths)
	{
		CheckOwnDatagram(batch.bytes.data() + offset, length);
		offset += length;
	}
	if (offset != batch.bytes.size())
		Fail("the batch's lengths do not add up to its bytes");
}

// What the peer gets is what the victim was asked to send.
void CSession::CheckAtPeer(const CDeliveredMessage &m)
{
	uint32_t seq = 0;
	if (m.bits <= kTagBytes * 8 || m.data.size() != BytesOfBits(m.bits))
		Fail("the peer got a message the victim was never asked to send");
	std::memcpy(&seq, m.data.data(), kTagBytes);
	if (seq >= sent.size() || m.bits != sent[seq].bits)
		Fail("the peer got a message of the wrong length");
	for (size_t i = kTagBytes; i < m.data.size(); ++i)
	{
		unsigned char expected = PatternByte(i);
		// In a partial last byte, only its top bits are compared and the rest must be zero. For
		// example, 33 bits leave 1 bit in byte 4, so the mask is 0x80.
		if (i + 1 == m.data.size() && m.bits % 8)
			expected &= static_cast<unsigned char>(0xFF << (8 - m.bits % 8));
		if (m.data[i] != expected)
			Fail("the peer got a message with other bytes");
	}
	CSent &s = sent[seq];
	if (s.delivered)
		Fail("the peer got a message twice");
	s.delivered = true;
	// Order is not required once the peer reports trouble.
	if (s.reliability == RELIABLE_ORDERED && !peer.IsInTrouble())
	{
		std::deque<uint32_t> &due = orderedDue[s.channel];
		if (due.empty() || due.front() != seq)
			Fail("an ordered message arrived out of order");
		due.pop_front();
	}
	if (s.reliability == UNRELIABLE_SEQUENCED || s.reliability == RELIABLE_SEQUENCED)
	{
		// Across both sequenced kinds, numbers on one channel must rise strictly: an older message
		// may be skipped but never delivered after a newer one.
		if (sequencedSeen[s.channel] && int64_t(seq) <= lastSequenced[s.channel])
			Fail("a sequenced message went back");
		sequencedSeen[s.channel] = true;
		lastSequenced[s.channel] = seq;
	}
}

// Each side's datagrams reach the other unless the drop mask's bit for
// their position (modulo 8) is set.
void CSession::Exchange(CFuzzInput &in)
{
	// Bit i & 7 of each mask drops datagram i. For example, 0x05 drops datagrams 0, 2, 8 and 10.
	uint8_t victimDrops = in.U8();
	uint8_t peerDrops = in.U8();
	CDatagramBatch batch;
	UpdateVictim(batch);
	size_t offset = 0;
	for (size_t i = 0; i < batch.lengths.size(); ++i)
	{
		size_t length = batch.lengths[i];
		if (!((victimDrops >> (i & 7)) & 1))
		{
			delivered.clear();
			peer.OnDatagram(batch.bytes.data() + offset, length, now, delivered);
			for (const CDeliveredMessage &m : delivered)
				CheckAtPeer(m);
		}
		offset += length;
	}
	CDatagramBatch answers;
	// The peer answers after hearing this step's batch, so its acknowledgements can cover it.
	peer.Update(now, answers);
	offset = 0;
	for (size_t i = 0; i < answers.lengths.size(); ++i)
	{
		if (!((peerDrops >> (i & 7)) & 1))
			FeedVictim(answers.bytes.data() + offset, answers.lengths[i]);
		offset += answers.lengths[i];
	}
}

void CSession::CheckBounds(const CReliabilityLayer &layer) const
{
	layer.CheckInvariants();
	if (layer.QueuedBytes() > CReliabilityLayer::kMaxQueuedBytes)
		Fail("QueuedBytes passed its bound");
	if (layer.BytesInFlight() > layer.QueuedBytes())
		Fail("more bytes in flight than queued");
	if (layer.BytesInFlight() > CReliabilityLayer::kSendWindowBytes)
		Fail("BytesInFlight passed the send window");
	if (layer.HeldBytes() > COrderingChannels::kMaxHeldBytes + CSplitAssembler::kMaxBufferedBytes)
		Fail("HeldBytes passed its bounds");
	// Any round trip below -1 fails the check.
	if (layer.LastAckRoundTrip() < -1)
		Fail("a round trip below -1");
}

} // namespace

void Run(const uint8_t *data, size_t size)
{
	CFuzzInput in(data, size);
	// The first four bytes start the clock; steps then run until the input is used up or 4096 have
	// run.
	CSession session(in.U32());
	const int kMaxSteps = 4096;
	for (int i = 0; i < kMaxSteps && !in.Done(); ++i)
		session.Step(in);
}

} // namespace ReliabilitySession
