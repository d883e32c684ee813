/*
 * Collects the fragments of split messages in a vector of assemblies keyed by split id, with a
 * per-assembler byte count kept alongside one process-wide atomic count. A caller is expected to
 * run Judge on each header and pass only well-formed ones to Add, which relies on the index lying
 * inside the fragment vector. Add stores each fragment; once every index has arrived, Complete
 * concatenates the fragments into the delivered message and erases the assembly. Expire drops
 * stale unreliable assemblies, and every path that drops bytes goes through Release so both counts
 * fall together.
 */
#include "net/reliability/SplitAssembler.h"

#include <atomic>
#include <cassert>

// A linear search over at most kMaxAssemblies entries, since Add refuses to start more. When no
// assembly has the id it returns assemblies.size(), and callers test for that value.
size_t CSplitAssembler::IndexOf(uint16_t id) const
{
	size_t i = 0;
	while (i < assemblies.size() && assemblies[i].id != id)
		++i;
	return i;
}

CSplitAssembler::CAssembly *CSplitAssembler::Start(const Datagram::CMessageHeader &header, RakNetTime now)
{
	CAssembly assembly;
	assembly.id = header.splitId;
	assembly.reliable = Datagram::IsReliable(header.reliability);
	assembly.received = 0;
	assembly.bytes = 0;
	assembly.lastFragment = now;
	assembly.fragments.resize(header.splitCount);
	assemblies.push_back(std::move(assembly));
	// The pointer stays valid only until the vector next grows or shrinks, so Add uses it at once.
	return &assemblies.back();
}

CSplitAssembler::Fault CSplitAssembler::Judge(const Datagram::CMessageHeader &header) const
{
	// The malformed checks run first, so a count of 0 is kMalformed, never kTooLarge.
	if (!header.split || header.splitCount == 0 || header.splitIndex >= header.splitCount)
		return kMalformed;
	if (header.splitCount > kMaxFragments)
		return kTooLarge;
	size_t index = IndexOf(header.splitId);
	if (index == assemblies.size())
		return kWellFormed;
	const CAssembly &assembly = assemblies[index];
	// A fragment must announce the same count as the assembly that was started from it, or its
	// index could fall outside the fragment vector that Add indexes.
	if (assembly.fragments.size() != header.splitCount)
		return kMalformed;
	// A repeat of a stored fragment is never too large, because Add will not store it again; only
	// new bytes count toward the cap.
	if (!assembly.fragments[header.splitIndex].present &&
	    assembly.bytes + Datagram::BytesOfBits(header.bits) > kMaxMessageBytes)
		return kTooLarge;
	return kWellFormed;
}

namespace
{
// Every peer of the process, whichever thread runs its layers.
std::atomic<size_t> s_totalBuffered{0};
} // namespace

CSplitAssembler::~CSplitAssembler()
{
	// Gives this assembler's share back to the process-wide count, so a destroyed assembler stops
	// counting against kMaxTotalBufferedBytes.
	Release(bufferedBytes);
}

size_t CSplitAssembler::TotalBufferedBytes()
{
	return s_totalBuffered.load();
}

void CSplitAssembler::Release(size_t bytes)
{
	bufferedBytes -= bytes;
	s_totalBuffered -= bytes;
}

int CSplitAssembler::Add(const Datagram::CMessageHeader &header, const unsigned char *payload, RakNetTime now,
                         CDeliveredMessage &whole)
{
	size_t bytes = Datagram::BytesOfBits(header.bits);
	size_t index = IndexOf(header.splitId);
	CAssembly *assembly = index < assemblies.size() ? &assemblies[index] : nullptr;
	// A repeat returns 0 before the bounds check, so it is reported as stored even while the
	// bounds are full.
	if (assembly != nullptr && assembly->fragments[header.splitIndex].present)
		return 0;
	// This check runs before an assembly is created, so a refused first fragment leaves no empty
	// assembly behind.
	if (bufferedBytes + bytes > kMaxBufferedBytes || s_totalBuffered.load() + bytes > kMaxTotalBufferedBytes)
		return -1;
	if (assembly == nullptr)
	{
		if (assemblies.size() >= kMaxAssemblies)
			return -1;
		assembly = Start(header, now);
	}
	CFragment &fragment = assembly->fragments[header.splitIndex];
	fragment.bytes.assign(payload, payload + bytes);
	fragment.bits = header.bits;
	fragment.present = true;
	assembly->received += 1;
	assembly->bytes += bytes;
	assembly->lastFragment = now;
	bufferedBytes += bytes;
	s_totalBuffered += bytes;
	// For an existing assembly, Judge made header.splitCount equal to the size of its fragment
	// vector.
	if (assembly->received < header.splitCount)
		return 0;
	// The index is the pointer's offset within the vector.
	Complete(size_t(assembly - assemblies.data()), header, whole);
	return 1;
}

void CSplitAssembler::Complete(size_t index, const Datagram::CMessageHeader &last, CDeliveredMessage &whole)
{
	CAssembly &assembly = assemblies[index];
	whole.data.clear();
	whole.data.reserve(assembly.bytes);
	for (const CFragment &fragment : assembly.fragments)
		whole.data.insert(whole.data.end(), fragment.bytes.begin(), fragment.bytes.end());
	// Every fragment but the last is whole bytes.
	const CFragment &tail = assembly.fragments.back();
	// Example: a 1442-byte first fragment and a 4-byte tail holding 27 bits give (1446 - 4) * 8 +
	// 27 = 11563 bits.
	whole.bits = BitSize_t((assembly.bytes - tail.bytes.size()) * 8) + tail.bits;
	whole.reliability = last.reliability;
	whole.channel = last.channel;
	Release(assembly.bytes);
	assemblies.erase(assemblies.begin() + index);
}

void CSplitAssembler::Expire(RakNetTime now)
{
	// Walks backwards so that erasing entry i does not shift the entries still to be visited.
	for (size_t i = assemblies.size(); i-- > 0;)
	{
		CAssembly &assembly = assemblies[i];
		// Reliable assemblies are kept however long they wait; only unreliable ones time out.
		if (assembly.reliable || now - assembly.lastFragment < kUnreliableTimeoutMs)
			continue;
		Release(assembly.bytes);
		assemblies.erase(assemblies.begin() + i);
	}
}

void CSplitAssembler::CheckInvariants() const
{
#ifndef NDEBUG
	assert(assemblies.size() <= kMaxAssemblies && bufferedBytes <= kMaxBufferedBytes && "past the bounds");
	size_t total = 0;
	for (size_t i = 0; i < assemblies.size(); i++)
	{
		const CAssembly &assembly = assemblies[i];
		assert(IndexOf(assembly.id) == i && "two messages of one split id");
		assert(!assembly.fragments.empty() && assembly.fragments.size() <= kMaxFragments &&
		       "a message of a fragment count no message has");
		uint32_t present = 0;
		size_t bytes = 0;
		for (const CFragment &fragment : assembly.fragments)
		{
			present += fragment.present;
			bytes += fragment.bytes.size();
			assert((fragment.present || fragment.bytes.empty()) && "bytes of a fragment not received");
		}
		assert(present == assembly.received && bytes == assembly.bytes && "a message's counts are not its fragments'");
		// Complete erases an assembly when its last fragment arrives, so no assembly held here can
		// be full.
		assert(present < assembly.fragments.size() && "a complete message still in progress");
		assert(assembly.bytes <= kMaxMessageBytes && "a message in progress past the largest");
		total += assembly.bytes;
	}
	assert(total == bufferedBytes && "the buffered bytes are not the messages'");
#endif
}
