#ifndef YOX_NET_SPLITASSEMBLER_H
#define YOX_NET_SPLITASSEMBLER_H

// Reassembly of split messages from one peer, by split id. 3.25 peers trust
// the count a fragment announces and keep incomplete messages forever; here
// everything is bounded:
//  * a message may not pass kMaxMessageBytes (256 KiB, what we send at most
//    too), so a count above kMaxFragments (256 KiB in 1442-byte fragments)
//    is refused outright;
//  * at most kMaxAssemblies messages are in progress at once and together
//    they hold at most kMaxBufferedBytes, and all the assemblers of the
//    process together kMaxTotalBufferedBytes; a fragment past that is turned
//    away for now (left unacknowledged, so a reliable one comes again);
//  * an unreliable message with no fragment for kUnreliableTimeoutMs is
//    dropped, since its missing fragments never come.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"
#include "net/reliability/OrderingChannels.h"
#include "net/wire/Datagram.h"

class CSplitAssembler
{
public:
	static constexpr size_t kMaxMessageBytes = 256 * 1024;
	static constexpr uint32_t kMaxFragments = (kMaxMessageBytes + 1441) / 1442;
	static constexpr size_t kMaxAssemblies = 8;
	static constexpr size_t kMaxBufferedBytes = 1024 * 1024;
	static constexpr size_t kMaxTotalBufferedBytes = 16 * 1024 * 1024;
	static constexpr RakNetTime kUnreliableTimeoutMs = 5000;

	// What is wrong with a fragment that no message of ours could have.
	enum Fault : uint8_t
	{
		kWellFormed,
		kMalformed, // a count of 0, an index past the count, a count unlike its message's
		kTooLarge,  // a count above kMaxFragments, or a message passing kMaxMessageBytes
	};
	Fault Judge(const Datagram::CMessageHeader &header) const;
	bool IsMalformed(const Datagram::CMessageHeader &header) const { return Judge(header) != kWellFormed; }

	CSplitAssembler() = default;
	~CSplitAssembler();
	CSplitAssembler(const CSplitAssembler &) = delete;
	CSplitAssembler &operator=(const CSplitAssembler &) = delete;
	// Adds a fragment that is not malformed: 1 the message is complete (in
	// whole, with the reliability and channel of the fragment that completed
	// it), 0 stored (or a repeat), -1 turned away for now (bounds reached).
	int Add(const Datagram::CMessageHeader &header, const unsigned char *payload, RakNetTime now,
	        CDeliveredMessage &whole);
	void Expire(RakNetTime now);

	size_t AssemblyCount() const { return assemblies.size(); }
	size_t BufferedBytes() const { return bufferedBytes; }
	// What every assembler of the process holds.
	static size_t TotalBufferedBytes();
	// Asserts (debug builds) that every message in progress counts what it
	// holds, within the bounds.
	void CheckInvariants() const;

private:
	struct CFragment
	{
		std::vector<unsigned char> bytes;
		BitSize_t bits = 0;
		bool present = false;
	};
	struct CAssembly
	{
		uint16_t id;
		bool reliable;
		uint32_t received;
		size_t bytes;
		RakNetTime lastFragment;
		std::vector<CFragment> fragments;
	};

	size_t IndexOf(uint16_t id) const; // assemblies.size() when none
	CAssembly *Start(const Datagram::CMessageHeader &header, RakNetTime now);
	void Complete(size_t index, const Datagram::CMessageHeader &last, CDeliveredMessage &whole);
	void Release(size_t bytes);

	std::vector<CAssembly> assemblies;
	size_t bufferedBytes = 0;
};

#endif
