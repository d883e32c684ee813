// server_bans.xml as anyone with access to the working directory may leave
// it: the input is the whole file. The network game loads it, bans a new
// address (which rewrites the file), and loads it again.
//
// Checked: a ban reaches the peer; it leaves the file exactly as it was
// (the address was banned already) or leaves one that parses and bans the
// address on the next load; a file that could not be read whole, or would
// not read back, is moved aside as it was.
#include <dirent.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/support/FuzzSupport.h"
#include "game/netgame.h"
#include "scripttables/XMLLoad.h"
#include "settings.h"

namespace
{

const char *const kBanFile = "server_bans.xml";
const char *const kNewBan = "203.0.113.77";
const char *const kAsidePrefix = "server_bans.xml.unreadable-";

void Fail(const char *what)
{
	std::fprintf(stderr, "ban file: %s\n", what);
	std::abort();
}

// The one file moved aside, if any, removed after its text is read.
bool TakeAsideFile(std::string &text);

std::string ReadFile(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

bool TakeAsideFile(std::string &text)
{
	DIR *directory = opendir(".");
	if (!directory)
		Fail("the scratch directory cannot be listed");
	int found = 0;
	while (dirent *entry = readdir(directory))
	{
		if (std::strncmp(entry->d_name, kAsidePrefix, std::strlen(kAsidePrefix)) != 0)
			continue;
		text = ReadFile(entry->d_name);
		std::remove(entry->d_name);
		found++;
	}
	closedir(directory);
	if (found > 1)
		Fail("more than one file moved aside");
	return found == 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	FuzzSupport::MakePathArgumentsAbsolute(argc, argv);
	FuzzSupport::EnterScratchDirectory("yox-fuzz-banfile");
	FuzzSupport::SilenceLog();
	ResetServerSettings();
	// Only the peer's ban list and the file are used; the peer never starts.
	g_netGame = new CNetGame;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzSupport::WriteFile(kBanFile, data, size);
	g_netGame->LoadBanList();
	RakPeerInterface *peer = g_netGame->rakPeer;
	bool alreadyBanned = peer->IsBanned(kNewBan);
	g_netGame->BanIP(kNewBan);
	if (!peer->IsBanned(kNewBan))
		Fail("the new ban did not reach the peer");
	const std::string input(reinterpret_cast<const char *>(data), size);
	std::string after = ReadFile(kBanFile);
	bool unchanged = after == input;
	if (alreadyBanned && !unchanged)
		Fail("a ban the peer held already rewrote the file");
	std::string aside;
	if (TakeAsideFile(aside) && aside != input)
		Fail("the file moved aside is not the file as it was");
	if (!unchanged)
	{
		TiXmlDocument document;
		if (!LoadXmlDocument(document, kBanFile))
			Fail("the rewritten file does not load");
		g_netGame->LoadBanList();
		if (!peer->IsBanned(kNewBan))
			Fail("the rewritten file lost the new ban");
	}
	// The next run starts without it.
	peer->ClearBanList();
	return 0;
}
