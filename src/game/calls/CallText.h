#ifndef YOX_GAME_CALLS_CALLTEXT_H
#define YOX_GAME_CALLS_CALLTEXT_H

// Calls and messages as text, read through the call table: for yox-client's
// "decode on", for the tests, and the call reference (docs/calls.md).

#include <string>

#include "game/calls/CallCatalog.h"
#include "net/NetTypes.h"

namespace Calls
{

// "field=value ..." of a payload read by the row's fields: integers in
// decimal, floats as %g, vectors as (x,y,z), a repeated field as [a,b], a group as {a=1 b=2}, texts in double quotes (a
// quote, a backslash and bytes outside 0x20-0x7E escaped), raw bytes as hex. Bits left over are shown as " +N bits", a
// payload too short as " (short)".
std::string DecodeFields(const SCallInfo &call, const unsigned char *data, BitSize_t bits);

// The call reference in Markdown: every family, call and field.
std::string CallReference();

} // namespace Calls

#endif
