// The call reference (docs/calls.md), written from the call table; a test
// holds the document to it.
#include <string>

#include "game/calls/CallText.h"
#include "game/calls/Calls.h"

namespace Calls
{
namespace
{

// Copied first into the output of CallReference, ahead of the first family heading and its table.
const char *const kIntroduction =
    "# Calls\n"
    "\n"
    "Every remote procedure call that the server sends or handles, and the game's raw messages, as the call\n"
    "table (`src/game/calls/*.def`) declares them; this file is written from that table (`yox-callref >\n"
    "docs/calls.md`) and a test fails when the two differ. `docs/protocol.md` has the notations: plain integers\n"
    "and floats are little-endian; `cu8`, `cu16` and `cu32` are compressed unsigned integers; a `vector` is a\n"
    "float magnitude and, when it is above 0.00001, three compressed floats; `vector bits` is a vector passed on\n"
    "bit for bit as received; `text(K)` is a length in the notation K and that many bytes, no terminator;\n"
    "`bytes(N)` is a packed record of N bytes as it stands in memory; `a × N` repeats a field N times; a\n"
    "group's fields are listed in braces. A field that the payload cannot hold reads as zero (a text as empty).\n"
    "\n"
    "Direction: *to client* (the server sends it), *to server* (the server handles it), *relayed* (the server\n"
    "handles it and passes the client's bits on unchanged). Calls go on ordering channel 0; reliability and\n"
    "priority are the server's own sends, *any* where the sender chooses. A raw message's first byte is its\n"
    "identifier, given after its name.\n"
    "\n"
    "To add a call: a row in the family's `.def` file (`src/game/calls/Calls.h` says how one reads), sent with\n"
    "`SendCall`, `SendCallToAll` or `SendCallToAllBut` (`src/game/CallSend.h`, or the script functions' guarded\n"
    "forms in `src/LUA/ScriptSend.h`) and read with `Calls::ReadPayload`; then write this file again.\n";

// Only TO_CLIENT and TO_SERVER have their own text; every other value, RELAYED included, prints as
// relayed.
const char *DirectionName(uint8_t direction)
{
	switch (direction)
	{
	case TO_CLIENT:
		return "to client";
	case TO_SERVER:
		return "to server";
	default:
		return "relayed";
	}
}

// Indexed by the reliability number, so 2 prints as reliable, while ANY (-1) or any value from 5
// up prints as any.
const char *ReliabilityName(int reliability)
{
	static const char *const kNames[] = {"unreliable", "unreliable sequenced", "reliable", "reliable ordered",
	                                     "reliable sequenced"};
	if (reliability < 0 || reliability >= int(sizeof(kNames) / sizeof(kNames[0])))
		return "any";
	return kNames[reliability];
}

// Same scheme as ReliabilityName: 1 is high and 3 is low, while ANY or any value outside 0 to 3 is
// any.
const char *PriorityName(int priority)
{
	static const char *const kNames[] = {"system", "high", "medium", "low"};
	if (priority < 0 || priority >= int(sizeof(kNames) / sizeof(kNames[0])))
		return "any";
	return kNames[priority];
}

// Declared ahead because FieldText and FieldList call each other for a group's fields.
std::string FieldList(const SField *fields);

// Builds one field's entry. A text named who with a u8 length gives who: text(u8), a 16-byte
// record gives bytes(16), and a group gives its own field list in braces.
std::string FieldText(const SField &field)
{
	std::string kind;
	if (field.kind == Wire::KIND_TEXT)
		kind = std::string("text(") + Wire::KindName(field.lengthKind) + ")";
	else if (field.kind == Wire::KIND_BYTES)
		kind = "bytes(" + std::to_string(field.size) + ")";
	else if (field.kind == Wire::KIND_GROUP)
		kind = "{" + FieldList(field.group) + "}";
	else
		kind = Wire::KindName(field.kind);
	// Only a YOX_ARRAY has a count other than 1, so three u16s named pos give pos: u16 × 3.
	if (field.count != 1)
		kind += " × " + std::to_string(field.count);
	return std::string(field.name) + ": " + kind;
}

std::string FieldList(const SField *fields)
{
	std::string out;
	// Stops at the closing entry whose name is null, and a null array gives the empty string;
	// every entry after the first is preceded by a comma and a space.
	for (const SField *f = fields; f && f->name; f++)
		out += (f == fields ? "" : ", ") + FieldText(*f);
	return out;
}

// Builds one table row. A message's name also carries its identifier in decimal, as `Name` (12),
// and a row with no fields shows none.
std::string Row(const SCallInfo &call)
{
	std::string name = std::string("`") + call.name + "`";
	if (call.isMessage)
		name += " (" + std::to_string(call.messageId) + ")";
	std::string fields = FieldList(call.fields);
	return "| " + name + " | " + DirectionName(call.direction) + " | " + ReliabilityName(call.reliability) + " | " +
	       PriorityName(call.priority) + " | " + (fields.empty() ? "none" : fields) + " |\n";
}

} // namespace

std::string CallReference()
{
	std::string out = kIntroduction;
	const char *family = nullptr;
	// Rows come in catalog order. The family pointer is compared, not its text, so a new heading
	// and table header start wherever it differs from the previous row's, beginning with the first
	// row whose family is set.
	for (const SCallInfo *c = CatalogBegin(); c != CatalogEnd(); c++)
	{
		if (c->family != family)
		{
			family = c->family;
			out += std::string("\n## ") + family + "\n\n";
			out += "| call | direction | reliability | priority | fields |\n|---|---|---|---|---|\n";
		}
		out += Row(*c);
	}
	return out;
}

} // namespace Calls
