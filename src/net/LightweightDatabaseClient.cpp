#include "net/LightweightDatabaseClient.h"

#include <cstdio>
#include <vector>

#include "net/DatabaseFraming.h"
#include "net/RakPeerInterface.h"

void DatabaseCell::Set(double value)
{
	numericValue = value;
	textValue[0] = 0;
}

void DatabaseCell::Set(const char *text)
{
	numericValue = 0;
	std::snprintf(textValue, sizeof(textValue), "%s", text ? text : "");
}

bool LightweightDatabaseClient::UpdateRow(const char *tableName, const char *updatePassword,
                                          RowUpdateMode updateMode, bool hasRowId, unsigned int rowId,
                                          const DatabaseCellUpdate *cellUpdates, unsigned char numCellUpdates,
                                          SystemAddress systemAddress, bool broadcast)
{
	std::vector<unsigned char> message;
	if (!GetPeer() || !DatabaseFraming::EncodeRowUpdate(tableName, updatePassword, updateMode, hasRowId, rowId,
	                                                     cellUpdates, numCellUpdates, message))
		return false;
	return GetPeer()->Send(reinterpret_cast<const char *>(message.data()), int(message.size()), HIGH_PRIORITY,
	                       RELIABLE_ORDERED, 0, systemAddress, broadcast);
}
