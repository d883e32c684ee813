#ifndef YOX_PENDINGCLOSES_H
#define YOX_PENDINGCLOSES_H

#include "net/NetTypes.h"

// Connections to close without notice a little later. A rejected join's
// answer, or a kicked or banned player's notice, must reach the client before
// its connection goes, and the main loop must not wait for that meanwhile.
// A join from a connection that waits for its close gets no answer.

// How long a rejected join's connection stays open after its answer.
const RakNetTime REJECTED_JOIN_CLOSE_DELAY = 50; // ms
// How long a kicked or banned player's connection stays open after the notice.
const RakNetTime REMOVED_PLAYER_CLOSE_DELAY = 100; // ms

// Closes the connection once delay ms have passed; an address already
// waiting keeps its first time.
void ScheduleClose(const SystemAddress &address, RakNetTime delay);
// True while the address waits for its close.
bool IsClosePending(const SystemAddress &address);
// Closes, through the handlers' peer, every connection whose time has come.
// Once per main-loop cycle.
void ProcessPendingCloses();
// Forgets every waiting close, for a peer that goes away.
void ClearPendingCloses();

#endif
