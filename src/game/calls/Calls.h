#ifndef YOX_GAME_CALLS_CALLS_H
#define YOX_GAME_CALLS_CALLS_H

// Every remote procedure call the server sends or handles, and the game's
// raw messages, declared once in the *.def files beside this header. From
// that one list come, for each call, a struct of its fields (Calls::Name),
// its writer and reader (Write, Read) and its row in the catalog
// (CallCatalog.h) that the decoder and the call reference read.
//
// Each .def file begins with YOX_FAMILY("Title"), its heading in the call
// reference; a row of a .def file:
//   YOX_CALL(Id, "WireName", direction, reliability, priority, channel)
//   YOX_MESSAGE(Id, messageId, direction, reliability, priority, channel)
//     YOX_FIELD(Kind, name)   ... in wire order (kinds: WireKinds.h)
//     YOX_ARRAY(Kind, name, count)  count fields of one kind
//   YOX_END
// and YOX_GROUP(Id) ... YOX_END, fields that repeat together, used as the
// kind Group<Id> of a YOX_ARRAY.
// direction: TO_CLIENT, TO_SERVER, or RELAYED (the server passes the
// client's bits on unchanged); ANY where the sender chooses.
// A message's identifier byte goes before its fields and is not a field.

#include "game/MessageIds.h"
#include "game/calls/CallCatalog.h"
#include "game/calls/WireKinds.h"
#include "net/NetTypes.h"
#include "world/Ammunation.h"
#include "world/IconPools.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"
#include "world/PlayerPool.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"

