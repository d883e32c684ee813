#ifndef YOX_TESTS_SUPPORT_JOINSTEPS_H
#define YOX_TESTS_SUPPORT_JOINSTEPS_H

// Steps that end-to-end tests share: a join, and (through SourceTree.h) the
// files of the source tree.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "client/HeadlessClient.h"
#include "net/BitStream.h"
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
	RakNet::BitStream in(initial->bytes.data(), unsigned(initial->bytes.size()), false);
	uint8_t id = 255;
	return in.ReadCompressed(id) ? id : -1;
}

// Calls "NewSpawn" at (x, y, 10): the player appears there for the others.
inline bool SendSpawn(CHeadlessClient &client, float x, float y = 0.0f)
{
	RakNet::BitStream spawn;
	spawn.WriteCompressed(uint16_t(0));
	spawn.WriteCompressed(uint16_t(0));
	spawn.Write(x);
	spawn.Write(y);
	spawn.Write(10.0f);
	spawn.Write(0.0f);
	spawn.WriteCompressed(uint8_t(0));
	return client.SendRpc("NewSpawn", spawn);
}

#endif
