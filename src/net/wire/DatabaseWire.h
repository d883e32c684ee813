#ifndef YOX_NET_DATABASEWIRE_H
#define YOX_NET_DATABASEWIRE_H

// The database client's row update as 3.25 peers put it in a message, and
// the address reply that the master list sends of its own. Pure codecs: the
// peer moves the messages.
//
// A row update, nothing aligned: [69][text table][1 bit: password follows]
// [text password][u8 update mode][1 bit: row id follows][u32 row id]
// [u8 cell count], then per cell [text column name][u8 column type]
// [1 bit: empty] and, unless empty, the value: numeric an i32, text a text,
// binary a u32 byte count and the bytes from the next byte boundary. A text
// is the name coding of NameCoding.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/BitStream.h"
#include "net/LightweightDatabaseClient.h"

namespace DatabaseWire
{

// 3.25 peers cut the table name, the password and column names at this many
// bytes before coding them, and text cells at kMaxTextCellLength.
const size_t kMaxNameLength = DATABASE_NAME_SIZE - 1;
const size_t kMaxTextCellLength = 65534;

// One cell as the master list reads it.
struct CRowCell
{
	std::string columnName;
	uint8_t columnType;
	bool isEmpty;
	int32_t number;    // numeric
	std::string bytes; // text or binary
};

struct CRowUpdate
{
	std::string table;
	bool hasPassword;
	std::string password;
	uint8_t mode;
	bool hasRowId;
	uint32_t rowId;
	std::vector<CRowCell> cells;
};

// Appends the whole row update, names and the password cut as above. False
// (nothing written) for an empty table name, no cells, a cell without a
// column name, or a column type other than numeric and text.
bool WriteRowUpdate(RakNet::BitStream &out, const char *table, const char *password, uint8_t mode, bool hasRowId,
                    uint32_t rowId, const DatabaseCellUpdate *cells, unsigned int cellCount);

// False unless data is one row update, every text within its cut, with
// nothing after it but the padding of its last byte. Binary cells are read;
// pointer cells, whose size is the sender's, are not.
bool ReadRowUpdate(const unsigned char *data, size_t length, CRowUpdate &row);

// [31][u32 length][the text]: the client's address as the master list sees
// it.
void WriteAddressReply(RakNet::BitStream &out, const char *text, uint32_t length);

} // namespace DatabaseWire

#endif
