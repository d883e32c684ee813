#ifndef YOX_NET_PASSWORDGUARD_H
#define YOX_NET_PASSWORDGUARD_H

// Wrong passwords per source IP: after kLimit within kWindowMs, that IP's
// connection requests are refused unchecked for kBlockMs, so that guessing
// costs the guesser time. The peer counts a wrong password only from a
// source that has proven it reads our answers, so forged guesses count for
// nothing and lock nobody out. At most kMaxTracked addresses are kept; a new
// one takes the place of the least recently active.

#include <cstdint>
#include <string>
#include <vector>

#include "net/NetTypes.h"
#include "net/peer/AddressTable.h"

class CPasswordGuard
{
public:
	static constexpr unsigned int kLimit = 10;
	static constexpr RakNetTime kWindowMs = 10000;
	static constexpr RakNetTime kBlockMs = 30000;
	// A burst is logged when it begins, then at most once per this.
	static constexpr RakNetTime kLogPeriodMs = 60000;
	static constexpr size_t kMaxTracked = 4096;

	// True when requests from this address are refused without a look at
	// the password; counts the refusal.
	bool IsBlocked(uint32_t address, RakNetTime now);
	// A request from this address offered a wrong password.
	void OnWrongPassword(uint32_t address, RakNetTime now);
	// Lines for the server log since the last call, oldest first.
	void TakeLogLines(std::vector<std::string> &lines);
	void Clear();

private:
	struct CRecord
	{
		RakNetTime windowStart = 0;
		unsigned int wrong = 0;
		bool blocked = false;
		RakNetTime blockedSince = 0;
		// Of the current burst: refusals not yet logged, and the last line.
		bool logged = false;
		RakNetTime lastLog = 0;
		unsigned long unlogged = 0;
	};

	void Refused(uint32_t address, CRecord &record, RakNetTime now);

	CAddressTable<CRecord, kMaxTracked> records;
	std::vector<std::string> pendingLines;
};

#endif
