/*
 * Builds and parses the row update message bit by bit, with every text in the name coding, and
 * writes the address reply. WriteRowUpdate checks every argument before writing its first bit, so
 * a false return leaves the stream as it was. ReadRowUpdate parses into a local record and copies
 * it to the caller only after the whole message has checked out, including its cells and trailing
 * padding.
 */
#include "net/wire/DatabaseWire.h"

#include <cstring>

#include "net/MessageIdentifiers.h"
#include "net/wire/NameCoding.h"

namespace DatabaseWire
{

namespace
{

// A whole message's bits must fit the bit stream's 32-bit count.
const size_t kMaxMessageBytes = 0x1FFFFFFF;

bool IsWritableType(uint8_t type)
{
	return type == DATABASE_NUMERIC || type == DATABASE_STRING;
}

// A record filled by hand may lack its terminator: never read past max.
void WriteText(RakNet::BitStream &out, const char *text, size_t max)
{
	// strnlen stops at max, so an unterminated field is cut rather than read past.
	NameCoding::Write(out, reinterpret_cast<const unsigned char *>(text), strnlen(text, max));
}

bool ReadText(RakNet::BitStream &in, size_t max, std::string &text)
{
	// The buffer is one byte longer than max. The text is taken from it by the length
	// NameCoding::Read reports, not by a terminator.
	std::vector<char> buffer(max + 1);
	size_t length = 0;
	if (!NameCoding::Read(in, buffer.data(), buffer.size(), length))
		return false;
	text.assign(buffer.data(), length);
	return true;
}

void WriteCell(RakNet::BitStream &out, const DatabaseCellUpdate &cell)
{
	WriteText(out, cell.columnName, kMaxNameLength);
	out.Write(uint8_t(cell.columnType));
	out.Write(cell.cellValue.isEmpty);
	if (cell.cellValue.isEmpty)
		return;
	if (cell.columnType == DATABASE_NUMERIC)
		out.Write(cell.cellValue.numericValue);
	else
		WriteText(out, cell.cellValue.textValue, DATABASE_TEXT_SIZE - 1);
}

// A u32 byte count, then the bytes from the next byte boundary.
bool ReadBinary(RakNet::BitStream &in, std::string &bytes)
{
	uint32_t count = 0;
	if (!in.Read(count))
		return false;
	in.AlignReadToByteBoundary();
	// After alignment the count is checked against the whole bytes left, so a claimed count of
	// 100000 with 40 bytes remaining fails before any allocation.
	if (count > in.GetNumberOfUnreadBits() / 8)
		return false;
	bytes.resize(count);
	return count == 0 || in.Read(&bytes[0], count);
}

bool ReadCell(RakNet::BitStream &in, CRowCell &cell)
{
	cell = CRowCell();
	if (!ReadText(in, kMaxNameLength, cell.columnName) || !in.Read(cell.columnType) || !in.Read(cell.isEmpty))
		return false;
	if (cell.isEmpty)
		return true;
	switch (cell.columnType)
	{
	case DATABASE_NUMERIC:
		return in.Read(cell.number);
	case DATABASE_STRING:
		return ReadText(in, kMaxTextCellLength, cell.bytes);
	// Binary cells are accepted on read, though WriteRowUpdate never writes them.
	case DATABASE_BINARY:
		return ReadBinary(in, cell.bytes);
	default:
		return false;
	}
}

} // namespace

bool WriteRowUpdate(RakNet::BitStream &out, const char *table, const char *password, uint8_t mode, bool hasRowId,
                    uint32_t rowId, const DatabaseCellUpdate *cells, unsigned int cellCount)
{
	// cellCount must fit the u8 count field, so 256 or more cells are refused.
	if (!table || !table[0] || cellCount == 0 || cellCount > 255 || !cells)
		return false;
	for (unsigned int i = 0; i < cellCount; i++)
		if (!cells[i].columnName[0] || !IsWritableType(cells[i].columnType))
			return false;
	out.Write(uint8_t(ID_DATABASE_UPDATE_ROW));
	WriteText(out, table, kMaxNameLength);
	bool hasPassword = password && password[0];
	out.Write(hasPassword);
	if (hasPassword)
		WriteText(out, password, kMaxNameLength);
	out.Write(mode);
	out.Write(hasRowId);
	if (hasRowId)
		out.Write(rowId);
	out.Write(uint8_t(cellCount));
	for (unsigned int i = 0; i < cellCount; i++)
		WriteCell(out, cells[i]);
	return true;
}

bool ReadRowUpdate(const unsigned char *data, size_t length, CRowUpdate &row)
{
	// Beyond this byte count, the message's bit count would no longer fit the stream's 32-bit
	// count.
	if (!data || length == 0 || length > kMaxMessageBytes || data[0] != ID_DATABASE_UPDATE_ROW)
		return false;
	RakNet::BitStream in(const_cast<unsigned char *>(data), unsigned(length), false);
	// Skips the identifier already checked above.
	in.IgnoreBits(8);
	CRowUpdate parsed = CRowUpdate();
	uint8_t count = 0;
	if (!ReadText(in, kMaxNameLength, parsed.table) || !in.Read(parsed.hasPassword) ||
	    (parsed.hasPassword && !ReadText(in, kMaxNameLength, parsed.password)) || !in.Read(parsed.mode) ||
	    !in.Read(parsed.hasRowId) || (parsed.hasRowId && !in.Read(parsed.rowId)) || !in.Read(count))
		return false;
	parsed.cells.resize(count);
	for (CRowCell &cell : parsed.cells)
		if (!ReadCell(in, cell))
			return false;
	// Eight or more unread bits means at least one whole byte beyond the update, so trailing data
	// fails the read.
	if (in.GetNumberOfUnreadBits() >= 8)
		return false;
	row = parsed;
	return true;
}

void WriteAddressReply(RakNet::BitStream &out, const char *text, uint32_t length)
{
	out.Write(uint8_t(ID_DOWNLOAD_PROGRESS));
	out.Write(length);
	// A zero length writes only the identifier and the count.
	if (length)
		out.Write(text, length);
}

} // namespace DatabaseWire
