#ifndef YOX_NET_LIGHTWEIGHTDATABASECLIENT_H
#define YOX_NET_LIGHTWEIGHTDATABASECLIENT_H

// The client of a database server that keeps tables of rows on behalf of its
// connections (the master list). Only row updates are sent; the server
// answers with the messages of docs/protocol.md.

#include <cstdint>

#include "net/NetTypes.h"
#include "net/PluginInterface.h"

// Table and column names hold up to 31 bytes, texts and passwords up to 255.
const unsigned int DATABASE_NAME_SIZE = 32;
const unsigned int DATABASE_TEXT_SIZE = 256;
const unsigned int DATABASE_MAX_PASSWORD = 255;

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
};

// A cell's value: the number of a numeric column or the text of a string
// column.
struct DatabaseCell
{
	double numericValue;
	char textValue[DATABASE_TEXT_SIZE];

	void Set(double value);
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
	// Sends one row update, reliable, through the peer this plugin is
	// attached to: to systemAddress, or with broadcast to every connection
	// but it (all of them when it is unassigned). False when the plugin is
	// not attached, a name is empty or too long, the password is too long,
	// a cell has an unknown column type, or nothing was sent.
	bool UpdateRow(const char *tableName, const char *updatePassword, RowUpdateMode updateMode, bool hasRowId,
	               unsigned int rowId, const DatabaseCellUpdate *cellUpdates, unsigned char numCellUpdates,
	               SystemAddress systemAddress, bool broadcast);
};

#endif
