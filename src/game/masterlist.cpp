#include "game/masterlist.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "game/netgame.h"
#include "game/pingreply.h"
#include "net/BitStream.h"
#include "net/MessageIdentifiers.h"
#include "resolve.h"
#include "settings.h"

MasterListSettings g_masterListSettings = {"127.0.0.1", "vuqa"};
RakPeerInterface *g_masterListPeer = RakNetworkFactory::GetRakPeerInterface();
LightweightDatabaseClient g_masterListClient;
RowUpdateMode g_masterListUpdateMode = RUM_UPDATE_OR_ADD_ROW;

static const char *const kMasterListTable = "YOX";
// The master list needs no quick answers; its peer's thread sleeps long.
static const int kMasterListThreadSleep = 500;
// The address reply's text is kept in 50 bytes with its terminator.
static const unsigned int kMaxReplyText = 49;

static const char *EnvironmentOr(const char *name, const char *fallback)
{
	const char *value = std::getenv(name);
	return value ? value : fallback;
}

void LoadMasterListSettings()
{
	const char *host = EnvironmentOr("YOX_MASTERLIST_HOST", "");
	g_masterListSettings.masterListHost = host[0] ? host : "127.0.0.1";
	// The peer takes dotted addresses only; a name is looked up once here.
	char address[INET_ADDRSTRLEN];
	in_addr dotted;
	if (inet_pton(AF_INET, g_masterListSettings.masterListHost.c_str(), &dotted) != 1 &&
	    ResolveIPv4(g_masterListSettings.masterListHost.c_str(), address))
		g_masterListSettings.masterListHost = address;
	g_masterListSettings.masterListPassword = EnvironmentOr("YOX_MASTERLIST_PASSWORD", "vuqa");
}

static void ConnectToMasterList()
{
	g_masterListPeer->Connect(g_masterListSettings.masterListHost.c_str(), MASTER_LIST_PORT, nullptr, 0, 0);
}

void StartMasterList()
{
	LoadMasterListSettings();
	// The idle peer was never started and has nothing to lose.
	RakNetworkFactory::DestroyRakPeerInterface(g_masterListPeer);
	g_masterListPeer = RakNetworkFactory::GetRakPeerInterface();
	SocketDescriptor anyPort;
	g_masterListPeer->Startup(1, kMasterListThreadSleep, &anyPort, 1);
	g_masterListPeer->AttachPlugin(&g_masterListClient);
	ConnectToMasterList();
}

// [31][u32 length][text]: the text is cut at 49 bytes and at the end of the
// message, whatever length it claims.
static void ReadAddressReply(const Packet *packet, char (&text)[kMaxReplyText + 1])
{
	unsigned int offset = packet->data[0] == ID_TIMESTAMP ? 1 + sizeof(uint32_t) : 0;
	RakNet::BitStream in(packet->data + offset, packet->length - offset, false);
	in.IgnoreBits(8);
	uint32_t length = 0;
	in.Read(length);
	uint32_t available = in.GetNumberOfUnreadBits() / 8;
	uint32_t taken = std::min(std::min(length, available), kMaxReplyText);
	std::fill(text, text + sizeof(text), 0);
	in.Read(text, taken);
}

static void WriteMasterListRow(const Packet *packet)
{
	char address[kMaxReplyText + 1];
	ReadAddressReply(packet, address);
	DatabaseCellUpdate cells[2] = {};
	cells[0].cellValue.Set(address);
	cells[0].columnType = DATABASE_STRING;
	std::snprintf(cells[0].columnName, sizeof(cells[0].columnName), "IP");
	cells[1].cellValue.Set(int32_t(g_serverSettings.port));
	cells[1].columnType = DATABASE_NUMERIC;
	std::snprintf(cells[1].columnName, sizeof(cells[1].columnName), "Port");
	g_masterListClient.UpdateRow(kMasterListTable, g_masterListSettings.masterListPassword.c_str(),
	                             g_masterListUpdateMode, false, 0, cells, 2, UNASSIGNED_SYSTEM_ADDRESS, true);
	UpdateOfflinePingResponse();
}

void ProcessMasterList(CNetGame *netGame)
{
	if (!netGame)
		return;
	while (Packet *packet = g_masterListPeer->Receive())
	{
		switch (netGame->GetPacketIdentifier(packet))
		{
		// Every failure or refusal that the peer reports: connect again.
		case ID_CONNECTION_ATTEMPT_FAILED:
		case ID_ALREADY_CONNECTED:
		case ID_NO_FREE_INCOMING_CONNECTIONS:
		case ID_DISCONNECTION_NOTIFICATION:
		case ID_CONNECTION_LOST:
		case ID_INVALID_PASSWORD:
		case ID_DATABASE_UNKNOWN_TABLE:
		case ID_DATABASE_INCORRECT_PASSWORD:
			ConnectToMasterList();
			break;
		case ID_DOWNLOAD_PROGRESS:
			WriteMasterListRow(packet);
			break;
		default:
			break;
		}
		g_masterListPeer->DeallocatePacket(packet);
	}
}
