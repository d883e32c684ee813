// The ban list: the game peer's own and server_bans.xml kept in step. A ban
// or unban is in force at once, whether or not the file could be written.
#include "game/banfile.h"
#include "game/netgame.h"

void CNetGame::LoadBanList()
{
	rakPeer->ClearBanList();
	for (const std::string &address : banFile.Load())
		rakPeer->AddToBanList(address.c_str(), 0);
}

void CNetGame::BanIP(const char *address)
{
	if (!IsBanText(address) || rakPeer->IsBanned(address))
		return;
	rakPeer->AddToBanList(address, 0);
	banFile.Save(address, true);
}

void CNetGame::UnbanIP(const char *address)
{
	if (!IsBanText(address) || !rakPeer->IsBanned(address))
		return;
	rakPeer->RemoveFromBanList(address);
	banFile.Save(address, false);
}
