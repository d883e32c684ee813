/*
 * Fills database cells and sends one row update. DatabaseWire encodes the update into a BitStream,
 * and the peer this plugin is attached to sends it.
 */
#include "net/LightweightDatabaseClient.h"

#include <cstdio>

#include "net/RakPeerInterface.h"
#include "net/wire/DatabaseWire.h"

void DatabaseCell::Set(int32_t value)
{
	isEmpty = false;
	numericValue = value;
	// Clears any earlier text, so a cell set twice keeps only its last value.
	textValue[0] = 0;
}

void DatabaseCell::Set(const char *text)
{
	isEmpty = false;
	numericValue = 0;
	// A null text stores an empty string. snprintf cuts longer text to fit and always writes the
	// terminator.
	std::snprintf(textValue, sizeof(textValue), "%s", text ? text : "");
}

bool LightweightDatabaseClient::UpdateRow(const char *tableName, const char *updatePassword, RowUpdateMode updateMode,
                                          bool hasRowId, unsigned int rowId, const DatabaseCellUpdate *cellUpdates,
                                          unsigned char numCellUpdates, SystemAddress systemAddress, bool broadcast)
{
	RakNet::BitStream message;
	// A failed encoding returns false before anything reaches the peer.
	if (!GetPeer() || !DatabaseWire::WriteRowUpdate(message, tableName, updatePassword, updateMode, hasRowId, rowId,
	                                                cellUpdates, numCellUpdates))
		return false;
	return GetPeer()->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, systemAddress, broadcast);
}
