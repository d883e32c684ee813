#ifndef YOX_NET_ANSWERBUDGET_H
#define YOX_NET_ANSWERBUDGET_H

// What the server sends without a connection (pongs, and the answers of the
// connection sequence: open-connection replies, challenges, refusals).
// Per source IP: kBurst answers at once, kPerSecond after that, so that no
// address gets a stream of answers; 300 clients of one address connecting
// at once stay well inside the burst. In all: pongs at most
// kPongBytesPerSecond and the connection sequence at most
// kConnectionBytesPerSecond, each in a budget of its own, so that forged
// pings from any number of sources cost bounded bytes and never use up the
// answers that real clients need to connect. An answer of the connection
// sequence is never larger than the datagram that asked for it.

#include <cstddef>
#include <cstdint>

#include "net/NetTypes.h"
#include "net/peer/AddressTable.h"

class CAnswerBudget
{
public:
	static constexpr unsigned int kBurst = 1024;
	// One a millisecond, so that the refill is exact in whole milliseconds.
	static constexpr unsigned int kPerSecond = 1000;
	static constexpr size_t kMaxTracked = 4096;
	// An answer costs the kernel several times what reading the request
	// did, so the connection sequence's total also bounds what a flood of
	// requests costs the server: at 11 bytes a challenge, about 45,000
	// answers a second, far more than real clients ever need.
	static constexpr unsigned int kPongBytesPerSecond = 1000000;
	static constexpr unsigned int kConnectionBytesPerSecond = 500000;
	// A tenth of a second of either, at once.
	static constexpr unsigned int kBurstDivisor = 10;

	enum Kind
	{
		kPong,
		kConnection,
	};

	// True when an answer of this many bytes may go to this address now;
	// takes it from the budgets.
	bool Take(uint32_t address, size_t bytes, Kind kind, RakNetTime now);
	// Whether the total of this kind has room for an answer of this many
	// bytes now, whoever asks: a request that could not be answered anyway
	// is dropped before any work is spent on it.
	bool HasRoom(size_t bytes, Kind kind, RakNetTime now);
	void Clear();

private:
	// Tokens refill at rate per second, up to burst.
	struct CBucket
	{
		unsigned int tokens = 0;
		RakNetTime refilled = 0;
		bool fresh = true;
	};

	static void Refill(CBucket &bucket, unsigned int rate, unsigned int burst, RakNetTime now);
	static bool TakeFrom(CBucket &bucket, unsigned int cost, unsigned int rate, unsigned int burst, RakNetTime now);

	CAddressTable<CBucket, kMaxTracked> sources;
	CBucket totals[2];
};

#endif
