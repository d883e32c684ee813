/*
 * Builds a catalog of the call and message rows from the shared call table, once and on first use,
 * each stamped with its family. It answers lookups by name or by message identifier for one
 * direction. The rows come from expanding the table's include through the row macros below.
 */
#include "game/calls/CallCatalog.h"

#include <cstring>

#include "game/calls/Calls.h"

namespace Calls
{
namespace
{

// Returns one fewer than the array's length, because each field array carries one entry that is
// not a field; N of 4 gives 3.
template <unsigned int N> constexpr unsigned int FieldCount(const SField (&)[N])
{
	return N - 1;
}

// Every row macro opens with a comma, so each row follows the leading empty row of kRows with no
// trailing comma.
#define YOX_FAMILY(title)                                                                                              \
	,                                                                                                                  \
	{                                                                                                                  \
		title, nullptr, false, 0, 0, 0, 0, 0, nullptr, 0                                                               \
	}
#define YOX_CALL(id, wire, direction, reliability, priority, channel)                                                  \
	,                                                                                                                  \
	{                                                                                                                  \
		nullptr, wire, false, 0, direction, reliability, priority, channel, FieldsOf<id>, FieldCount(FieldsOf<id>)     \
	}
// A message's name is the text of its identifier, while a call's name is the wire text it is
// given.
#define YOX_MESSAGE(id, messageId, direction, reliability, priority, channel)                                          \
	,                                                                                                                  \
	{                                                                                                                  \
		nullptr, #id, true, messageId, direction, reliability, priority, channel, FieldsOf<id>,                        \
		    FieldCount(FieldsOf<id>)                                                                                   \
	}
// Fields, arrays, groups and ends expand to nothing here, so only rows remain.
#define YOX_FIELD(kind, name)
#define YOX_ARRAY(kind, name, count)
#define YOX_GROUP(id)
#define YOX_END

// Family rows (name null) mark where a family begins; the catalog gives every call
// row its family and packs them.
const SCallInfo kRows[] = {{nullptr, nullptr, false, 0, 0, 0, 0, 0, nullptr, 0}
#include "game/calls/AllCalls.inc"
};

const unsigned int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

struct CCatalog
{
	SCallInfo calls[kRowCount];
	unsigned int count = 0;

	// Rows without a name, which are family rows and the leading empty row, are not copied. A
	// family row sets the family of the call rows after it, and call rows before any family get
	// "".
	CCatalog()
	{
		const char *family = "";
		for (const SCallInfo &row : kRows)
		{
			if (!row.name)
			{
				if (row.family)
					family = row.family;
				continue;
			}
			calls[count] = row;
			calls[count].family = family;
			count++;
		}
	}
};

const CCatalog &Catalog()
{
	static const CCatalog catalog;
	return catalog;
}

bool Travels(const SCallInfo &call, bool toClient)
{
	// A direction other than TO_SERVER and TO_CLIENT matches both ways.
	return toClient ? call.direction != TO_SERVER : call.direction != TO_CLIENT;
}

} // namespace

const SCallInfo *CatalogBegin()
{
	return Catalog().calls;
}

const SCallInfo *CatalogEnd()
{
	return Catalog().calls + Catalog().count;
}

// Scans linearly over calls only; the first match wins, and the result is null when none matches.
const SCallInfo *FindCall(const char *name, bool toClient)
{
	for (const SCallInfo *c = CatalogBegin(); c != CatalogEnd(); c++)
		if (!c->isMessage && Travels(*c, toClient) && std::strcmp(c->name, name) == 0)
			return c;
	return nullptr;
}

const SCallInfo *FindMessage(unsigned char messageId, bool toClient)
{
	for (const SCallInfo *c = CatalogBegin(); c != CatalogEnd(); c++)
		if (c->isMessage && Travels(*c, toClient) && c->messageId == messageId)
			return c;
	return nullptr;
}

} // namespace Calls
