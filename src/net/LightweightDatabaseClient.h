#ifndef YOX_NET_LIGHTWEIGHTDATABASECLIENT_H
#define YOX_NET_LIGHTWEIGHTDATABASECLIENT_H

// The client of a database server that keeps tables of rows on behalf of its
// connections (the master list). Only row updates are sent, in the format
// of DatabaseWire.h; the server's answers reach the program as messages.

#include <cstdint>

#include "net/NetTypes.h"
#include "net/PluginInterface.h"

// Table and column names hold up to 31 bytes, text cells up to 255.
const unsigned int DATABASE_NAME_SIZE = 32;
const unsigned int DATABASE_TEXT_SIZE = 256;

enum RowUpdateMode : uint8_t
{
	RUM_UPDATE_EXISTING_ROW = 0,
	RUM_UPDATE_OR_ADD_ROW = 1,
	RUM_ADD_NEW_ROW = 2,
};

enum DatabaseColumnType : uint8_t
{
	DATABASE_NUMERIC = 0,
	DATABASE_STRING = 1,
	// Only read: a cell record has no room for bytes.
	DATABASE_BINARY = 2,
};

// A cell's value: the number of a numeric column or the text of a string
// column. Until it is set the cell is empty, which clears the column.
struct DatabaseCell
{
	bool isEmpty = true;
	int32_t numericValue = 0;
	char textValue[DATABASE_TEXT_SIZE] = {};

	void Set(int32_t value);
	// Cut at 255 bytes.
	void Set(const char *text);
};

struct DatabaseCellUpdate
{
	DatabaseCell cellValue;
	DatabaseColumnType columnType;
	char columnName[DATABASE_NAME_SIZE];
};

class LightweightDatabaseClient : public PluginInterface
{
public:
	// Sends one row update, reliable and ordered on channel 0, through the
	// peer this plugin is attached to: to systemAddress, or with broadcast to
	// every connection but it (all of them when it is unassigned). Names and
	// the password over 31 bytes are cut, as 3.25 peers cut them; no password
	// or an empty one sends none. False when the plugin is not attached, the
	// table name is empty, there are no cells, a cell has no column name or a
	// type other than numeric and text, or nothing was sent.
	bool UpdateRow(const char *tableName, const char *updatePassword, RowUpdateMode updateMode, bool hasRowId,
	               unsigned int rowId, const DatabaseCellUpdate *cellUpdates, unsigned char numCellUpdates,
	               SystemAddress systemAddress, bool broadcast);
};

#endif
