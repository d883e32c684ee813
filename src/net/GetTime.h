#ifndef YOX_NET_GETTIME_H
#define YOX_NET_GETTIME_H

#include "net/NetTypes.h"

namespace RakNet
{

// Milliseconds since the first call, 32 bits; compare with unsigned
// differences.
RakNetTime GetTime();

// Tests replace the clock here; everything that reads time goes through
// GetTime, so pools, areas and timers follow. Null restores the real clock.
typedef RakNetTime (*TimeSource)();
void SetTimeSource(TimeSource source);

} // namespace RakNet

// Sleeps the calling thread.
void RakSleep(unsigned int ms);

#endif
