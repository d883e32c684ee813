#ifndef YOX_NET_DATABASEFRAMING_H
#define YOX_NET_DATABASEFRAMING_H

// The messages between a database client and its server, inside the peer's
// messages (docs/protocol.md, "Master list").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/LightweightDatabaseClient.h"

namespace DatabaseFraming
{

// A row update as the server reads it.
struct RowUpdate
{
	std::string table;
	std::string password;
	uint8_t mode = 0;
	bool hasRowId = false;
	uint32_t rowId = 0;
	std::vector<DatabaseCellUpdate> cells;
};

// [69] and the update; false (out untouched) for what UpdateRow refuses.
bool EncodeRowUpdate(const char *table, const char *password, uint8_t mode, bool hasRowId, uint32_t rowId,
                     const DatabaseCellUpdate *cells, unsigned int cellCount, std::vector<unsigned char> &out);
// False unless data is exactly one well-formed row update.
bool ParseRowUpdate(const unsigned char *data, size_t length, RowUpdate &row);

// The address reply: [31][u32 length][the text], the client's address as
// the server sees it.
void EncodeAddressReply(const char *text, uint32_t length, std::vector<unsigned char> &out);

} // namespace DatabaseFraming

#endif
