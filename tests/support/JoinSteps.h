#ifndef YOX_TESTS_SUPPORT_JOINSTEPS_H
#define YOX_TESTS_SUPPORT_JOINSTEPS_H

// Steps that end-to-end tests share: a join, and (through SourceTree.h) the
// files of the source tree.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "client/HeadlessClient.h"
#include "game/calls/Calls.h"
#include "support/SourceTree.h"

// Joins and returns the first field of "InitialConnection", the player id;
// -1 when the download did not come.
inline int JoinedId(CHeadlessClient &client, const std::string &name)
{
	if (!client.Join(name))
		return -1;
	std::optional<CClientEvent> initial = client.WaitFor("InitialConnection", 3000);
	if (!initial || !client.WaitFor("DownloadComplete", 3000))
		return -1;
	if (initial->bits == 0)
		return -1;
	return Calls::ReadPayload<Calls::InitialConnection>(initial->bytes.data(), initial->bits).playerId;
}

// The player appears at (x, y, 10) for the others.
inline bool SendSpawn(CHeadlessClient &client, float x, float y = 0.0f)
{
	return client.Spawn(x, y, 10.0f);
}

#endif
