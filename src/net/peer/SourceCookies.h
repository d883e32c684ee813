#ifndef YOX_NET_SOURCECOOKIES_H
#define YOX_NET_SOURCECOOKIES_H

// Stateless proof that a source address reads what we send it. The send
// time of a datagram to a source not yet proven is a cookie: a keyed hash of
// the source's address and port, a coarse clock and one bit the handshake
// wants back. A 3.25 peer returns the send time unchanged as the echo time
// of its next acknowledgement, so an acknowledgement that carries a valid
// cookie comes from a reader of our datagrams; nobody else can predict one.
// A cookie stays valid for kEpochMs to twice that.

#include <cstdint>

#include "net/NetTypes.h"

class CSourceCookies
{
public:
	static constexpr RakNetTime kEpochMs = 4096;

	// A fresh secret from the system's random source.
	CSourceCookies();
	// A fixed secret, for tests that must see the same cookies every run.
	CSourceCookies(uint64_t key0, uint64_t key1);

	uint32_t Make(const SystemAddress &source, bool flag, RakNetTime now) const;
	// 1 or 0: the flag of a valid cookie; -1 for anything else.
	int Check(const SystemAddress &source, uint32_t cookie, RakNetTime now) const;

private:
	uint32_t Mac(const SystemAddress &source, bool flag, uint32_t epoch) const;

	uint64_t key[2];
};

#endif
