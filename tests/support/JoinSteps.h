#ifndef YOX_TESTS_SUPPORT_JOINSTEPS_H
#define YOX_TESTS_SUPPORT_JOINSTEPS_H

// Steps that end-to-end tests share: a file of the source tree, and a join.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "client/HeadlessClient.h"
#include "net/BitStream.h"

// A file of the source tree by its path from the root (bench/fullworld.lua).
inline std::string SourceFile(const std::string &path)
{
	std::string here = __FILE__;
	std::string root = here.substr(0, here.rfind("/tests/"));
	std::ifstream in(root + "/" + path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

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

#endif
