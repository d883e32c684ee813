#ifndef YOX_GAME_CALLS_CALLCATALOG_H
#define YOX_GAME_CALLS_CALLCATALOG_H

// The call table as data: every call and message with its fields, for the
// decoder, the call reference and the tests.

#include <cstdint>

#include "game/calls/WireKinds.h"

namespace Calls
{

struct SField
{
	const char *name;
	Wire::EKind kind;
	// For a text: the kind of its length.
	Wire::EKind lengthKind;
	// For raw bytes: how many.
	unsigned int size;
	// How many times the field repeats (1 but for a YOX_ARRAY).
	unsigned int count;
	// For a group: its fields.
	const SField *group;
};

struct SCallInfo
{
	const char *family;
	const char *name;
	bool isMessage;
	unsigned char messageId;
	uint8_t direction;
	int reliability;
	int priority;
	unsigned char channel;
	const SField *fields;
	unsigned int fieldCount;
};

// Every row, in the order of the .def files.
const SCallInfo *CatalogBegin();
const SCallInfo *CatalogEnd();

// The call of that name that travels toward the client (TO_CLIENT or
// RELAYED), or toward the server when toClient is false; null if none.
const SCallInfo *FindCall(const char *name, bool toClient);
// The message of that identifier toward the client or the server.
const SCallInfo *FindMessage(unsigned char messageId, bool toClient);

} // namespace Calls

#endif