namespace Calls
{

enum EDirection : uint8_t
{
	TO_CLIENT,
	TO_SERVER,
	RELAYED
};

// In a reliability or priority column: the sender chooses.
constexpr int ANY = -1;

using namespace Wire;

// A group's own writer and reader, found when a row that holds it is
// written (its Write and Read are declared after this point).
template <class G> void WriteGroup(RakNet::BitStream &s, const G &v)
{
	Write(s, v);
}
template <class G> void ReadGroup(RakNet::BitStream &s, G &v)
{
	Read(s, v);
}

// Fields that repeat together (a YOX_GROUP), as the kind of a YOX_ARRAY.
template <class G> struct Group
{
	using Type = G;
	static constexpr EKind kKind = KIND_GROUP;
	static constexpr EKind kLengthKind = KIND_COUNT;
	static constexpr unsigned int kSize = 0;
	static void Write(RakNet::BitStream &s, const Type &v) { WriteGroup(s, v); }
	static void Read(RakNet::BitStream &s, Type &v) { ReadGroup(s, v); }
};

#define YOX_CALL(id, wire, direction, reliability, priority, channel)                                                  \
	struct id                                                                                                          \
	{                                                                                                                  \
		static constexpr const char *kName = wire;                                                                     \
		static constexpr bool kIsMessage = false;                                                                      \
		static constexpr unsigned char kId = 0;                                                                        \
		static constexpr EDirection kDirection = direction;                                                            \
		static constexpr int kReliability = reliability;                                                               \
		static constexpr int kPriority = priority;                                                                     \
		static constexpr unsigned char kChannel = channel;
#define YOX_MESSAGE(id, messageId, direction, reliability, priority, channel)                                          \
	struct id                                                                                                          \
	{                                                                                                                  \
		static constexpr const char *kName = #id;                                                                      \
		static constexpr bool kIsMessage = true;                                                                       \
		static constexpr unsigned char kId = messageId;                                                                \
		static constexpr EDirection kDirection = direction;                                                            \
		static constexpr int kReliability = reliability;                                                               \
		static constexpr int kPriority = priority;                                                                     \
		static constexpr unsigned char kChannel = channel;
#define YOX_GROUP(id)                                                                                                  \
	struct id                                                                                                          \
	{
#define YOX_FAMILY(title)
#define YOX_FIELD(kind, name) kind::Type name;
#define YOX_ARRAY(kind, name, count) kind::Type name[count];
#define YOX_END                                                                                                        \
	}                                                                                                                  \
	;
#include "game/calls/AllCalls.inc"

// The fields in wire order; a message's identifier byte is not among them.
#define YOX_CALL(id, ...)                                                                                              \
	inline void Write(RakNet::BitStream &s, const id &m)                                                               \
	{                                                                                                                  \
		(void)s;                                                                                                       \
		(void)m;
#define YOX_MESSAGE YOX_CALL
#define YOX_GROUP YOX_CALL
#define YOX_FIELD(kind, name) kind::Write(s, m.name);
#define YOX_ARRAY(kind, name, count)                                                                                   \
	for (const auto &e : m.name)                                                                                       \
		kind::Write(s, e);
#define YOX_END }
#define YOX_FAMILY(title)
#include "game/calls/AllCalls.inc"

// Fields the payload cannot hold read as zero (an empty text).
#define YOX_CALL(id, ...)                                                                                              \
	inline void Read(RakNet::BitStream &s, id &m)                                                                      \
	{                                                                                                                  \
		(void)s;                                                                                                       \
		(void)m;
#define YOX_MESSAGE YOX_CALL
#define YOX_GROUP YOX_CALL
#define YOX_FIELD(kind, name) kind::Read(s, m.name);
#define YOX_ARRAY(kind, name, count)                                                                                   \
	for (auto &e : m.name)                                                                                             \
		kind::Read(s, e);
#define YOX_END }
#define YOX_FAMILY(title)
#include "game/calls/AllCalls.inc"

// Each row's fields as data (FieldsOf<Calls::Name>), with a closing entry so
// that a row without fields has an array too.
template <class T> extern const SField FieldsOf[];
template <class Kind> struct KindFields
{
	static constexpr const SField *Get() { return nullptr; }
};
template <class G> struct KindFields<Group<G>>
{
	static constexpr const SField *Get() { return FieldsOf<G>; }
};
#define YOX_FAMILY(title)
#define YOX_CALL(id, ...) template <> inline constexpr SField FieldsOf<id>[] = {
#define YOX_MESSAGE YOX_CALL
#define YOX_GROUP YOX_CALL
#define YOX_FIELD(kind, name) YOX_ARRAY(kind, name, 1)
#define YOX_ARRAY(kind, name, count)                                                                                   \
	{#name, kind::kKind, kind::kLengthKind, kind::kSize, count, KindFields<kind>::Get()},
#define YOX_END                                                                                                        \
	{                                                                                                                  \
		nullptr, Wire::KIND_COUNT, Wire::KIND_COUNT, 0, 0, nullptr                                                     \
	}                                                                                                                  \
	}                                                                                                                  \
	;
#include "game/calls/AllCalls.inc"

// A message whole: its identifier, then its fields.
template <class Message> void WriteMessage(RakNet::BitStream &s, const Message &m)
{
	static_assert(Message::kIsMessage, "a raw message");
	s.Write(uint8_t(Message::kId));
	Write(s, m);
}

// The call's payload, or the message whole.
template <class Call> void WriteWhole(RakNet::BitStream &s, const Call &m)
{
	if (Call::kIsMessage)
		s.Write(uint8_t(Call::kId));
	Write(s, m);
}

// A call's payload from the bits a handler was given; fields past them read
// as zero.
template <class Call> Call ReadPayload(const unsigned char *input, BitSize_t bits)
{
	RakNet::BitStream in(const_cast<unsigned char *>(input), unsigned((uint64_t(bits) + 7) / 8), false);
	in.SetNumberOfBitsUsed(bits);
	Call m{};
	Read(in, m);
	return m;
}

// A raw message's fields, past its identifier byte.
template <class Message> Message ReadMessage(const unsigned char *data, unsigned int length)
{
	static_assert(Message::kIsMessage, "a raw message");
	RakNet::BitStream in(const_cast<unsigned char *>(data), length, false);
	in.IgnoreBits(8);
	Message m{};
	Read(in, m);
	return m;
}

// The reliability and priority of the table, for a call the server sends.
template <class Call> constexpr PacketReliability ReliabilityOf()
{
	static_assert(Call::kReliability != ANY, "the table fixes what the server sends");
	return PacketReliability(Call::kReliability);
}
template <class Call> constexpr PacketPriority PriorityOf()
{
	static_assert(Call::kPriority != ANY, "the table fixes what the server sends");
	return PacketPriority(Call::kPriority);
}

} // namespace Calls

#endif
