/*
 * Encodes and parses the database row-update message and encodes the address reply, with BitStream
 * laying out the bytes. EncodeRowUpdate checks every field before it writes anything, so a refused
 * update leaves out untouched. ParseRowUpdate fills a local RowUpdate and copies it to row only
 * once the whole message has parsed with nothing left over. Each text field is a u8 length and
 * then its bytes; a numeric cell's value follows its type byte as a plain write.
 */
#include "net/DatabaseFraming.h"

#include <cstring>

#include "net/BitStream.h"
#include "net/MessageIdentifiers.h"

namespace DatabaseFraming
{

namespace
{

bool IsKnownType(uint8_t type)
{
	return type == DATABASE_NUMERIC || type == DATABASE_STRING;
}

// 1 to 31 bytes; bounded, as a column name's record may lack its terminator.
bool FitsName(const char *name)
{
	// strnlen stops at DATABASE_NAME_SIZE, so a name with no terminator in range returns exactly
	// that and is refused instead of being read further.
	return name && name[0] && strnlen(name, DATABASE_NAME_SIZE) < DATABASE_NAME_SIZE;
}

// Callers keep length within 255.
void WriteText(RakNet::BitStream &out, const char *text, size_t length)
{
	out.Write(uint8_t(length));
	out.Write(text, unsigned(length));
}

// The u8 length and its bytes; false when they are not all there or the
// length exceeds max.
bool ReadText(RakNet::BitStream &in, size_t max, std::string &text)
{
	uint8_t length = 0;
	// The remaining bits are checked first, so a short message fails before the string is resized
	// or anything is read into it.
	if (!in.Read(length) || length > max || in.GetNumberOfUnreadBits() < length * 8u)
		return false;
	text.resize(length);
	// A zero length reads nothing and leaves an empty string.
	return length == 0 || in.Read(&text[0], length);
}

bool ReadCell(RakNet::BitStream &in, DatabaseCellUpdate &cell)
{
	std::string name;
	uint8_t type = 0;
	// The name limit of DATABASE_NAME_SIZE - 1 leaves room in columnName for a terminator; an
	// empty name is refused as FitsName refuses it when encoding.
	if (!ReadText(in, DATABASE_NAME_SIZE - 1, name) || name.empty() || !in.Read(type) || !IsKnownType(type))
		return false;
	// Zeroing the whole cell leaves a terminator after the copied name and text, since each is at
	// most its field size minus one.
	std::memset(&cell, 0, sizeof(cell));
	std::memcpy(cell.columnName, name.data(), name.size());
	cell.columnType = DatabaseColumnType(type);
	if (type == DATABASE_NUMERIC)
		return in.Read(cell.cellValue.numericValue);
	std::string text;
	if (!ReadText(in, DATABASE_TEXT_SIZE - 1, text))
		return false;
	std::memcpy(cell.cellValue.textValue, text.data(), text.size());
	return true;
}

} // namespace

bool EncodeRowUpdate(const char *table, const char *password, uint8_t mode, bool hasRowId, uint32_t rowId,
                     const DatabaseCellUpdate *cells, unsigned int cellCount, std::vector<unsigned char> &out)
{
	if (!password)
		password = "";
	// The count goes out as one byte, so more than 255 cells cannot be sent.
	if (!FitsName(table) || std::strlen(password) > DATABASE_MAX_PASSWORD || cellCount > 255 ||
	    (cellCount && !cells))
		return false;
	for (unsigned int i = 0; i < cellCount; i++)
		if (!FitsName(cells[i].columnName) || !IsKnownType(cells[i].columnType))
			return false;
	RakNet::BitStream stream;
	stream.Write(uint8_t(ID_DATABASE_UPDATE_ROW));
	WriteText(stream, table, std::strlen(table));
	WriteText(stream, password, std::strlen(password));
	stream.Write(mode);
	stream.Write(uint8_t(hasRowId ? 1 : 0));
	// rowId is written even when hasRowId is false, because the parser always reads it.
	stream.Write(rowId);
	stream.Write(uint8_t(cellCount));
	for (unsigned int i = 0; i < cellCount; i++)
	{
		const DatabaseCellUpdate &cell = cells[i];
		WriteText(stream, cell.columnName, std::strlen(cell.columnName));
		stream.Write(uint8_t(cell.columnType));
		// A record filled by hand may lack its terminator: never read past it.
		const char *text = cell.cellValue.textValue;
		// IsKnownType has passed, so any cell that is not numeric is a string.
		if (cell.columnType == DATABASE_NUMERIC)
			stream.Write(cell.cellValue.numericValue);
		else
			WriteText(stream, text, strnlen(text, DATABASE_TEXT_SIZE - 1));
	}
	out.assign(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
	return true;
}

bool ParseRowUpdate(const unsigned char *data, size_t length, RowUpdate &row)
{
	// The identifier byte is checked here, so the stream can skip it unread.
	if (!data || length < 1 || data[0] != ID_DATABASE_UPDATE_ROW)
		return false;
	// The stream reads the caller's bytes in place and is never written.
	RakNet::BitStream in(const_cast<unsigned char *>(data), unsigned(length), false);
	in.IgnoreBits(8);
	RowUpdate parsed;
	uint8_t hasRowId = 0;
	uint8_t count = 0;
	if (!ReadText(in, DATABASE_NAME_SIZE - 1, parsed.table) || parsed.table.empty() ||
	    !ReadText(in, DATABASE_MAX_PASSWORD, parsed.password) || !in.Read(parsed.mode) || !in.Read(hasRowId) ||
	    hasRowId > 1 || !in.Read(parsed.rowId) || !in.Read(count))
		return false;
	parsed.hasRowId = hasRowId == 1;
	// Every one of up to 255 cells must then parse, or the whole update is refused.
	parsed.cells.resize(count);
	for (DatabaseCellUpdate &cell : parsed.cells)
		if (!ReadCell(in, cell))
			return false;
	// Trailing bytes mean more than one update, which is refused.
	if (in.GetNumberOfUnreadBits() != 0)
		return false;
	row = parsed;
	return true;
}

void EncodeAddressReply(const char *text, uint32_t length, std::vector<unsigned char> &out)
{
	RakNet::BitStream stream;
	stream.Write(uint8_t(ID_DOWNLOAD_PROGRESS));
	// The length goes out as given; text must hold that many bytes when it is nonzero.
	stream.Write(length);
	if (length)
		stream.Write(text, length);
	out.assign(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

} // namespace DatabaseFraming
